// Register scan: single-register reads with block retries on exception 2, in one session.
#include "device/register_scan.h"

#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include "device/read_values.h"
#include "modbus/target.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "util/clock.h"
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

// `end_address` is the last address that is asked, while `capture_end_address` is the last one
// that may be recorded. A block that starts inside the range can reach beyond its end, and the
// second limit decides how much of that is kept.
struct RegisterScanRequest {
  Target target;
  int unit_id = 1;
  std::vector<int> functions;
  int start_address = 0;
  int end_address = 99;
  int capture_end_address = 99;
  int delay_ms = 50;
};

RegisterScanRequest register_scan_request(const Json& request) {
  RegisterScanRequest r;
  r.target = _target(request);
  r.unit_id = static_cast<int>(_int(member_or(request, "unit_id", 1), "Unit-ID", 0, 247));
  // 0 selects both register functions, which are then scanned one after the other, 3 before 4. The
  // range check lets 1 and 2 through, so they need the refusal on the next line.
  int function = static_cast<int>(_int(member_or(request, "function", 0), "Funktionsauswahl", 0, 4));
  if (function == 1 || function == 2) throw BriselError("Die Registersuche unterstützt FC03, FC04 oder beide.");
  r.functions = function == 0 ? std::vector<int>{3, 4} : std::vector<int>{function};
  r.start_address = static_cast<int>(_int(member_or(request, "start_address", 0), "Startadresse", 0, 65535));
  r.end_address = static_cast<int>(_int(member_or(request, "end_address", 99), "Endadresse", 0, 65535));
  if (r.end_address < r.start_address)
    throw BriselError("Die Endadresse muss grösser oder gleich der Startadresse sein.");
  // Both ends are included, hence the plus one: 0 to 511 makes 512 addresses and is still allowed.
  if (r.end_address - r.start_address + 1 > MAX_SCAN_ADDRESSES)
    throw BriselError("Pro Suche sind höchstens 512 Adressen erlaubt. Bitte den Bereich aufteilen.");
  // The lower bound and the default are both the end address, so the capture range can only extend
  // the scan range. With an end of 99 and a capture end of 101, a block of four from 98 is
  // recorded in full.
  r.capture_end_address = static_cast<int>(
      _int(member_or(request, "capture_end_address", r.end_address), "Ergebnis-Endadresse", r.end_address, 65535));
  r.delay_ms = static_cast<int>(_int(member_or(request, "delay_ms", 50), "Abfragepause", 0, 2000));
  return r;
}

// The mask keeps the text at four digits, so 255 becomes 0x00FF. With the prefix and the final
// zero byte that takes 7 of the 8 bytes.
std::string hex_word(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
  return text;
}

// `read_count` and `block_start` tell how the value was obtained: a single read stores 1 and its
// own address. covered_by_block later reads `read_count` back, so the key must stay.
Json found_record(int function, int address, int value, int read_count, int block_start) {
  return Json{{"function", function},   {"address", address},       {"value", value},
              {"hex", hex_word(value)}, {"read_count", read_count}, {"block_start", block_start}};
}

Json error_record(int function, int address, const std::string& error) {
  return Json{{"function", function}, {"address", address}, {"error", error}};
}

// Everything the scan counts and records while it runs.
class RegisterScan {
 public:
  RegisterScan(const RegisterScanRequest& request, SharedClient& client, const connection_pool::Sleep& sleep)
      : r_(request), client_(client), sleep_(sleep) {}

  void run() {
    for (int function : r_.functions) {
      for (int address = r_.start_address; address <= r_.end_address; ++address) {
        // Counted before the skip, so `checked` includes addresses that a block has already
        // answered. These cost neither a request nor a pause.
        ++checked_;
        if (covered_by_block(function, address)) continue;
        scan_address(function, address);
        // Returning here ends the scan for both functions, not just the current one, and without a
        // last pause.
        if (aborted_) return;
        // The delay is given in milliseconds and the sleep function gets seconds: 50 becomes 0.05.
        if (r_.delay_ms > 0) sleep_(r_.delay_ms / 1000.0);
      }
    }
  }

  Json result(double duration_ms) const {
    Json found = Json::array();
    // The map is ordered by its key, so the list comes out by function and then by address.
    for (const auto& [key, record] : found_) found.push_back(record);
    return Json{{"ok", true},
                {"unit_id", r_.unit_id},
                {"functions", r_.functions},
                {"start_address", r_.start_address},
                {"end_address", r_.end_address},
                {"checked", checked_},
                {"requests", requests_},
                {"found", found},
                {"unsupported", unsupported_},
                {"block_retry_count", block_retry_count_},
                {"block_hits", block_hits_},
                {"blocks", blocks_},
                {"errors", errors_},
                {"aborted", aborted_},
                {"warning", _register_scan_warning(aborted_, found_.empty(), block_hits_)},
                {"duration_ms", static_cast<long long>(round_half_even(duration_ms))},
                {"timestamp", wall_seconds()}};
  }

 private:
  using Key = std::pair<int, int>;  // (function, address)

  // True only for a value that came with a wider read. A record from a single read has
  // `read_count` 1 and does not count.
  bool covered_by_block(int function, int address) const {
    auto it = found_.find({function, address});
    return it != found_.end() && it->second["read_count"].get<int>() > 1;
  }

