// Lending clients from the process-wide pool to features under a user name: the borrowed
// client, `_shared`, `POOL` and the connection status.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "connection_pool/connection_pool.h"
#include "modbus/client_adapter.h"
#include "modbus/modbus_client.h"
#include "modbus/target.h"
#include "util/json.h"

namespace brisel::connection_pool {

using connection_pool::ConnectionPool;
using connection_pool::ConnectionUnavailable;

// The client a feature borrows inside `_shared`. Each operation runs on the entry's current
// client at the moment of the call, through the session's Handle::call (counted, paced,
// classified). After the connection was dropped in the session every operation throws
// ConnectionUnavailable "Verbindung zu {label} wurde getrennt.". Only for the thread of the
// session and only inside `_shared`.
class SharedClient : public modbus::ModbusOperations {
 public:
  explicit SharedClient(ConnectionPool::Handle& handle) : handle_(handle) {}

  std::optional<ModbusAnswer> read_coils(int address, int count, int unit_id) override;
  std::optional<ModbusAnswer> read_discrete_inputs(int address, int count, int unit_id) override;
  std::optional<ModbusAnswer> read_holding_registers(int address, int count, int unit_id) override;
  std::optional<ModbusAnswer> read_input_registers(int address, int count, int unit_id) override;
  std::optional<ModbusAnswer> write_coil(int address, bool value, int unit_id) override;
  std::optional<ModbusAnswer> write_register(int address, std::uint16_t value, int unit_id) override;
  std::optional<ModbusAnswer> write_registers(int address, const std::vector<std::uint16_t>& values,
                                              int unit_id) override;
  std::optional<ModbusAnswer> read_device_identification(int read_code, int object_id, int unit_id) override;
  std::optional<ModbusAnswer> send_request(const modbus::ModbusRequest& request, int unit_id) override;

  ConnectionPool::Handle& handle() { return handle_; }

 private:
  ConnectionPool::Handle& handle_;
};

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

// POST /api/connections/close: closes the connection of the request's target at once
// ("Trennen"), waiting for a running session. {"ok": true, "connection": label, "closed":
// whether one was open}. Throws BriselError 400 for an invalid connection object.
Json disconnect_device(const Json& request, ConnectionPool& pool = POOL);
// POST /api/connections/retry: lifts the pause after failed connects of the request's target
// ("Jetzt erneut versuchen"). {"ok": true, "connection": label, "waiting": whether a pause
// ran}. Throws BriselError 400 for an invalid connection object.
Json retry_device(const Json& request, ConnectionPool& pool = POOL);

}  // namespace brisel::connection_pool
