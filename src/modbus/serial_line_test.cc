// The RS485 line settings of the serial client against the fake device on a pseudo-terminal:
// echo, echo suppression, retries, the turnaround after a broadcast, the character times,
// and late answers in the traffic record.
#include <gtest/gtest.h>

#include <memory>

#include "modbus/modbus_client.h"
#include "modbus/modbus_transport.h"
#include "modbus/traffic_ring.h"
#include "testing/fake_modbus.h"

namespace brisel::modbus {
namespace {

using testing::FakeFault;
using testing::FakeModbusDevice;
using testing::FakeReply;
using testing::FakeRequest;

std::unique_ptr<ModbusClient> line_client(const FakeModbusDevice& device, const SerialLine& line,
                                          double timeout_s = 0.3) {
  SerialClientOptions options;
  options.port = device.serial_port();
  options.baudrate = 19200;
  options.timeout_s = timeout_s;
  options.line = line;
  auto client = make_serial_client(options);
  EXPECT_TRUE(client->connect()) << client->last_error();
  return client;
}

TEST(SerialLineTest, CharacterTimesFollowTheBaudRateUnlessSet) {
  struct Case {
    SerialLine line;
    int baudrate;
    double silence_ms, gap_ms;
  };
  for (const Case& c : {Case{{}, 9600, 3.5 * 10 / 9.6, 1.5 * 10 / 9.6},
                        {{}, 1200, 3.5 * 10 / 1.2, 1.5 * 10 / 1.2},
                        {{}, 38400, 1.75, 0.75},
                        {{}, 250000, 1.75, 0.75},
                        {{0.02, 0.004}, 9600, 20, 4}}) {
    EXPECT_NEAR(frame_silence_s(c.line, c.baudrate, 10) * 1000, c.silence_ms, 1e-9) << c.baudrate;
    EXPECT_NEAR(char_gap_s(c.line, c.baudrate, 10) * 1000, c.gap_ms, 1e-9) << c.baudrate;
  }
}

// A two-wire adapter returns the request: without suppression that is named as an echo (not
// a CRC error), in the traffic record too; with suppression the answer behind it is read.
TEST(SerialLineTest, EchoIsRecognisedAndSuppressed) {
  FakeModbusDevice device(FakeModbusDevice::Transport::rtu_serial);
  device.set_holding(17, 0, {42, 43});
  device.set_echo(true);
  {
    auto client = line_client(device, {});
    auto ring = std::make_shared<TrafficRing>();
    client->set_traffic(ring);
    for (int address : {0, 0x9C40}) {  // an echo read as a short frame, and as one too long
      try {
        client->read_holding_registers(address, 2, 17);
        ADD_FAILURE() << "echo taken for an answer";
      } catch (const ModbusIOError& error) {
        EXPECT_STREQ(error.what(), ECHO_TEXT) << address;
      }
    }
    std::vector<TrafficFrame> frames = ring->since(0);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[1].error, ECHO_TEXT);
    EXPECT_EQ(frames[1].bytes, std::vector<std::uint8_t>(frames[0].bytes.begin(), frames[0].bytes.begin() + 8));
  }
  SerialLine suppress;
  suppress.echo = true;
  auto client = line_client(device, suppress);
  EXPECT_EQ(client->read_holding_registers(0, 2, 17)->registers, (std::vector<std::uint16_t>{42, 43}));
  EXPECT_TRUE(client->read_holding_registers(5, 1, 17)->is_error);  // an exception answer behind the echo
  device.set_echo(false);  // an adapter that does not echo after all: the answer is still read
  EXPECT_EQ(client->read_holding_registers(1, 1, 17)->registers, (std::vector<std::uint16_t>{43}));
}

TEST(SerialLineTest, RetriesRepeatARequestWithoutAnswer) {
  FakeModbusDevice device(FakeModbusDevice::Transport::rtu_serial);
  device.set_holding(1, 0, {7});
  auto calls = std::make_shared<int>(0);
  device.set_rule([calls](const FakeRequest&) -> std::optional<FakeReply> {
    if ((*calls)++ % 2 == 0) return FakeReply::with(FakeFault::silent);
    return std::nullopt;
  });
  EXPECT_THROW(line_client(device, {}, 0.1)->read_holding_registers(0, 1, 1), ModbusIOError);
  *calls = 0;
  SerialLine retry;
  retry.retries = 1;
  EXPECT_EQ(line_client(device, retry, 0.1)->read_holding_registers(0, 1, 1)->registers,
            (std::vector<std::uint16_t>{7}));
  EXPECT_EQ(device.requests().size(), 3u);
}

TEST(SerialLineTest, TurnaroundAfterABroadcast) {
  FakeModbusDevice device(FakeModbusDevice::Transport::rtu_serial);
  device.set_holding(1, 0, {7});
  SerialLine line;
  line.turnaround_s = 0.25;
  auto client = line_client(device, line, 0.05);
  EXPECT_THROW(client->write_register(0, 5, 0), ModbusIOError);  // nobody answers a broadcast
  client->read_holding_registers(0, 1, 1);
  std::vector<FakeRequest> requests = device.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_GE(requests[1].at - requests[0].at, 0.25);
}

// The unit stayed silent within the timeout and answered while the client waited for the next
// unit: the frame is recorded as late, so the technician learns to raise the timeout.
TEST(SerialLineTest, LateAnswersAreRecorded) {
  FakeModbusDevice device(FakeModbusDevice::Transport::rtu_serial);
  device.set_holding(17, 0, {1});
  device.set_rule([](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.unit_id == 17) return FakeReply::late(0.15);
    return FakeReply::with(FakeFault::silent);
  });
  auto client = line_client(device, {}, 0.1);
  auto ring = std::make_shared<TrafficRing>();
  client->set_traffic(ring);
  EXPECT_THROW(client->read_holding_registers(0, 1, 17), ModbusIOError);
  EXPECT_THROW(client->read_holding_registers(0, 1, 18), ModbusIOError);
  std::vector<TrafficFrame> frames = ring->since(0);
  auto late =
      std::find_if(frames.begin(), frames.end(), [](const TrafficFrame& f) { return f.outcome == Outcome::late; });
  ASSERT_NE(late, frames.end());
  EXPECT_EQ(late->unit_id, 17);
  EXPECT_EQ(late->error, LATE_ANSWER_TEXT);
}

}  // namespace
}  // namespace brisel::modbus
