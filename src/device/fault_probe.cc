// The fault finder's reads: classified outcomes with the frames of the traffic record.
#include "device/fault_probe.h"

#include <algorithm>
#include <thread>

#include "modbus/client_adapter.h"
#include "request/brisel_error.h"
#include "util/clock.h"
#include "util/text.h"

namespace brisel::device {

using connection_pool::_shared;
using modbus::ModbusConnectionError;
using modbus::ModbusError;
using modbus::ModbusIOError;
using modbus::OsError;

namespace {

constexpr const char* USER = "Fehlersuche";
constexpr std::size_t MAX_FRAMES = 12;  // per step of the evidence
// Also a marker: session() puts this text out when the budget is spent, and read() compares with
// it to tell skipped from unavailable. Both must use this constant.
constexpr const char* SKIPPED = "Nicht gesendet – die Zeit der Fehlersuche ist abgelaufen.";

std::string ms_text(double ms) { return fixed(ms, 1) + " ms"; }

std::string result_text(const Attempt& a) {
  // There is no default branch, so a compiler can warn when a new Kind is not handled here.
  switch (a.kind) {
    case Attempt::Kind::answer: return "Antwort nach " + ms_text(a.latency_ms);
    case Attempt::Kind::exception: return modbus::exception_text(a.code);
    case Attempt::Kind::no_answer: return "Keine Antwort";
    case Attempt::Kind::bad_frame: return "Ungültige Antwort: " + a.text;
    case Attempt::Kind::dropped: return "Verbindung vom Gerät geschlossen";
    case Attempt::Kind::unavailable: return a.text;
    case Attempt::Kind::skipped: break;
  }
  return SKIPPED;
}

}  // namespace

Json evidence_step(const std::string& step, const Attempt& attempt) {
  return Json{{"step", step}, {"result", result_text(attempt)}, {"frames", attempt.frames}};
}

// The deadline is fixed at construction on the monotonic clock, so a change of the system time
// does not move it.
FaultProbe::FaultProbe(ReadPayload original, double budget_s, ConnectionPool& pool)
    : original_(std::move(original)), deadline_(monotonic_seconds() + budget_s), pool_(pool) {}

double FaultProbe::left() const { return deadline_ - monotonic_seconds(); }

void FaultProbe::rest(double seconds) {
  // Negative once the deadline has passed; the call then returns at once.
  double wait = std::min(seconds, left());
  if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
}

const Attempt& FaultProbe::baseline() {
  // A failed result is kept too, so the original read is not repeated. The stored value is not
  // replaced later, which lets checks hold the reference while they send other reads.
  if (!baseline_) baseline_ = read(original_);
  return *baseline_;
}

bool FaultProbe::session(const Target& target, bool fresh, const std::function<void(SharedClient&)>& work, Json& frames,
                         std::string& text) {
  // A connect and one answer may each take the whole timeout.
  if (left() < 2 * target.timeout) {
    // Nothing is sent in this case. With a timeout of 3 s, less than 6 s left is too little.
    text = SKIPPED;
    return false;
  }
  // Declared outside the callback, so that the record can still be read after the session has
  // ended.
  std::shared_ptr<const modbus::TrafficRing> ring;
  std::uint64_t since = 0;
  try {
    _shared(
        target, USER,
        [&](SharedClient& client) {
          ring = pool_.traffic(target.label());
          // The position is taken before `work` runs, so that earlier traffic on a reused
          // connection stays out of the evidence.
          since = ring ? ring->last_sequence() : 0;
          work(client);
        },
        fresh, pool_);
  } catch (const BriselError& error) {
    // Status 503 is handled as "no connection" and becomes text; other errors go on to the caller.
    if (error.status_code() != 503) throw;
    text = error.what();
    // Without a ring there are no frames to copy.
    if (!ring) return false;
  }
  if (ring)
    for (const modbus::TrafficFrame& frame : ring->since(since))
      if (frames.size() < MAX_FRAMES) frames.push_back(modbus::traffic_frame_json(frame));
  return text.empty();
}

// Turns each outcome of one read into a Kind. The order of the handlers matters: ModbusError comes
// last so that the more specific errors are classified first.
Attempt FaultProbe::one_read(SharedClient& client, const ReadPayload& read) {
  Attempt a;
  double start = monotonic_seconds();
  try {
    std::optional<ModbusAnswer> answer = _call_read(client, read.function, read.address, read.count, read.unit_id);
    a.latency_ms = (monotonic_seconds() - start) * 1000.0;
    a.kind = !answer ? Attempt::Kind::no_answer : answer->is_error ? Attempt::Kind::exception : Attempt::Kind::answer;
    // An exception answer without a code is recorded as code 0.
    if (answer && answer->is_error) a.code = answer->exception_code.value_or(0);
  } catch (const ModbusIOError& error) {
    // Splits silence from bytes that made no valid answer; check_serial() builds its wiring
    // finding on this difference.
    a.kind = modbus::is_no_answer(error) ? Attempt::Kind::no_answer : Attempt::Kind::bad_frame;
    a.text = _failure_text(error);
  } catch (const ModbusConnectionError& error) {
    a.kind = Attempt::Kind::dropped;
    a.text = _failure_text(error);
  } catch (const OsError& error) {
    a.kind = Attempt::Kind::dropped;
    a.text = _failure_text(error);
  } catch (const ModbusError& error) {
    a.kind = Attempt::Kind::bad_frame;
    a.text = _failure_text(error);
  }
  return a;
}

Attempt FaultProbe::read(const ReadPayload& read, bool fresh) {
  Attempt a;
  Json frames = Json::array();
  std::string text;
  bool ran = false;
  session(
      read.target, fresh,
      [&](SharedClient& client) {
        a = one_read(client, read);
        ran = true;
      },
      frames, text);
  // If the read ran, its own classification stands, even when the session reports an error
  // afterwards. The text decides only when the read was never reached.
  if (!ran && !text.empty()) {
    a.kind = text == SKIPPED ? Attempt::Kind::skipped : Attempt::Kind::unavailable;
    a.text = text;
  }
  a.frames = std::move(frames);
  return a;
}

std::vector<Attempt> FaultProbe::series(const ReadPayload& read, int count) {
  std::vector<Attempt> attempts;
  Json frames = Json::array();
  std::string text;
  session(
      read.target, false,
      [&](SharedClient& client) {
        // The connection already stands, so one timeout must fit into what is left, not two as in
        // session().
        for (int i = 0; i < count && left() > read.target.timeout; ++i) {
          attempts.push_back(one_read(client, read));
          // answered() means data only, so an exception ends the series as well.
          if (!attempts.back().answered()) break;
        }
      },
      frames, text);
  // The frames of the whole series hang on the last attempt; the earlier ones keep empty lists.
  // Without a session the result is an empty vector.
  if (!attempts.empty()) attempts.back().frames = std::move(frames);
  return attempts;
}

}  // namespace brisel::device
