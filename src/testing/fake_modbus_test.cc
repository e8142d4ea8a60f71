// The fake device's own framing pinned to reference bytes, written out by hand, so that the
// client's tests against the fake stand on an encoder checked apart from the client's.
#include "testing/fake_modbus.h"

#include <gtest/gtest.h>

#include "platform/tcp_socket.h"

namespace brisel::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sends `request` raw and returns what arrives within `wait_s` once `expected` bytes are in.
Bytes exchange(platform::TcpSocket& socket, const Bytes& request, std::size_t expected, double wait_s) {
  socket.send_all(request.data(), request.size(), 1.0);
  Bytes got;
  std::uint8_t chunk[256];
  while (got.size() < expected) {
    platform::ReadResult r = socket.receive(chunk, sizeof chunk, wait_s);
    if (r.status != platform::ReadResult::data) break;
    got.insert(got.end(), chunk, chunk + r.size);
  }
  return got;
}

TEST(FakeModbusDeviceTest, AnswersInReferenceBytes) {
  struct Case {
    const char* name;
    FakeModbusDevice::Transport transport;
    Bytes request, answer;
  };
  const Case cases[] = {
      {"tcp read",
       FakeModbusDevice::Transport::tcp,
       {0x00, 0x07, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x02},
       {0x00, 0x07, 0x00, 0x00, 0x00, 0x07, 0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78}},
      {"tcp exception",
       FakeModbusDevice::Transport::tcp,
       {0x12, 0x34, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x05, 0x00, 0x01},
       {0x12, 0x34, 0x00, 0x00, 0x00, 0x03, 0x01, 0x83, 0x02}},
      {"rtu read",
       FakeModbusDevice::Transport::rtu_tcp,
       {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B},
       {0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78, 0x81, 0x07}},
      {"rtu exception",
       FakeModbusDevice::Transport::rtu_tcp,
       {0x01, 0x03, 0x00, 0x05, 0x00, 0x01, 0x94, 0x0B},
       {0x01, 0x83, 0x02, 0xC0, 0xF1}},
  };
  for (const Case& c : cases) {
    FakeModbusDevice device(c.transport);
    device.set_holding(1, 0, {0x1234, 0x5678});
    platform::TcpSocket socket;
    ASSERT_EQ(socket.connect("127.0.0.1", device.port(), 2.0), "") << c.name;
    EXPECT_EQ(exchange(socket, c.request, c.answer.size(), 5.0), c.answer) << c.name;
  }
}

TEST(FakeModbusDeviceTest, IgnoresRtuRequestsWithABadCrc) {
  FakeModbusDevice device(FakeModbusDevice::Transport::rtu_tcp);
  device.set_holding(1, 0, {0x1234, 0x5678});
  platform::TcpSocket socket;
  ASSERT_EQ(socket.connect("127.0.0.1", device.port(), 2.0), "");
  // A device drops a frame with a bad CRC: no answer, no request taken.
  EXPECT_EQ(exchange(socket, {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0C}, 1, 0.3), Bytes{});
  EXPECT_TRUE(device.requests().empty());
  EXPECT_EQ(exchange(socket, {0x01, 0x03, 0x00, 0x00, 0x00, 0x02, 0xC4, 0x0B}, 9, 5.0),
            (Bytes{0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78, 0x81, 0x07}));
}

}  // namespace
}  // namespace brisel::testing
