// The demo device on a loopback port: framing detected per connection, garbage and too many
// connections survived, and a stop that ends every connection.
#include "demo_device/demo_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "modbus/modbus_client.h"
#include "modbus/modbus_framing.h"
#include "platform/byte_stream.h"
#include "platform/tcp_socket.h"
#include "request/brisel_error.h"
#include "testing/manual_clock.h"
#include "util/clock.h"

namespace brisel::demo_device {
namespace {

using modbus::Bytes;

// Each row gives the bytes at the start of a connection's buffer, the framing already settled for
// it, and the expected scan. The same RTU read appears under three settled states with three
// results: a frame while the framing is unknown, need_more on a TCP connection, garbage on an
// ASCII one.
TEST(ScanFrame, TellsModbusTcpFromRtuAndWaitsForWholeFrames) {
  Bytes read = {0x03, 0x00, 0x00, 0x00, 0x0A};
  // Read as Modbus TCP, bytes 4 and 5 give a length of 10, so 6 + 10 = 16 bytes would be due and 8
  // are there. That is why this frame on a TCP connection yields need_more and not garbage.
  Bytes rtu = modbus::rtu_frame(1, read);  // 01 03 00 00 00 0A + CRC: bytes 2–3 look like TCP
  Bytes tcp = modbus::mbap_frame(7, 1, read);
  // For function 16 the frame length depends on the byte count inside it: 7 bytes up to and
  // including the count, 4 data bytes and 2 CRC bytes make 13.
  Bytes write = modbus::rtu_frame(1, {16, 0, 0, 0, 2, 4, 1, 2, 3, 4});
  Bytes bad_crc = rtu;
  bad_crc.back() ^= 0xFF;
  // The 17 bytes are the colon, 14 hex digits for unit, five request bytes and LRC, then CR and
  // LF. Without the LF the scan must wait, but 600 colons with no LF must be garbage, so that an
  // endless line is not waited for.
  Bytes ascii = modbus::ascii_frame(1, read);
  struct Case {
    const char* what;
    Bytes bytes;
    Framing known;
    FrameScan::Kind kind;
    std::size_t size;
    Framing framing;
  } cases[] = {
      {"rtu read", rtu, Framing::unknown, FrameScan::frame, 8, Framing::rtu},
      {"rtu half", Bytes(rtu.begin(), rtu.begin() + 5), Framing::unknown, FrameScan::need_more, 0, Framing::unknown},
      {"rtu write multiple", write, Framing::unknown, FrameScan::frame, 13, Framing::rtu},
      {"tcp read", tcp, Framing::unknown, FrameScan::frame, 12, Framing::tcp},
      {"tcp header only", Bytes(tcp.begin(), tcp.begin() + 7), Framing::tcp, FrameScan::need_more, 0, Framing::unknown},
      {"rtu frame on a tcp connection", rtu, Framing::tcp, FrameScan::need_more, 0, Framing::unknown},
      {"bad crc on an rtu connection", bad_crc, Framing::rtu, FrameScan::garbage, 0, Framing::unknown},
      {"tcp frame on an rtu connection", tcp, Framing::rtu, FrameScan::garbage, 0, Framing::unknown},
      {"ascii read", ascii, Framing::unknown, FrameScan::frame, 17, Framing::ascii},
      {"ascii without its LF", Bytes(ascii.begin(), ascii.end() - 1), Framing::ascii, FrameScan::need_more, 0,
       Framing::unknown},
      {"noise on an ascii connection", rtu, Framing::ascii, FrameScan::garbage, 0, Framing::unknown},
      {"ascii that never ends", Bytes(600, ':'), Framing::unknown, FrameScan::garbage, 0, Framing::unknown},
      {"text",
       {'H', 'E', 'L', 'L', 'O', ' ', 'W', 'O', 'R', 'L', 'D'},
       Framing::unknown,
       FrameScan::garbage,
       0,
       Framing::unknown},
      {"tcp with protocol 1",
       {0, 1, 0, 1, 0, 6, 1, 3, 0, 0, 0, 1},
       Framing::tcp,
       FrameScan::garbage,
       0,
       Framing::unknown},
  };
  for (const Case& c : cases) {
    FrameScan scan = scan_frame(c.bytes.data(), c.bytes.size(), c.known);
    EXPECT_EQ(scan.kind, c.kind) << c.what;
    // Size and framing are compared on frame rows alone; the 0 and unknown in the other rows are
    // fillers, not expectations.
    if (c.kind == FrameScan::frame) {
      EXPECT_EQ(scan.size, c.size) << c.what;
      EXPECT_EQ(scan.framing, c.framing) << c.what;
    }
  }
}

class DemoServerTest : public ::testing::Test {
 protected:
  // A failed connect is recorded but does not end the test, because a fatal assertion cannot be
  // used in a function that returns a value. The client comes back either way, and the caller's
  // own checks then fail.
  std::unique_ptr<modbus::ModbusClient> client(modbus::Framing framing, double timeout_s = 2.0) {
    auto c = modbus::make_tcp_client({"127.0.0.1", server.port(), timeout_s, framing});
    EXPECT_TRUE(c->connect()) << c->last_error();
    return c;
  }
  // A raw connection: sends `bytes` and returns what arrives within `timeout_s`; `closed`
  // tells whether the server closed the connection.
  Bytes exchange(platform::TcpSocket& socket, const Bytes& bytes, double timeout_s, bool* closed = nullptr) {
    // With empty `bytes` what remains is the waiting, which the idle test uses to watch for a
    // close.
    socket.send_all(bytes.data(), bytes.size(), 1.0);
    Bytes got;
    std::uint8_t chunk[300];
    double deadline = monotonic_seconds() + timeout_s;
    // Data does not end the loop, so a call on a connection that stays open lasts the whole
    // `timeout_s`. The short receive of 0.05 s lets the deadline be looked at again and again.
    while (monotonic_seconds() < deadline) {
      auto r = socket.receive(chunk, sizeof chunk, 0.05);
      if (r.status == platform::ReadResult::closed) {
        // The flag is set to true here but not reset anywhere, so callers must start it at false.
        if (closed) *closed = true;
        break;
      }
      got.insert(got.end(), chunk, chunk + r.size);
    }
    return got;
  }
  platform::TcpSocket raw() {
    platform::TcpSocket s;
    EXPECT_EQ(s.connect("127.0.0.1", server.port(), 1.0), "");
    return s;
  }

