// The Modbus client against pymodbus, an independent implementation, in Modbus TCP, RTU
// over TCP and RTU on a pseudo-terminal.
#include "modbus/modbus_client.h"

#include <gtest/gtest.h>

#include "testing/peer_process.h"

namespace brisel::modbus {
namespace {

// Runs each test body once per Peer value against a pymodbus server process. SetUp starts the
// peer, builds the client that matches the parameter and connects it, so the bodies hold no
// transport code. The expected numbers encode where they come from: holding register n reads 1000
// + n on unit 1 and 2000 + n on unit 2, input register n reads 3000 + n on unit 1. An answer from
// the wrong table, unit or offset therefore shows up as a wrong value.
enum class Peer { tcp, rtu_tcp, serial };

std::string peer_name(const ::testing::TestParamInfo<Peer>& info) {
  const char* names[] = {"Tcp", "RtuOverTcp", "Serial"};
  // Indexed by the enumerator's value, so the names must stay in the order of Peer. GoogleTest
  // accepts only letters, digits and underscores in these suffixes.
  return names[static_cast<int>(info.param)];
}

class PymodbusPeerTest : public ::testing::TestWithParam<Peer> {
 protected:
  // The peer has to be up before the client is made, because where() supplies the serial device or
  // the TCP port.
  void SetUp() override {
    std::string script = brisel::testing::source_path("tests/peers/pymodbus_server.py");
    if (GetParam() == Peer::serial) {
      peer_ = std::make_unique<brisel::testing::PeerProcess>(script, std::vector<std::string>{"serial"});
      client_ = make_serial_client({peer_->where(), 19200, 8, Parity::none, 1, 1.0});
    } else {
      const char* mode = GetParam() == Peer::tcp ? "tcp" : "rtu_tcp";
      // Port 0: the peer listens on a free port and names it in its READY line.
      peer_ = std::make_unique<brisel::testing::PeerProcess>(script, std::vector<std::string>{mode, "0"});
      Framing framing = GetParam() == Peer::tcp ? Framing::tcp : Framing::rtu;
      client_ = make_tcp_client({"127.0.0.1", std::stoi(peer_->where()), 1.0, framing});
    }
    // A fatal failure here makes GoogleTest skip the test body, so the tests can use client_
    // without checking the connection.
    ASSERT_TRUE(client_->connect()) << client_->last_error();
  }

  // Declared before client_ and so destroyed after it: the client goes away while its peer still
  // exists.
  std::unique_ptr<brisel::testing::PeerProcess> peer_;
  std::unique_ptr<ModbusClient> client_;
};

// Cuts off the padding bits of the last byte. With fewer than n bits it returns what is there, so
// a short answer fails the comparison instead of running past the end.
std::vector<bool> first(const std::vector<bool>& bits, std::size_t n) {
  return std::vector<bool>(bits.begin(), bits.begin() + std::min(n, bits.size()));
}

TEST_P(PymodbusPeerTest, ReadsEveryKindOfPoint) {
  ModbusAnswer a = client_->read_holding_registers(0, 3, 1).value();
  EXPECT_FALSE(a.is_error);
  EXPECT_EQ(a.registers, (std::vector<std::uint16_t>{1000, 1001, 1002}));
  EXPECT_EQ(a.unit_id, 1);

  a = client_->read_holding_registers(97, 3, 2).value();
  EXPECT_EQ(a.registers, (std::vector<std::uint16_t>{2097, 2098, 2099}));
  EXPECT_EQ(a.unit_id, 2);

  // 125 - 5 - 25 is 95 registers, so the block from address 5 ends at 99.
  a = client_->read_input_registers(5, 125 - 5 - 25, 1).value();
  ASSERT_EQ(a.registers.size(), 95u);
  EXPECT_EQ(a.registers.front(), 3005);
  EXPECT_EQ(a.registers.back(), 3099);

  // Five coils travel in one whole byte, hence eight bits in the answer.
  a = client_->read_coils(0, 5, 1).value();
  EXPECT_EQ(a.bits.size(), 8u);
  EXPECT_EQ(first(a.bits, 5), (std::vector<bool>{true, false, false, true, false}));

  a = client_->read_discrete_inputs(1, 3, 2).value();
  EXPECT_EQ(first(a.bits, 3), (std::vector<bool>{false, true, false}));
  EXPECT_EQ(a.unit_id, 2);
}

TEST_P(PymodbusPeerTest, WritesAndReadsBack) {
  ModbusAnswer a = client_->write_register(10, 4242, 1).value();
  EXPECT_FALSE(a.is_error);
  EXPECT_EQ(a.address, 10);
  EXPECT_EQ(a.registers, (std::vector<std::uint16_t>{4242}));

  a = client_->write_registers(20, {1, 0xFFFF, 3}, 1).value();
  EXPECT_EQ(a.address, 20);
  EXPECT_EQ(a.count, 3);

  a = client_->write_coil(1, true, 1).value();
  EXPECT_EQ(a.bits, (std::vector<bool>{true}));

  EXPECT_EQ(client_->read_holding_registers(10, 1, 1)->registers, (std::vector<std::uint16_t>{4242}));
  EXPECT_EQ(client_->read_holding_registers(20, 3, 1)->registers, (std::vector<std::uint16_t>{1, 0xFFFF, 3}));
  EXPECT_EQ(first(client_->read_coils(0, 3, 1)->bits, 3), (std::vector<bool>{true, true, false}));
  // Register 20 was written on unit 1 only; unit 2 must still hold its initial value.
  EXPECT_EQ(client_->read_holding_registers(20, 1, 2)->registers, (std::vector<std::uint16_t>{2020}));
}

TEST_P(PymodbusPeerTest, ExceptionAnswers) {
  // Two registers from 99 reach address 100, which the peer refuses with code 2. The refusal
  // arrives as an answer with is_error set, so value() still succeeds.
  ModbusAnswer a = client_->read_holding_registers(99, 2, 1).value();
  EXPECT_TRUE(a.is_error);
  EXPECT_EQ(a.exception_code, 2);
  EXPECT_EQ(a.unit_id, 1);
  a = client_->write_register(100, 1, 2).value();
  EXPECT_TRUE(a.is_error);
  EXPECT_EQ(a.exception_code, 2);
  // The connection stays usable after an exception answer.
  EXPECT_EQ(client_->read_input_registers(0, 1, 1)->registers, (std::vector<std::uint16_t>{3000}));
}

INSTANTIATE_TEST_SUITE_P(Peers, PymodbusPeerTest, ::testing::Values(Peer::tcp, Peer::rtu_tcp, Peer::serial), peer_name);

}  // namespace
}  // namespace brisel::modbus
