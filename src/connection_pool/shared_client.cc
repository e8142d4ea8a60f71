// The borrowed client, `_shared`, the process-wide pool and the connection status.
#include "connection_pool/shared_client.h"

#include <utility>

#include "request/brisel_error.h"
#include "util/caller_watch.h"

namespace brisel::connection_pool {

using modbus::_client;

namespace {

// One request to the device; none once the caller of the work has hung up (CallerGone).
template <class Operation>
std::optional<ModbusAnswer> send(ConnectionPool::Handle& handle, Operation&& operation) {
  // The check comes before handle.call, so an abandoned request is neither sent nor counted in the
  // status row. Operations that go through here repeat it, which lets a long series of reads stop
  // between two requests.
  throw_if_caller_gone();
  return handle.call(std::forward<Operation>(operation));
}

}  // namespace

// This object is constructed during static initialization, whose order across source files is not
// fixed. Initializers of globals elsewhere must therefore not use it, not even through the default
// `pool` argument.
ConnectionPool POOL(_client);

std::optional<ModbusAnswer> SharedClient::read_coils(int address, int count, int unit_id) {
  // The client arrives as a parameter and is not captured, because the handle decides at each call
  // which client runs the operation. The captured arguments are references, which is enough as the
  // answer is returned before they go out of scope.
  return send(handle_, [&](ModbusClient& c) { return c.read_coils(address, count, unit_id); });
}

std::optional<ModbusAnswer> SharedClient::read_discrete_inputs(int address, int count, int unit_id) {
  return send(handle_, [&](ModbusClient& c) { return c.read_discrete_inputs(address, count, unit_id); });
}

std::optional<ModbusAnswer> SharedClient::read_holding_registers(int address, int count, int unit_id) {
  return send(handle_, [&](ModbusClient& c) { return c.read_holding_registers(address, count, unit_id); });
}

std::optional<ModbusAnswer> SharedClient::read_input_registers(int address, int count, int unit_id) {
  return send(handle_, [&](ModbusClient& c) { return c.read_input_registers(address, count, unit_id); });
}

std::optional<ModbusAnswer> SharedClient::write_coil(int address, bool value, int unit_id) {
  return send(handle_, [&](ModbusClient& c) { return c.write_coil(address, value, unit_id); });
}

std::optional<ModbusAnswer> SharedClient::write_register(int address, std::uint16_t value, int unit_id) {
  return send(handle_, [&](ModbusClient& c) { return c.write_register(address, value, unit_id); });
}

std::optional<ModbusAnswer> SharedClient::write_registers(int address, const std::vector<std::uint16_t>& values,
                                                          int unit_id) {
  return send(handle_, [&](ModbusClient& c) { return c.write_registers(address, values, unit_id); });
}

std::optional<ModbusAnswer> SharedClient::read_device_identification(int read_code, int object_id, int unit_id) {
  return send(handle_, [&](ModbusClient& c) { return c.read_device_identification(read_code, object_id, unit_id); });
}

std::optional<ModbusAnswer> SharedClient::send_request(const modbus::ModbusRequest& request, int unit_id) {
  return send(handle_, [&](ModbusClient& c) { return c.send_request(request, unit_id); });
}

void _shared(const Target& target, const std::string& user, const SharedWork& work, bool fresh, ConnectionPool& pool) {
  // Checked before the session starts, so that a caller who has hung up does not queue for a busy
  // device or cause a connect.
  throw_if_caller_gone();
  try {
    pool.session(target, user, target.wait_ms, fresh, [&](ConnectionPool::Handle& handle) {
      // The borrowed client lives on the stack of this one session. Work that stored a reference
      // to it would be left with a dangling one.
      SharedClient client(handle);
      work(client);
    });
  } catch (const ConnectionUnavailable& unavailable) {
    throw BriselError(unavailable.what(), 503);
  }
}

Json disconnect_device(const Json& request, ConnectionPool& pool) {
  // The target is built first, so an invalid request throws before the pool is touched.
  Target target = modbus::_target(request);
  bool closed = pool.disconnect(target);
  // "ok" stays true when nothing was open; only "closed" tells the two cases apart.
  return Json{{"ok", true}, {"connection", target.label()}, {"closed", closed}};
}

Json retry_device(const Json& request, ConnectionPool& pool) {
  Target target = modbus::_target(request);
  bool waiting = pool.retry_now(target);
  return Json{{"ok", true}, {"connection", target.label()}, {"waiting", waiting}};
}

// Asking for the status also has an effect: the pool gives up an idle port during status(), which
// the device test relies on.
Json connection_status(ConnectionPool& pool) {
  // Starting from an explicit array makes an empty pool answer [] and not null.
  Json connections = Json::array();
  for (Json& row : pool.status()) connections.push_back(std::move(row));
  return Json{{"ok", true}, {"connections", std::move(connections)}};
}

}  // namespace brisel::connection_pool
