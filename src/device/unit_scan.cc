// Unit-ID scan: identifiers probed one after the other, each in a session of its own so
// that other features can use the device between two probes.
#include "device/unit_scan.h"

#include <vector>

#include "device/read_values.h"
#include "modbus/target.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "util/text.h"

namespace brisel::device {

using connection_pool::_shared;
using connection_pool::ConnectionPool;
using connection_pool::SharedClient;
using modbus::_target;
using modbus::ModbusAnswer;
using modbus::ModbusError;
using modbus::OsError;
using modbus::Target;
using request::_int;

using request::member_or;

namespace {

// The member values equal the defaults that `unit_scan_request` uses for absent members, so both
// places must be changed together.
struct UnitScanRequest {
  Target target;
  int start_id = 1;
  int end_id = 20;
  int function = 3;
  int address = 0;
  int delay_ms = 0;
  bool reconnect_each = false;
};

// Every limit is checked here, before the first session, so an invalid request fails as a whole
// and not halfway through the scan.
UnitScanRequest unit_scan_request(const Json& request) {
  UnitScanRequest r;
  r.target = _target(request);
  r.start_id = static_cast<int>(_int(member_or(request, "start_id", 1), "Start-ID", 0, 247));
  r.end_id = static_cast<int>(_int(member_or(request, "end_id", 20), "End-ID", 0, 247));
  // With this check the scan loop runs at least once and `scanned` is at least 1. Equal IDs are
  // allowed and probe a single unit.
  if (r.end_id < r.start_id) throw BriselError("Die End-ID muss grösser oder gleich der Start-ID sein.");
  r.function = static_cast<int>(_int(member_or(request, "function", 3), "Funktionscode", 1, 4));
  r.address = static_cast<int>(_int(member_or(request, "address", 0), "Testadresse", 0, 65535));
  // An explicit null counts as no pause, the same as an absent member.
  Json delay = request.contains("delay_ms") && !request["delay_ms"].is_null() ? request["delay_ms"] : Json(0);
  r.delay_ms = static_cast<int>(_int(delay, "Pause zwischen Unit-IDs", 0, 5000));
  r.reconnect_each = truthy(request.value("reconnect_each", Json(false)));
  return r;
}

Json attempt(int unit_id, const char* status, const std::string& detail, double latency_ms) {
  return Json{{"unit_id", unit_id}, {"status", status}, {"detail", detail}, {"latency_ms", latency_ms}};
}

// Text of the first element of a normal answer; empty when it carries none.
std::optional<std::string> first_element(const ModbusAnswer& answer, int function) {
  // Functions 1 and 2 deliver bits, 3 and 4 registers. The other list is not looked at, so
  // `function` must be the one the answer was read with.
  if (function == 1 || function == 2) {
    if (answer.bits.empty()) return std::nullopt;
    return answer.bits.front() ? "True" : "False";
  }
  if (answer.registers.empty()) return std::nullopt;
  return std::to_string(answer.registers.front());
}

// The order of the checks matters: no answer first, then an error without an exception code, then
// exceptions, and only then a normal answer. `exception_code` may be dereferenced in the third
// step because the second has already returned when it is absent.
UnitProbe classify(const std::optional<ModbusAnswer>& answer, int function, int unit_id, double latency) {
  if (!answer) return {attempt(unit_id, "no_response", "Keine Modbus-Antwort", latency), std::nullopt};
  if (answer->is_error && !answer->exception_code) {
    std::string text = strip(answer->text);
    if (text.empty()) text = "ModbusAnswer";
    return {attempt(unit_id, "no_response", "Keine Antwort: " + text, latency), std::nullopt};
  }
  if (answer->is_error) {
    int code = *answer->exception_code;
    std::string c = std::to_string(code);
    // Codes 10 and 11 are the gateway's own exceptions for a target it cannot reach. They prove
    // nothing about the unit, so they carry no fingerprint and the ID is not reported as found.
    if (code == 10 || code == 11)
      return {attempt(unit_id, "gateway_error", "Gateway-Exception " + c + ": Ziel nicht erreichbar", latency),
              std::nullopt};
    // Any other exception shows that something answered for this ID, so it counts as found. Code 2
    // gives the fingerprint "E2".
    return {attempt(unit_id, "exception", "Modbus-Exception " + c + " – Unit antwortet", latency), "E" + c};
  }
  std::optional<std::string> first = first_element(*answer, function);
  std::string detail = first ? "Antwort · Rohwert " + *first : "Gültige Modbus-Antwort";
  // A register value of 42 gives "V42". A normal answer without elements gives just "V" and still
  // counts as found.
  return {attempt(unit_id, "answer", detail, latency), "V" + first.value_or("")};
}

std::string scan_warning(const std::vector<std::string>& fingerprints, const Target& target) {
  if (static_cast<int>(fingerprints.size()) >= SAME_ANSWER_MIN_FOUND) {
    bool all_equal = true;
    for (const std::string& f : fingerprints) all_equal = all_equal && f == fingerprints.front();
    if (all_equal) return SAME_ANSWER_WARNING;
  }
  if (fingerprints.empty())
    return target.serial()                              ? SERIAL_SILENT_WARNING
           : target.transport == modbus::Transport::udp ? UDP_SILENT_WARNING
                                                        : TCP_SILENT_WARNING;
  return "";
}

}  // namespace

// An elapsed time of 0.01234 s becomes 12.34 ms and is returned as 12.3. `started` must come from
// the same clock.
double _latency_ms(double started, const Clock& clock) { return round_half_even((clock() - started) * 1000.0, 1); }

// Communication errors become a "timeout" record without a fingerprint, so the scan goes on with
// the next ID. Whatever else the read throws leaves this function and ends the session body.
UnitProbe _probe_unit(SharedClient& client, int function, int address, int unit_id, double started,
                      const Clock& clock) {
  std::optional<ModbusAnswer> answer;
  try {
    answer = _call_read(client, function, address, 1, unit_id);
  } catch (const ModbusError& error) {
    return {attempt(unit_id, "timeout", "Keine Antwort: " + _failure_text(error), _latency_ms(started, clock)),
            std::nullopt};
  } catch (const OsError& error) {
    return {attempt(unit_id, "timeout", "Keine Antwort: " + _failure_text(error), _latency_ms(started, clock)),
            std::nullopt};
  }
  return classify(answer, function, unit_id, _latency_ms(started, clock));
}

Json scan_unit_ids(const Json& request, ConnectionPool& pool, const connection_pool::Sleep& sleep) {
  UnitScanRequest r = unit_scan_request(request);
  double scan_started = monotonic_seconds();
  Json found = Json::array();
  Json attempts = Json::array();
  std::vector<std::string> fingerprints;
  // The pause lies between two sessions and not inside one, so the connection is not held while
  // waiting. There is none before the first ID.
  for (int unit_id = r.start_id; unit_id <= r.end_id; ++unit_id) {
    if (unit_id != r.start_id && r.delay_ms > 0) sleep(r.delay_ms / 1000.0);
    // The clock starts before the session is requested, so the latency includes any waiting or
    // connecting there as well as the read itself.
    double started = monotonic_seconds();
    UnitProbe probe;
    try {
      _shared(
          r.target, "Unit-Scan",
          [&](SharedClient& client) { probe = _probe_unit(client, r.function, r.address, unit_id, started); },
          r.reconnect_each, pool);
    } catch (const BriselError& error) {
      // Without `reconnect_each` the first connection failure ends the scan, as the same target
      // would be tried again for each remaining ID. With it, every ID gets its own attempt and its
      // own record.
      attempts.push_back(attempt(unit_id, "connection_error", error.what(), _latency_ms(started)));
      if (!r.reconnect_each) break;
      continue;
    }
    attempts.push_back(probe.record);
    if (probe.fingerprint) {
      found.push_back(probe.record);
      fingerprints.push_back(*probe.fingerprint);
    }
  }
  std::string warning = scan_warning(fingerprints, r.target);
  // `scanned` is the size of the requested range, not the number of attempts: for 1 to 5 it is 5
  // even if the scan stopped after the first ID.
  return Json{{"ok", true},
              {"scanned", r.end_id - r.start_id + 1},
              {"found", found},
              {"attempts", attempts},
              {"warning", warning.empty() ? Json(nullptr) : Json(warning)},
              {"duration_ms", static_cast<long long>(round_half_even((monotonic_seconds() - scan_started) * 1000.0))}};
}

}  // namespace brisel::device