  // Declared before the server and therefore destroyed after it: the server's threads are joined
  // while the clock behind its map still exists.
  testing::ManualClock clock;
  DemoServer server{std::make_shared<DemoMap>(clock.clock(), nullptr)};
};

TEST_F(DemoServerTest, ServesEveryNetworkFramingWithOurClient) {
  // All four framings write to the same register of one map. The value goes 8, 9, 10, 11, so a
  // read-back cannot pass on what the framing before it left there.
  std::uint16_t written = 7;
  for (auto framing : {modbus::Framing::tcp, modbus::Framing::rtu, modbus::Framing::ascii, modbus::Framing::udp}) {
    ++written;
    auto c = client(framing);
    auto answer = c->read_holding_registers(meter::FREQUENCY, 2, METER_UNIT);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->is_error);
    EXPECT_EQ(answer->registers.size(), 2u);
    // A refused address is still an answer: the exception code arrives inside it, here 2 for an
    // illegal data address.
    answer = c->read_holding_registers(50, 1, METER_UNIT);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->exception_code, 2);
    answer = c->write_register(meter::SETTINGS + 3, written, METER_UNIT);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->is_error);
    EXPECT_EQ(c->read_holding_registers(meter::SETTINGS + 3, 1, METER_UNIT)->registers,
              (std::vector<std::uint16_t>{written}));
    answer = c->read_coils(0, 4, METER_UNIT);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bits[1], true);
  }
}

TEST_F(DemoServerTest, UnknownUnitStaysSilentAndTheConnectionGoesOn) {
  auto c = client(modbus::Framing::tcp, 0.3);
  std::optional<modbus::ModbusAnswer> answer;
  // Silence may reach the caller as an exception or as an empty answer, and both are accepted.
  // What fails the test is a regular answer from unit 9. The client's 0.3 s timeout keeps the wait
  // short.
  try {
    answer = c->read_holding_registers(0, 1, 9);
  } catch (const modbus::ModbusError&) {
  }
  EXPECT_FALSE(answer && !answer->is_error);
  auto again = client(modbus::Framing::tcp);
  EXPECT_TRUE(again->read_holding_registers(0, 2, METER_UNIT));
}

TEST_F(DemoServerTest, GarbageClosesATcpConnectionButNotTheServer) {
  auto socket = raw();
  bool closed = false;
  // No framing is settled yet, and the bytes fit none: there is no colon in front, and bytes 2 and
  // 3 are AB AB where Modbus TCP needs protocol id 0.
  exchange(socket, Bytes(300, 0xAB), 2.0, &closed);
  EXPECT_TRUE(closed);
  // An RTU connection throws away a frame with a bad CRC and answers the next one.
  auto rtu_socket = raw();
  // The reply to a one-register read has 7 bytes: unit, function, byte count, two data bytes and
  // two CRC bytes. The first good exchange also settles the connection as RTU, so the bad frame
  // after it is judged by that framing.
  Bytes good = modbus::rtu_frame(1, {3, 0, 200, 0, 1});
  Bytes bad = good;
  bad.back() ^= 0x55;
  EXPECT_EQ(exchange(rtu_socket, good, 0.5).size(), 7u);
  EXPECT_TRUE(exchange(rtu_socket, bad, 0.3).empty());
  EXPECT_EQ(exchange(rtu_socket, good, 0.5).size(), 7u);
  auto c = client(modbus::Framing::tcp);
  EXPECT_TRUE(c->read_holding_registers(0, 2, METER_UNIT));
}

