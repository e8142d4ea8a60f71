// The Modbus client against a misbehaving device: silence, broken frames, closed
// connections, late answers. Every wait is bounded by the client's timeout or by a latch.
#include <gtest/gtest.h>

#include <future>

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

constexpr double TIMEOUT_S = 0.2;

class FakeDeviceTest : public ::testing::TestWithParam<FakeModbusDevice::Transport> {
 protected:
  void SetUp() override {
    device_ = std::make_unique<FakeModbusDevice>(GetParam());
    device_->set_holding(1, 0, {10, 11, 12, 13});
    client_ = client_for(*device_, GetParam(), TIMEOUT_S);
    ASSERT_TRUE(client_->connect()) << client_->last_error();
  }
  // A connection the device can close: TCP, not a serial line or UDP.
  bool stream() const {
    using T = FakeModbusDevice::Transport;
    return GetParam() == T::tcp || GetParam() == T::rtu_tcp || GetParam() == T::ascii_tcp;
  }
  void fault_once(FakeFault fault) {
    auto used = std::make_shared<bool>(false);
    device_->set_rule([used, fault](const FakeRequest&) -> std::optional<FakeReply> {
      if (std::exchange(*used, true)) return std::nullopt;
      return FakeReply::with(fault);
    });
  }
  std::vector<std::uint16_t> read_ok(int address, int count) {
    if (!client_->connected()) {
      EXPECT_TRUE(client_->connect());
    }
    return client_->read_holding_registers(address, count, 1).value().registers;
  }

  std::unique_ptr<FakeModbusDevice> device_;
  std::unique_ptr<ModbusClient> client_;
};

TEST_P(FakeDeviceTest, BrokenAnswersAreIOErrorsAndTheNextRequestIsClean) {
  struct Case {
    const char* name;
    FakeFault fault;
  };
  const Case cases[] = {
      {"silent", FakeFault::silent},
      {"garbage", FakeFault::garbage},
      {"bad CRC", FakeFault::bad_crc},
      {"truncated", FakeFault::truncated},
      {"wrong function", FakeFault::wrong_function},
  };
  for (const Case& c : cases) {
    fault_once(c.fault);
    EXPECT_THROW(client_->read_holding_registers(0, 2, 1), ModbusIOError) << c.name;
    EXPECT_EQ(read_ok(2, 2), (std::vector<std::uint16_t>{12, 13})) << c.name;
  }
}

TEST_P(FakeDeviceTest, SilenceEndsAfterTheTimeout) {
  device_->set_rule([](const FakeRequest&) { return FakeReply::with(FakeFault::silent); });
  try {
    client_->read_holding_registers(0, 1, 1);
    ADD_FAILURE() << "no error";
  } catch (const ModbusIOError& e) {
    EXPECT_EQ(std::string(e.what()), "Keine Antwort vom Gerät innerhalb von 0.2 s.");
  }
  ASSERT_EQ(device_->requests().size(), 1u);
  // A unit without a table does not answer either.
  device_->set_rule(nullptr);
  EXPECT_THROW(client_->read_holding_registers(0, 1, 9), ModbusIOError);
}

TEST_P(FakeDeviceTest, ExceptionsAndTheAnswersUnitId) {
  device_->set_rule([](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.address == 3) return FakeReply::exception(4);
    if (r.address == 1) return FakeReply::from_unit(7);
    return std::nullopt;
  });
  ModbusAnswer a = client_->read_holding_registers(3, 1, 1).value();
  EXPECT_TRUE(a.is_error);
  EXPECT_EQ(a.exception_code, 4);
  a = client_->read_holding_registers(1, 1, 1).value();
  EXPECT_EQ(a.unit_id, 7);
  EXPECT_EQ(a.registers, (std::vector<std::uint16_t>{11}));
  a = client_->read_holding_registers(2, 5, 1).value();  // address 4 is not in the table
  EXPECT_EQ(a.exception_code, 2);
  std::vector<FakeRequest> seen = device_->requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].function, 3);
  EXPECT_EQ(seen[2].address, 2);
  EXPECT_EQ(seen[2].count, 5);
  EXPECT_EQ(seen[2].unit_id, 1);
}

