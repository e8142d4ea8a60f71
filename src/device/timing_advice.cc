// Timing advice: a series of reads, their spread, and what follows for timeout, pause and
// block size.
#include "device/timing_advice.h"

#include "register_data/fault_evidence.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "util/text.h"

namespace brisel::device {

using request::member_or;

namespace {

// The advice takes at most this long; a slow device gets fewer reads.
constexpr double ADVICE_BUDGET_S = 30.0;
constexpr int PAUSE_SERIES = 3;
constexpr int MAX_REGISTERS = 125;
constexpr int MAX_BITS = 2000;

Json spread_json(const std::vector<double>& ms) {
  register_data::ResponseSpread s = register_data::response_spread(ms);
  auto one = [](double v) { return round_half_even(v, 1); };
  return Json{{"min", one(s.min_ms)}, {"median", one(s.median_ms)}, {"p95", one(s.p95_ms)}, {"max", one(s.max_ms)}};
}

}  // namespace

std::optional<int> find_pause_ms(FaultProbe& probe, const ReadPayload& read, Json& evidence) {
  for (int pause : PAUSE_STEPS) {
    ReadPayload paced = read;
    paced.target.wait_ms = pause;
    probe.rest(pause / 1000.0);
    std::vector<Attempt> row = probe.series(paced, PAUSE_SERIES);
    if (row.empty() || row.back().kind == Attempt::Kind::skipped) return std::nullopt;
    if (static_cast<int>(row.size()) == PAUSE_SERIES && row.back().answered()) {
      evidence.push_back(evidence_step(
          std::to_string(PAUSE_SERIES) + " Anfragen mit " + std::to_string(pause) + " ms Pause", row.back()));
      return pause;
    }
  }
  return std::nullopt;
}

Json timing_advice(const Json& request, ConnectionPool& pool) {
  Json read_request = request;
  if (!read_request.contains("count")) read_request["count"] = 1;
  ReadPayload read = _read_payload(read_request);
  read.count = 1;
  FaultProbe probe(read, ADVICE_BUDGET_S, pool);
  std::vector<Attempt> row = probe.series(read, ADVICE_READS);
  std::vector<double> ms;
  for (const Attempt& a : row)
    if (a.answered()) ms.push_back(a.latency_ms);
  if (ms.empty()) throw BriselError("Das Gerät hat nicht geantwortet.", 504);

  int wait_ms = read.target.wait_ms;
  if (static_cast<int>(row.size()) < ADVICE_READS) {
    // A read of the series failed: the device may need a pause; then the rest of the series.
    Json evidence = Json::array();
    if (std::optional<int> pause = find_pause_ms(probe, read, evidence)) wait_ms = *pause;
    ReadPayload paced = read;
    paced.target.wait_ms = wait_ms;
    for (const Attempt& a : probe.series(paced, ADVICE_READS - static_cast<int>(ms.size())))
      if (a.answered()) ms.push_back(a.latency_ms);
  }
  // The block size is sought at the pace the device needs.
  read.target.wait_ms = wait_ms;
  int max_count = 1;
  int limit = read.function <= 2 ? MAX_BITS : MAX_REGISTERS;
  Json frames = Json::array();
  std::string text;
  // Up to twelve reads (the whole block, then halving), each within the timeout.
  if (probe.left() > 12 * read.target.timeout)
    probe.session(
        read.target, false,
        [&](SharedClient& client) {
          std::optional<ModbusAnswer> whole;
          try {
            whole = _call_read(client, read.function, read.address, limit, read.unit_id);
          } catch (const modbus::ModbusError&) {
          } catch (const modbus::OsError&) {
          }
          if (_readable(whole))
            max_count = limit;
          else if (auto best = _largest_readable_count(client, read.function, read.address, limit, read.unit_id))
            max_count = best->first;
        },
        frames, text);
  double slowest = *std::max_element(ms.begin(), ms.end());
  return Json{{"ok", true},
              {"response_ms", spread_json(ms)},
              {"answered", ms.size()},
              {"requests", ADVICE_READS},
              {"timeout_ms", register_data::suggested_timeout_ms(slowest)},
              {"wait_ms", wait_ms},
              {"max_count", max_count}};
}

}  // namespace brisel::device
