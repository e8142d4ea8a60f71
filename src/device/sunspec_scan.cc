// SunSpec discovery on a device. The walk itself knows nothing of connections; this entry
// lends it a read function bound to the session's client and the requested unit.
#include "device/sunspec_scan.h"

#include <optional>
#include <string>

#include "device/read_values.h"
#include "modbus/modbus_client.h"
#include "modbus/target.h"
#include "platform/process.h"
#include "request/brisel_error.h"
#include "sunspec/scan.h"
#include "sunspec/tables.h"
#include "util/clock.h"
#include "util/text.h"

namespace brisel::device {
namespace {

using connection_pool::SharedClient;
using modbus::ModbusAnswer;

// The returned function holds `client` by reference and must not be used after the session body
// that received the client has ended. An absent answer stays nullopt, while a Modbus error answer
// goes on with its `is_error` flag, so the walk can tell silence from a refusal.
sunspec::ReadRegisters holding_reader(SharedClient& client, int unit_id) {
  return [&client, unit_id](int address, int count) -> std::optional<sunspec::RegisterAnswer> {
    std::optional<ModbusAnswer> answer = modbus::_call_read(client, 3, address, count, unit_id);
    if (!answer) return std::nullopt;
    return sunspec::RegisterAnswer{answer->is_error, std::move(answer->registers)};
  };
}

[[noreturn]] void fail(const std::exception& error) {
  throw BriselError(std::string(sunspec::SCAN_FAILED) + device::_failure_text(error), 502);
}

}  // namespace

// The library is built on the first call, and C++ makes that initialization thread-safe. Later
// calls return the same object, so definitions it has loaded serve every later scan.
sunspec::ModelLibrary& program_models() {
  static sunspec::ModelLibrary library(platform::executable_dir() / sunspec::MODELS_FILE);
  return library;
}

Json sunspec_scan(const Json& request, ConnectionPool& pool) { return sunspec_scan(request, pool, program_models()); }

Json sunspec_scan(const Json& request, ConnectionPool& pool, sunspec::ModelLibrary& library) {
  modbus::Target target = modbus::_target(request);
  int unit_id =
      static_cast<int>(request::_int(request.contains("unit_id") ? request["unit_id"] : Json(1), "Unit-ID", 0, 247));
  double started = monotonic_seconds();
  Json result;
  connection_pool::_shared(
      target, "SunSpec",
      [&](SharedClient& client) {
        try {
          result = sunspec::scan(holding_reader(client, unit_id), library);
        } catch (const modbus::ModbusError& error) {
          fail(error);
        } catch (const modbus::OsError& error) {
          fail(error);
        }
      },
      false, pool);
  Json answer{{"ok", true},
              {"unit_id", unit_id},
              {"duration_ms", static_cast<long long>(round_half_even((monotonic_seconds() - started) * 1000.0))}};
  for (auto it = result.begin(); it != result.end(); ++it) answer[it.key()] = *it;
  return answer;
}

}  // namespace brisel::device
