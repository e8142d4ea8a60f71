// Helpers of the device feature tests: connection objects for the fake device and replies.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testing/error_of.h"
#include "testing/fake_modbus.h"
#include "util/json.h"

namespace brisel::testing {

// (status, message) of a failed operation.
using testing::error_of;

// A request naming the fake device (TCP on loopback, or its pseudo-terminal) with a short
// timeout, plus `extra` keys.
inline Json device_request(const testing::FakeModbusDevice& device, Json extra = Json::object(), bool serial = false,
                           int timeout_ms = 300) {
  Json request = serial ? Json{{"transport", "rtu_serial"}, {"serial_port", device.serial_port()}}
                        : Json{{"host", "127.0.0.1"}, {"port", device.port()}};
  request["timeout_ms"] = timeout_ms;
  for (auto& [key, value] : extra.items()) request[key] = value;
  return request;
}

// (address, count) of every request the device received.
inline std::vector<std::pair<int, int>> address_counts(const testing::FakeModbusDevice& device) {
  std::vector<std::pair<int, int>> seen;
  for (const testing::FakeRequest& request : device.requests()) seen.emplace_back(request.address, request.count);
  return seen;
}

// Replies of the fake device.
inline testing::FakeReply exception_reply(int code) {
  testing::FakeReply reply;
  reply.exception_code = code;
  return reply;
}
inline testing::FakeReply fault_reply(testing::FakeFault fault) {
  testing::FakeReply reply;
  reply.fault = fault;
  return reply;
}
inline testing::FakeReply unit_reply(int unit_id, int code = 0) {
  testing::FakeReply reply = exception_reply(code);
  reply.unit_id = unit_id;
  return reply;
}

}  // namespace brisel::testing