  void scan_address(int function, int address) {
    ++requests_;
    std::optional<ModbusAnswer> answer;
    try {
      answer = _call_read(client_, function, address, 1, r_.unit_id);
    } catch (const ModbusError& error) {
      return communication_failure(function, address, _failure_text(error));
    } catch (const OsError& error) {
      return communication_failure(function, address, _failure_text(error));
    }
    if (!answer) return communication_failure(function, address, "Keine Antwort");
    // Any answer proves that the device is reachable, even an error answer, so the run of failures
    // starts again from zero.
    failures_ = 0;
    // Exception 2 on a single register may mean that the register can be read only together with
    // its neighbours, so wider blocks are tried before the address counts as unsupported.
    if (answer->is_error && answer->exception_code == 2) return block_retry(function, address);
    if (answer->is_error) {
      // 0 stands for a missing code here and is shown as "unbekannt".
      int code = answer->exception_code.value_or(0);
      errors_.push_back(
          error_record(function, address, "Modbus-Exception " + (code ? std::to_string(code) : "unbekannt")));
    } else if (answer->registers.empty()) {
      errors_.push_back(error_record(function, address, "Leere Modbus-Antwort"));
    } else if (!covered_by_block(function, address)) {
      found_[{function, address}] = found_record(function, address, answer->registers.front(), 1, address);
    }
  }

  void communication_failure(int function, int address, const std::string& text) {
    errors_.push_back(error_record(function, address, text));
    // Only failures without an answer in between add up, and the flag is merely set here; run()
    // looks at it after the address is finished.
    if (++failures_ >= MAX_CONSECUTIVE_FAILURES) aborted_ = true;
  }

  // Tries the widths in their given order and stops at the first that works. A communication
  // failure is noted in `errors_` but leaves `failures_` alone, so it does not bring the scan
  // closer to an abort.
  void block_retry(int function, int address) {
    for (int width : BLOCK_WIDTHS) {
      // Skips only this width, as another may still fit below the end of the address space: from
      // 65534 two registers fit, but three do not.
      if (address + width - 1 > 65535) continue;
      ++block_retry_count_;
      ++requests_;
      std::optional<ModbusAnswer> answer;
      try {
        answer = _call_read(client_, function, address, width, r_.unit_id);
      } catch (const ModbusError& error) {
        errors_.push_back(error_record(function, address, block_failure(width, error)));
        continue;
      } catch (const OsError& error) {
        errors_.push_back(error_record(function, address, block_failure(width, error)));
        continue;
      }
      // record_block reads `width` registers by index, so a shorter answer must not get through.
      // Like an error answer, it simply leads to the next width.
      if (answer && !answer->is_error && static_cast<int>(answer->registers.size()) >= width)
        return record_block(function, address, width, *answer);
    }
    // Reached only when no width gave a full block.
    ++unsupported_;
  }

  static std::string block_failure(int width, const std::exception& error) {
    return std::to_string(width) + "-Register-Test: " + _failure_text(error);
  }

  void record_block(int function, int address, int width, const ModbusAnswer& answer) {
    ++block_hits_;
    blocks_.push_back(Json{{"function", function}, {"start", address}, {"count", width}});
    for (int offset = 0; offset < width; ++offset) {
      // Registers beyond the capture end are dropped, while the entry in `blocks_` keeps the full
      // width that was read.
      if (address + offset > r_.capture_end_address) break;
      // Each register of the block gets its own record with the shared start and width. This is
      // what makes run() skip the following addresses.
      found_[{function, address + offset}] =
          found_record(function, address + offset, answer.registers[offset], width, address);
    }
  }

  // The scan refers to the request, the client and the sleep function without copying them, so all
  // three must outlive it.
  const RegisterScanRequest& r_;
  SharedClient& client_;
  const connection_pool::Sleep& sleep_;
  std::map<Key, Json> found_;  // ordered by (function, address)
  Json blocks_ = Json::array();
  Json errors_ = Json::array();
  int checked_ = 0;
  int requests_ = 0;
  int unsupported_ = 0;
  int block_retry_count_ = 0;
  int block_hits_ = 0;
  int failures_ = 0;  // consecutive communication failures, over both functions
  bool aborted_ = false;
};

}  // namespace

// One warning at most, the gravest first: an aborted scan hides the other two, and a note on
// blocks makes sense only if something was found. Null means there is nothing to report.
Json _register_scan_warning(bool aborted, bool nothing_found, int block_hits) {
  if (aborted) return ABORT_WARNING;
  if (nothing_found) return NOTHING_FOUND_WARNING;
  if (block_hits > 0) {
    return std::to_string(block_hits) + " Mehrregister-Block" + (block_hits == 1 ? " wurde" : "s wurden") +
           " nur mit einer gemeinsamen Blockabfrage erkannt. Startadresse und Blockgrösse sind in der Tabelle "
           "gekennzeichnet.";
  }
  return nullptr;
}

Json scan_registers(const Json& request, ConnectionPool& pool, const connection_pool::Sleep& sleep) {
  RegisterScanRequest r = register_scan_request(request);
  // Taken before the session is requested, so the reported duration includes any time spent
  // getting the connection.
  double started = monotonic_seconds();
  Json result;
  _shared(
      r.target, "Register-Finder",
      [&](SharedClient& client) {
        RegisterScan scan(r, client, sleep);
        scan.run();
        // The scan object lives only inside the callback, so its result must be taken here and
        // carried out through the outer variable.
        result = scan.result((monotonic_seconds() - started) * 1000.0);
      },
      false, pool);
  return result;
}

}  // namespace brisel::device