TEST_P(FakeDeviceTest, ClosedMidAnswer) {
  if (!stream()) {
    GTEST_SKIP() << "a serial line or UDP cannot be closed by the device";
  }
  fault_once(FakeFault::close_mid_answer);
  EXPECT_THROW(client_->read_holding_registers(0, 4, 1), ModbusConnectionError);
  EXPECT_FALSE(client_->connected());
  EXPECT_THROW(client_->read_holding_registers(0, 4, 1), ModbusConnectionError);
  EXPECT_EQ(read_ok(0, 1), (std::vector<std::uint16_t>{10}));
  EXPECT_EQ(device_->connects(), 2);
}

TEST_P(FakeDeviceTest, ClosedWhileIdle) {
  if (!stream()) {
    GTEST_SKIP() << "a serial line or UDP cannot be closed by the device";
  }
  EXPECT_EQ(read_ok(0, 1), (std::vector<std::uint16_t>{10}));  // the device has taken the connection
  device_->drop_connections();                                 // returns once the device has closed it
  EXPECT_THROW(client_->read_holding_registers(0, 1, 1), ModbusConnectionError);
  EXPECT_FALSE(client_->connected());
}

// The answer to a request is held back until the client has given up on it and then sent
// at once: it must not pass for the answer to the next request. Modbus TCP tells it by its
// transaction id; on RTU the next request to the same unit waits out the time in which the
// late answer may come (one more timeout, here 1 s, far more than the device needs to send
// once released).
TEST_P(FakeDeviceTest, LateAnswerIsNotTakenForTheNext) {
  client_->close();  // a pseudo-terminal is opened by one client at a time
  auto client = client_for(*device_, GetParam(), 1.0);
  ASSERT_TRUE(client->connect()) << client->last_error();
  std::promise<void> release;
  std::shared_future<void> held = release.get_future().share();
  auto used = std::make_shared<bool>(false);
  device_->set_rule([used, held](const FakeRequest&) -> std::optional<FakeReply> {
    if (std::exchange(*used, true)) return std::nullopt;
    return FakeReply::held(held);
  });
  EXPECT_THROW(client->read_holding_registers(0, 1, 1), ModbusIOError);
  release.set_value();  // the answer to register 0 (value 10) leaves now
  EXPECT_EQ(client->read_holding_registers(1, 1, 1)->registers, (std::vector<std::uint16_t>{11}));
  EXPECT_EQ(client->read_holding_registers(0, 2, 1)->registers, (std::vector<std::uint16_t>{10, 11}));
  EXPECT_EQ(device_->answers(), 3);
}

// A unit that stayed silent answers late, just in front of the next unit's answer (as in a
// unit scan): its frame is skipped, the next unit's answer taken.
TEST_P(FakeDeviceTest, LateAnswerOfAnotherUnitIsSkipped) {
  device_->set_holding(2, 0, {20, 21});
  auto silent = std::make_shared<FakeRequest>();
  device_->set_rule([silent](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.unit_id == 2) return FakeReply::after_late_answer_to(*silent);
    *silent = r;
    return FakeReply::with(FakeFault::silent);
  });
  EXPECT_THROW(client_->read_holding_registers(0, 1, 1), ModbusIOError);
  ModbusAnswer a = client_->read_holding_registers(0, 2, 2).value();
  EXPECT_EQ(a.unit_id, 2);
  EXPECT_EQ(a.registers, (std::vector<std::uint16_t>{20, 21}));
  EXPECT_EQ(device_->answers(), 2);  // the late answer went out in front
}