TEST_F(DemoServerTest, RefusesConnectionsBeyondTheLimitAndStopEndsThemAll) {
  std::vector<std::unique_ptr<modbus::ModbusClient>> clients;
  for (int i = 0; i < MAX_CONNECTIONS; ++i) {
    clients.push_back(client(modbus::Framing::tcp));
    // The answered read proves that the server has accepted this connection and counts it before
    // the next one is opened.
    ASSERT_TRUE(clients.back()->read_holding_registers(200, 1, METER_UNIT));
  }
  auto extra = raw();
  bool closed = false;
  // The connect itself still succeeds for the connection over the limit; the refusal shows as a
  // close afterwards, so it has to be looked for by reading.
  exchange(extra, modbus::mbap_frame(1, 1, {3, 0, 200, 0, 1}), 2.0, &closed);
  EXPECT_TRUE(closed);
  clients.pop_back();  // a freed place is taken again
  // The server notices the closed client on its own thread, some time after pop_back returns, so
  // the count is polled for up to 5 s.
  double deadline = monotonic_seconds() + 5;
  while (server.connections() >= MAX_CONNECTIONS && monotonic_seconds() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_LT(server.connections(), MAX_CONNECTIONS);
  EXPECT_TRUE(client(modbus::Framing::rtu)->read_holding_registers(200, 1, METER_UNIT));

  server.stop();
  EXPECT_EQ(server.connections(), 0);
  // Both an exception and an empty answer count as a dead connection. Even a Modbus exception
  // answer would fail here, as it would mean that a thread still serves.
  std::optional<modbus::ModbusAnswer> after;
  try {
    after = clients.front()->read_holding_registers(200, 1, METER_UNIT);
  } catch (const std::exception&) {
  }
  EXPECT_FALSE(after);
}

// Idle connections in every place give way after the idle time, and the device serves again.
TEST_F(DemoServerTest, IdleConnectionsAreClosedAndFreeTheirPlaces) {
  DemoServer quick(std::make_shared<DemoMap>(clock.clock(), nullptr), 0, 0.3);
  std::vector<platform::TcpSocket> idle(MAX_CONNECTIONS);
  Bytes request = modbus::mbap_frame(1, METER_UNIT, {3, 0, 200, 0, 1});
  for (auto& socket : idle) {  // each one served once before the next one connects
    ASSERT_EQ(socket.connect("127.0.0.1", quick.port(), 2.0), "");
    socket.send_all(request.data(), request.size(), 1.0);
    std::uint8_t reply[64];
    // Waiting for the reply makes sure that this place was taken. Early sockets may pass their 0.3
    // s while later ones still connect, which does no harm, since each is read here just for its
    // own reply.
    ASSERT_EQ(socket.receive(reply, sizeof reply, 2.0).status, platform::ReadResult::data);
  }
  for (auto& socket : idle) {
    bool closed = false;
    exchange(socket, {}, 10.0, &closed);
    EXPECT_TRUE(closed);
  }
  // Built by hand because the fixture's client() connects to `server`, not to `quick`.
  auto c = modbus::make_tcp_client({"127.0.0.1", quick.port(), 2.0, modbus::Framing::tcp});
  ASSERT_TRUE(c->connect()) << c->last_error();
  EXPECT_TRUE(c->read_holding_registers(200, 1, METER_UNIT));
}

TEST(DemoService, StartsOnTheFixedPortAndReportsItsConnection) {
  int port = 0;
  {
    // The inner scope destroys the listener and so gives the port back before the service binds
    // it.
    platform::TcpListener probe;  // a port that is free right now
    port = probe.port();
  }
  DemoService service([port](const std::string& name) -> std::optional<std::string> {
    if (name == DEMO_PORT_ENV) return std::to_string(port);
    return std::nullopt;
  });
  EXPECT_FALSE(service.status()["running"]);
  EXPECT_TRUE(service.status()["connection"].is_null());
  service.start();
  service.start();  // already running: nothing changes
  Json status = service.status();
  EXPECT_TRUE(status["running"]);
  EXPECT_EQ(status["connection"], (Json{{"transport", "tcp"}, {"host", "127.0.0.1"}, {"port", port}}));
  EXPECT_EQ(status["unit_ids"], (Json{1, 2}));
  // This service asks for the port the first one holds. The failed start must leave it usable:
  // once the first has stopped, the same object starts on that port.
  DemoService second([port](const std::string&) -> std::optional<std::string> { return std::to_string(port); });
  try {
    second.start();
    FAIL() << "port taken";
  } catch (const BriselError& e) {
    EXPECT_EQ(e.status_code(), 503);
  }
  service.stop();
  EXPECT_FALSE(service.status()["running"]);
  second.start();
  EXPECT_TRUE(second.status()["running"]);
}

}  // namespace
}  // namespace brisel::demo_device
