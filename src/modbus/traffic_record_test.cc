// What the client writes into its traffic ring on every transport: the request, and the
// answer, exception, timeout or broken answer that ended it.
#include <gtest/gtest.h>

#include "modbus/modbus_client.h"
#include "testing/fake_device_client.h"
#include "testing/fake_modbus.h"

namespace brisel::modbus {
namespace {

using testing::client_for;
using testing::FakeFault;
using testing::FakeModbusDevice;
using testing::FakeReply;
using testing::FakeRequest;
using testing::transport_test_name;

// Every parameter value gets a fresh device, client and ring, so a test sees only the frames of
// its own connection. Members are destroyed in reverse order, so the client goes while the device
// still exists.
class TrafficRecordTest : public ::testing::TestWithParam<FakeModbusDevice::Transport> {
 protected:
  void SetUp() override {
    device_ = std::make_unique<FakeModbusDevice>(GetParam());
    // The first read takes two of these registers: 10 and 11 appear as 000A000B in the ASCII
    // answer checked below.
    device_->set_holding(1, 0, {10, 11, 12, 13});
    client_ = client_for(*device_, GetParam(), 0.2);
    // Attached before connecting, so a frame recorded while connecting would also count towards
    // the eight expected.
    client_->set_traffic(ring_);
    ASSERT_TRUE(client_->connect()) << client_->last_error();
  }
  // True for UDP too, as both put the 7-byte MBAP header before the PDU and carry no CRC.
  bool tcp() const {
    return GetParam() == FakeModbusDevice::Transport::tcp || GetParam() == FakeModbusDevice::Transport::udp;
  }
  bool ascii() const {
    return GetParam() == FakeModbusDevice::Transport::ascii_tcp ||
           GetParam() == FakeModbusDevice::Transport::ascii_serial;
  }

  std::unique_ptr<FakeModbusDevice> device_;
  std::unique_ptr<ModbusClient> client_;
  std::shared_ptr<TrafficRing> ring_ = std::make_shared<TrafficRing>();
};

TEST_P(TrafficRecordTest, EveryRequestAndHowItEnded) {
  int call = 0;
  // Counts the requests that reach the device: the first is answered normally, the next three end
  // in an exception, silence and a broken answer. A request sent twice would shift this plan.
  device_->set_rule([&call](const FakeRequest&) -> std::optional<FakeReply> {
    switch (call++) {
      case 1: return FakeReply::exception(2);
      case 2: return FakeReply::with(FakeFault::silent);
      case 3: return FakeReply::with(FakeFault::bad_crc);
      default: return std::nullopt;
    }
  });
  EXPECT_TRUE(client_->read_holding_registers(0, 2, 1).has_value());
  // An exception answer comes back as a value with is_error set, whereas the timeout and the
  // unreadable answer are thrown.
  EXPECT_TRUE(client_->read_holding_registers(50, 1, 1)->is_error);
  EXPECT_THROW(client_->read_holding_registers(0, 1, 1), ModbusIOError);
  // The client may have given up the connection after the timeout; the fourth request needs an
  // open one.
  if (!client_->connected()) {
    ASSERT_TRUE(client_->connect());
  }
  EXPECT_THROW(client_->read_holding_registers(0, 1, 1), ModbusIOError);

  std::vector<TrafficFrame> frames = ring_->since(0);
  // Fatal, because the loop and the fixed indices below rely on exactly eight frames.
  ASSERT_EQ(frames.size(), 8u);
  struct Want {
    Direction direction;
    Outcome outcome;
  };
  const Want wanted[] = {{Direction::tx, Outcome::request}, {Direction::rx, Outcome::answer},
                         {Direction::tx, Outcome::request}, {Direction::rx, Outcome::exception},
                         {Direction::tx, Outcome::request}, {Direction::rx, Outcome::timeout},
                         {Direction::tx, Outcome::request}, {Direction::rx, Outcome::error}};
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].direction, wanted[i].direction) << i;
    EXPECT_EQ(frames[i].outcome, wanted[i].outcome) << i;
    EXPECT_EQ(frames[i].unit_id, 1) << i;
    // Also holds for the timeout, which has no bytes to take a function from, and for the
    // exception, whose function byte on the wire is 0x83.
    EXPECT_EQ(frames[i].function, 3) << i;
    EXPECT_EQ(frames[i].latency_ms.has_value(), frames[i].direction == Direction::rx) << i;
  }
  EXPECT_EQ(frames[3].exception_code, 2);
  EXPECT_TRUE(frames[5].bytes.empty());
  EXPECT_FALSE(frames[5].error.empty());
  // The request frame as sent: MBAP header then PDU, unit, PDU and CRC, or the characters
  // of an ASCII frame.
  const std::vector<std::uint8_t>& request = frames[0].bytes;
  EXPECT_EQ(frames[0].ascii, ascii());
  if (ascii()) {
    // The LRC is the two's complement of the byte sum: 01+03+02 = 06 gives FA. The answer sums to
    // 1D, which gives E3.
    EXPECT_EQ(std::string(request.begin(), request.end()), ":010300000002FA\r\n");
    EXPECT_EQ(std::string(frames[1].bytes.begin(), frames[1].bytes.end()), ":010304000A000BE3\r\n");
    EXPECT_TRUE(frames[1].ascii);
    return;
  }
  std::vector<std::uint8_t> pdu = {0x03, 0x00, 0x00, 0x00, 0x02};
  // 7 header bytes plus 5 of PDU make 12; unit, PDU and a 2-byte CRC make 8.
  ASSERT_EQ(request.size(), tcp() ? 12u : 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(request.begin() + (tcp() ? 7 : 1), request.begin() + (tcp() ? 12 : 6)), pdu);
  // The answer PDU has 6 bytes: function, byte count and two registers. RTU adds unit and CRC,
  // making 9.
  EXPECT_EQ(frames[1].bytes.size(), tcp() ? 7u + 6u : 9u);
}

INSTANTIATE_TEST_SUITE_P(Transports, TrafficRecordTest,
                         ::testing::Values(FakeModbusDevice::Transport::tcp, FakeModbusDevice::Transport::rtu_tcp,
                                           FakeModbusDevice::Transport::rtu_serial,
                                           FakeModbusDevice::Transport::ascii_tcp,
                                           FakeModbusDevice::Transport::ascii_serial, FakeModbusDevice::Transport::udp),
                         transport_test_name);

}  // namespace
}  // namespace brisel::modbus