INSTANTIATE_TEST_SUITE_P(Transports, FakeDeviceTest,
                         ::testing::Values(FakeModbusDevice::Transport::tcp, FakeModbusDevice::Transport::rtu_tcp,
                                           FakeModbusDevice::Transport::rtu_serial,
                                           FakeModbusDevice::Transport::ascii_tcp,
                                           FakeModbusDevice::Transport::ascii_serial, FakeModbusDevice::Transport::udp),
                         transport_test_name);

// Modbus UDP: datagrams the network duplicated or delivered after the client gave up carry
// an earlier transaction id and are dropped; only the awaited datagram is an answer.
TEST(ModbusUdpTest, DuplicateAndLateDatagramsAreIgnored) {
  FakeModbusDevice device(FakeModbusDevice::Transport::udp);
  device.set_holding(1, 0, {10, 11, 12, 13});
  auto call = std::make_shared<int>(0);
  device.set_rule([call](const FakeRequest&) -> std::optional<FakeReply> {
    switch ((*call)++) {
      case 0: return FakeReply::with(FakeFault::duplicate);
      case 2: return FakeReply::late(0.3);  // after the client's 0.2 s
      default: return std::nullopt;
    }
  });
  auto client = client_for(device, FakeModbusDevice::Transport::udp, TIMEOUT_S);
  ASSERT_TRUE(client->connect());
  EXPECT_EQ(client->read_holding_registers(0, 1, 1)->registers, (std::vector<std::uint16_t>{10}));
  // The duplicate of register 0's answer is waiting or on its way: not this answer.
  EXPECT_EQ(client->read_holding_registers(1, 1, 1)->registers, (std::vector<std::uint16_t>{11}));
  EXPECT_THROW(client->read_holding_registers(2, 1, 1), ModbusIOError);
  EXPECT_TRUE(client->connected());  // nothing to reconnect
  // The device answers register 2 only now, in front of this answer.
  EXPECT_EQ(client->read_holding_registers(3, 1, 1)->registers, (std::vector<std::uint16_t>{13}));
  EXPECT_EQ(device.answers(), 5);
}

// No process on the port: the system's refusal ends the wait at once, as a missing answer.
TEST(ModbusUdpTest, ClosedPortIsAMissingAnswer) {
  int port = 0;
  {
    FakeModbusDevice gone(FakeModbusDevice::Transport::udp);
    port = gone.port();
  }
  auto client = make_tcp_client({"127.0.0.1", port, 2.0, Framing::udp});
  ASSERT_TRUE(client->connect());  // UDP opens without the device
  try {
    client->read_holding_registers(0, 1, 1);
    ADD_FAILURE() << "no error";
  } catch (const ModbusIOError& e) {
    EXPECT_TRUE(is_no_answer(e)) << e.what();
    EXPECT_NE(std::string(e.what()).find("ICMP"), std::string::npos) << e.what();
  }
}

TEST(ModbusClientTest, RefusedConnects) {
  FakeModbusDevice device;
  device.set_refuse_connects(true);
  auto client = make_tcp_client({"127.0.0.1", device.port(), TIMEOUT_S});
  EXPECT_FALSE(client->connect());
  EXPECT_FALSE(client->last_error().empty());
  EXPECT_FALSE(client->connected());
  EXPECT_THROW(client->read_holding_registers(0, 1, 1), ModbusConnectionError);
  device.set_refuse_connects(false);
  EXPECT_TRUE(client->connect());
  EXPECT_TRUE(client->last_error().empty());
}

TEST(ModbusClientTest, SerialPortThatDoesNotExist) {
  auto client = make_serial_client({"/dev/brisel-no-such-port", 9600, 8, Parity::none, 1, TIMEOUT_S});
  EXPECT_FALSE(client->connect());
  EXPECT_NE(client->last_error().find("/dev/brisel-no-such-port"), std::string::npos);
}

}  // namespace
}  // namespace brisel::modbus
