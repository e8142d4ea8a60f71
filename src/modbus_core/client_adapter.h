// Client adapter: the read functions, Modbus exception texts, clients for targets, and
// lending clients from the process-wide pool to features under a user name.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection_pool/connection_pool.h"
#include "modbus_core/modbus_client.h"
#include "modbus_core/target.h"
#include "util/json.h"

namespace brisel::modbus_core {

using connection_pool::ConnectionPool;
using connection_pool::ConnectionUnavailable;

struct ReadFunction {
  int code;
  std::string_view name;  // answered as function_name
};

inline constexpr std::array<ReadFunction, 4> FUNCTIONS = {{
    {1, "Coils"},
    {2, "Discrete Inputs"},
    {3, "Holding Registers"},
    {4, "Input Registers"},
}};

struct ExceptionHint {
  int code;
  std::string_view meaning;
  std::string_view hint;
};

extern const std::array<ExceptionHint, 8> EXCEPTION_HINTS;

// "Modbus-Ausnahme {code} – {meaning}. {hint}" for a code given as a whole number or a text
// holding one; otherwise "Modbus-Ausnahme vom Gerät (Code {code})." (pass "unbekannt" when an
// answer carries no code).
std::string exception_text(const Json& code);
std::string exception_text(int code);

// Throws BriselError 503 when the Modbus client facility is missing (it is built in).
void _require_modbus();
// A serial client for serial `target`: its port, baud rate, data format and timeout.
std::unique_ptr<ModbusClient> _serial_client(const Target& target);
// A new, not yet connected client for `target`: RTU frames for "rtu_tcp" and "rtu_serial",
// Modbus TCP framing for "tcp", no retries.
std::unique_ptr<ModbusClient> _client(const Target& target);

// The client a feature borrows inside `_shared`. Each operation runs on the entry's current
// client at the moment of the call, through the session's Handle::call (counted, paced,
// classified). After the connection was dropped in the session every operation throws
// ConnectionUnavailable "Verbindung zu {label} wurde getrennt.". Only for the thread of the
// session and only inside `_shared`.
class SharedClient {
 public:
  explicit SharedClient(ConnectionPool::Handle& handle) : handle_(handle) {}

  std::optional<ModbusAnswer> read_coils(int address, int count, int unit_id);
  std::optional<ModbusAnswer> read_discrete_inputs(int address, int count, int unit_id);
  std::optional<ModbusAnswer> read_holding_registers(int address, int count, int unit_id);
  std::optional<ModbusAnswer> read_input_registers(int address, int count, int unit_id);
  std::optional<ModbusAnswer> write_coil(int address, bool value, int unit_id);
  std::optional<ModbusAnswer> write_register(int address, std::uint16_t value, int unit_id);
  std::optional<ModbusAnswer> write_registers(int address, const std::vector<std::uint16_t>& values, int unit_id);

  ConnectionPool::Handle& handle() { return handle_; }

 private:
  ConnectionPool::Handle& handle_;
};

// Reads `count` coils/registers from `address` of `unit_id` with read function `function`
// (1 to 4). The client's answer unchanged, or none; client errors pass through. Throws
// BriselError 400 "Unterstützt werden die Funktionscodes FC01 bis FC04." before sending
// anything for another code.
std::optional<ModbusAnswer> _call_read(SharedClient& client, int function, int address, int count, int unit_id);
std::optional<ModbusAnswer> _call_read(ModbusClient& client, int function, int address, int count, int unit_id);

// The process-wide pool: factory `_client`, the monotonic clock.
extern ConnectionPool POOL;

using SharedWork = std::function<void(SharedClient&)>;

// Runs `work` with a client borrowed from `pool` for `target` under `user` (a session with
// the target's wait_ms; `fresh` asks for a new connection). A ConnectionUnavailable from the
// session start or from inside `work` becomes BriselError 503 with the same message; every
// other failure passes through unchanged. Safe from any request thread; waits while another
// session holds the device.
void _shared(const Target& target, const std::string& user, const SharedWork& work, bool fresh = false,
             ConnectionPool& pool = POOL);

// {"ok": true, "connections": rows of `pool`.status()}.
Json connection_status(ConnectionPool& pool = POOL);

}  // namespace brisel::modbus_core
