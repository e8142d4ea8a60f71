// The Modbus client against answers that arrive in pieces with pauses between them. On a
// serial line a pause longer than 3.5 characters plus the USB margin ends the frame; on TCP
// only the time limit counts, however the frame (its MBAP header too) is cut.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modbus/modbus_client.h"
#include "testing/fake_device_client.h"
#include "testing/fake_modbus.h"

namespace brisel::modbus {
namespace {

using testing::FakeModbusDevice;
using testing::FakeReply;
using testing::FakeRequest;
using Transport = FakeModbusDevice::Transport;

constexpr double TIMEOUT_S = 1.0;
// At 19200 baud 8N1, 3.5 characters last 1.8 ms; the USB margin makes the silence 51.8 ms.
// The pauses lie far on either side of it: 10 ms (five times the character rule) and 250 ms.
constexpr int BAUDRATE = 19200;
constexpr double SHORT_GAP_S = 0.01;
constexpr double LONG_GAP_S = 0.25;

std::unique_ptr<ModbusClient> client(const FakeModbusDevice& device, Transport transport) {
  if (transport == Transport::rtu_serial)
    return make_serial_client({device.serial_port(), BAUDRATE, 8, Parity::none, 1, TIMEOUT_S});
  return testing::client_for(device, transport, TIMEOUT_S);
}

TEST(ModbusClientPiecesTest, PausesInsideAnAnswer) {
  struct Case {
    const char* name;
    Transport transport;
    std::vector<std::size_t> cuts;  // into the answer to reading one register (TCP 11, RTU 7 bytes)
    double gap_s;
    std::string error;  // empty: the answer is read whole
  };
  const Case cases[] = {
      {"serial, pause below the silence", Transport::rtu_serial, {3}, SHORT_GAP_S, ""},
      {"serial, two pauses below the silence", Transport::rtu_serial, {1, 4}, SHORT_GAP_S, ""},
      {"serial, pause beyond the silence",
       Transport::rtu_serial,
       {3},
       LONG_GAP_S,
       "Ungültige Antwort: Rahmen unvollständig (3 von 7 Byte)."},
      {"RTU over TCP, long pause", Transport::rtu_tcp, {3}, LONG_GAP_S, ""},
      {"TCP, header in two pieces", Transport::tcp, {3}, LONG_GAP_S, ""},
      {"TCP, header and PDU apart", Transport::tcp, {7}, LONG_GAP_S, ""},
      {"TCP, header cut and PDU apart", Transport::tcp, {4, 7, 9}, 0.1, ""},
  };
  for (const Case& c : cases) {
    FakeModbusDevice device(c.transport);
    device.set_holding(1, 0, {10, 11});
    auto used = std::make_shared<bool>(false);
    std::vector<std::size_t> cuts = c.cuts;
    double gap_s = c.gap_s;
    device.set_rule([used, cuts, gap_s](const FakeRequest&) -> std::optional<FakeReply> {
      if (std::exchange(*used, true)) return std::nullopt;
      return FakeReply::in_pieces(cuts, gap_s);
    });
    auto modbus = client(device, c.transport);
    ASSERT_TRUE(modbus->connect()) << c.name << ": " << modbus->last_error();
    if (c.error.empty()) {
      EXPECT_EQ(modbus->read_holding_registers(0, 1, 1)->registers, std::vector<std::uint16_t>{10}) << c.name;
    } else {
      try {
        modbus->read_holding_registers(0, 1, 1);
        ADD_FAILURE() << c.name << ": no error";
      } catch (const ModbusIOError& e) {
        EXPECT_EQ(std::string(e.what()), c.error) << c.name;
      }
    }
    // The rest of a broken frame, arriving late, is not taken for the next answer.
    EXPECT_EQ(modbus->read_holding_registers(1, 1, 1)->registers, std::vector<std::uint16_t>{11}) << c.name;
    EXPECT_EQ(device.requests().size(), 2u) << c.name;
  }
}

}  // namespace
}  // namespace brisel::modbus
