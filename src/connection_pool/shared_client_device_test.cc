// The adapter with the real client against the fake device over loopback sockets and a
// pseudo-terminal.
#include <gtest/gtest.h>

#include "connection_pool/shared_client.h"
#include "platform/serial_io.h"
#include "request/brisel_error.h"
#include "testing/fake_modbus.h"
#include "testing/manual_clock.h"
#include "testing/unprivileged_child.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace brisel::connection_pool {

using modbus::_client;
using modbus::_target;
using modbus::ModbusIOError;

namespace {

using testing::FakeModbusDevice;
using testing::FakeReply;
using testing::FakeRequest;

// Builds the target from JSON as a request would. The port is whatever the fake device listens on,
// and the 300 ms timeout keeps the tests with a silent device short.
Target network_target(const FakeModbusDevice& device, const char* transport = "tcp") {
  return _target(Json{{"host", "127.0.0.1"}, {"port", device.port()}, {"transport", transport}, {"timeout_ms", 300}});
}

// Returns the message so that callers can compare the whole text. If nothing is thrown, the
// placeholder makes that comparison fail readably; an exception of another type is not caught here
// and fails the test.
std::string failure_503(const std::function<void()>& run) {
  try {
    run();
  } catch (const BriselError& error) {
    EXPECT_EQ(error.status_code(), 503);
    return error.what();
  }
  return "(no failure)";
}

// Exception 2 at address 7, silence at address 9, the tables elsewhere.
void script(FakeModbusDevice& device) {
  // Registers 100 and 101 hold 230 and 231, so a read of one register at 100 gives {230} and a
  // read of two gives both.
  device.set_holding(1, 100, {230, 231});
  device.set_coils(1, 0, {true, false, true});
  device.set_rule([](const FakeRequest& r) -> std::optional<FakeReply> {
    FakeReply reply;
    if (r.address == 7) reply.exception_code = 2;
    if (r.address == 9) reply.fault = testing::FakeFault::silent;
    if (r.address == 7 || r.address == 9) return reply;
    return std::nullopt;
  });
}

// Device and pool are new for each transport, so the counters start at zero. Two sessions with
// three reads each give 6 requests, and the one refused read per session gives 2 errors, all over
// a single connect.
TEST(ClientAdapterDeviceTest, SessionsShareOneConnectionPerTransport) {
  for (const char* transport : {"tcp", "rtu_tcp"}) {
    FakeModbusDevice device(std::string(transport) == "tcp" ? FakeModbusDevice::Transport::tcp
                                                            : FakeModbusDevice::Transport::rtu_tcp);
    script(device);
    ConnectionPool pool(_client);
    Target target = network_target(device, transport);
    for (int session = 0; session < 2; ++session) {
      _shared(
          target, "Decoder",
          [](SharedClient& c) {
            std::optional<ModbusAnswer> answer = _call_read(c, 3, 100, 2, 1);
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->registers, (std::vector<std::uint16_t>{230, 231}));
            EXPECT_EQ(answer->unit_id, 1);
            std::optional<ModbusAnswer> coils = _call_read(c, 1, 0, 3, 1);
            ASSERT_TRUE(coils);
            // Modbus packs coils eight to a byte, so the answer can carry padding bits after the
            // three requested. Only the first three are compared.
            EXPECT_EQ(std::vector<bool>(coils->bits.begin(), coils->bits.begin() + 3),
                      (std::vector<bool>{true, false, true}));
            std::optional<ModbusAnswer> refused = _call_read(c, 3, 7, 1, 1);
            // A Modbus exception is an answer, not a throw: the device did reply, so the
            // connection stays open although the row counts an error.
            ASSERT_TRUE(refused && refused->is_error);
            EXPECT_EQ(refused->exception_code, 2);
          },
          false, pool);
    }
    EXPECT_EQ(device.connects(), 1) << transport;
    Json row = connection_status(pool)["connections"].at(0);
    EXPECT_EQ(row["open"], true);
    EXPECT_EQ(row["requests"], 6);
    EXPECT_EQ(row["errors"], 2);  // the two exception answers
    EXPECT_EQ(row["connection"], target.label());
  }
}

TEST(ClientAdapterDeviceTest, RefusedConnectIs503) {
  FakeModbusDevice device;
  device.set_refuse_connects(true);
  ConnectionPool pool(_client);
  Target target = network_target(device);
  EXPECT_EQ(failure_503([&] {
              // The work is empty, so the 503 can only come from the start of the session.
              _shared(
                  target, "Decoder", [](SharedClient&) {}, false, pool);
            }),
            "Keine TCP-Verbindung zu 127.0.0.1:" + std::to_string(device.port()) +
                " · Modbus TCP. Verbindung abgelehnt oder nicht erreichbar. Nimmt das Gerät keine weitere "
                "Sitzung an, laufen evtl. Home Assistant, Node-RED oder die Visu parallel – kurz stoppen und "
                "erneut versuchen.");
}

TEST(ClientAdapterDeviceTest, SilenceDropsTcpButKeepsTheSerialPort) {
  FakeModbusDevice tcp;
  script(tcp);
  FakeModbusDevice serial(FakeModbusDevice::Transport::rtu_serial);
  script(serial);
  ConnectionPool pool(_client);
  Target tcp_target = network_target(tcp);
  EXPECT_EQ(failure_503([&] {
              _shared(
                  tcp_target, "Decoder",
                  [](SharedClient& c) {
                    // EXPECT_THROW swallows the timeout, so the work goes on with a connection the
                    // pool has already dropped. It is the next read that throws
                    // ConnectionUnavailable, and this becomes the 503 text compared below.
                    EXPECT_THROW(_call_read(c, 3, 9, 1, 1), ModbusIOError);
                    _call_read(c, 3, 100, 1, 1);
                  },
                  false, pool);
            }),
            "Verbindung zu " + tcp_target.label() + " wurde getrennt.");
  Json row = connection_status(pool)["connections"].at(0);
  EXPECT_EQ(row["open"], false);
  // rfind with position 0 tests for a prefix. What follows the colon is the detail of the
  // particular failure and is left open.
  EXPECT_EQ(row["last_error"].get<std::string>().rfind("Verbindung unterbrochen oder keine Antwort: ", 0), 0u);

  Target serial_target =
      _target(Json{{"transport", "rtu_serial"}, {"serial_port", serial.serial_port()}, {"timeout_ms", 300}});
  _shared(
      serial_target, "Live-Monitor",
      [](SharedClient& c) {
        // The same silence on the serial line costs only this one request: the next read runs on
        // the port that is still open.
        EXPECT_THROW(_call_read(c, 3, 9, 1, 1), ModbusIOError);
        std::optional<ModbusAnswer> answer = _call_read(c, 3, 100, 2, 1);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->registers, (std::vector<std::uint16_t>{230, 231}));
      },
      false, pool);
  // The pool is shared with the TCP part above, whose closed connection keeps row 0; the serial
  // port is row 1. Its 2 requests are the silent read and the good one, and its 1 error is the
  // silence.
  row = connection_status(pool)["connections"].at(1);
  EXPECT_EQ(row["open"], true);
  EXPECT_EQ(row["errors"], 1);
  EXPECT_EQ(row["requests"], 2);
}

// UDP has no connection to lose: a lost datagram leaves the socket, as on a serial line; the
// row counts as open once the device has answered.
TEST(ClientAdapterDeviceTest, SilenceKeepsTheUdpSocket) {
  FakeModbusDevice udp(FakeModbusDevice::Transport::udp);
  script(udp);
  ConnectionPool pool(_client);
  Target target = network_target(udp, "udp");
  EXPECT_EQ(target.label(), "127.0.0.1:" + std::to_string(udp.port()) + " · Modbus UDP");
  // Opened, but nothing has answered yet: not shown as open.
  _shared(
      target, "Verbindung", [](SharedClient&) {}, false, pool);
  EXPECT_EQ(connection_status(pool)["connections"].at(0)["open"], false);
  _shared(
      target, "Decoder",
      [](SharedClient& c) {
        EXPECT_THROW(_call_read(c, 3, 9, 1, 1), ModbusIOError);
        // This read answers on the socket that has just timed out. That is why the row below shows
        // 0 reconnects, although two sessions and one lost reply have passed.
        EXPECT_EQ(_call_read(c, 3, 100, 2, 1)->registers, (std::vector<std::uint16_t>{230, 231}));
      },
      false, pool);
  Json row = connection_status(pool)["connections"].at(0);
  EXPECT_EQ(row["open"], true);
  EXPECT_EQ(row["reconnects"], 0);
  EXPECT_EQ(row["errors"], 1);
}

// RTU and ASCII on one serial port are one bus: one entry, reopened with the other framing
// (two clients on one port would lock each other out).
TEST(ClientAdapterDeviceTest, RtuAndAsciiShareTheSerialPort) {
  FakeModbusDevice ascii(FakeModbusDevice::Transport::ascii_serial);
  script(ascii);
  ConnectionPool pool(_client);
  Target rtu = _target(Json{{"transport", "rtu_serial"}, {"serial_port", ascii.serial_port()}, {"timeout_ms", 200}});
  Target line = _target(Json{{"transport", "ascii_serial"}, {"serial_port", ascii.serial_port()}, {"timeout_ms", 200}});
  // The device at this port speaks ASCII, so the RTU request gets no usable answer and ends in
  // ModbusIOError. The port itself opens and stays in the entry, which is what the second session
  // has to take over.
  _shared(
      rtu, "RTU-Suche", [](SharedClient& c) { EXPECT_THROW(_call_read(c, 3, 100, 1, 1), ModbusIOError); }, false, pool);
  _shared(
      line, "RTU-Suche",
      [](SharedClient& c) { EXPECT_EQ(_call_read(c, 3, 100, 1, 1)->registers, (std::vector<std::uint16_t>{230})); },
      false, pool);
  Json rows = connection_status(pool)["connections"];
  ASSERT_EQ(rows.size(), 1u);
  // The label follows the target used last. Baud rate and frame format come from the defaults of
  // `_target`, as the JSON names neither.
  EXPECT_EQ(rows[0]["connection"], ascii.serial_port() + " · ASCII 9600 Baud 8N1");
  // The change of framing is the one reconnect. A second entry for the same port would show as two
  // rows with 0 each.
  EXPECT_EQ(rows[0]["reconnects"], 1);
}

#ifndef _WIN32
// The port is opened exclusively, so another program gets "busy" while we hold it (root
// passes that check: the other program runs unprivileged). It comes free after the idle
// time at the page's next status request, and at once by "Trennen".
TEST(SharedClientDeviceTest, AnIdlePortIsReleasedByTheStatusAndByDisconnect) {
  platform::PseudoTerminal line;
  // Without access for everyone the child would fail on the permissions, and "belegt" would prove
  // nothing about the exclusive open.
  ASSERT_EQ(::chmod(line.slave_path().c_str(), 0666), 0);
  testing::ManualClock clock;
  ConnectionPool pool(_client, clock.clock());
  Json connection = {{"transport", "rtu_serial"}, {"serial_port", line.slave_path()}};
  Target target = _target(connection);
  // Empty work is enough here: starting the session opens the port, and the port remains open
  // after the session ends. No device needs to answer, so a bare pseudo-terminal will do.
  auto use_port = [&] {
    _shared(
        target, "Decoder", [](SharedClient&) {}, false, pool);
  };
  auto other_program_opens = [&] {
    // The open is tried in the child process, whose own SerialPort is gone when it returns, so the
    // probe does not occupy the port for the steps that follow.
    return testing::run_as_unprivileged_user([&] {
      platform::SerialPort other;
      return other.open(line.slave_path(), platform::SerialSettings{}).ok() ? std::string("frei") : "belegt";
    });
  };

  use_port();
  EXPECT_EQ(other_program_opens(), "belegt");
  // The pool takes its time from this clock, so the idle time passes without a real wait. The
  // status request has to come before the next probe, because it does the releasing.
  clock.set(61);
  connection_status(pool);
  EXPECT_EQ(other_program_opens(), "frei");

  // Uses the port again after the release, which shows that an idle close does not block a later
  // session. It also gives the disconnect below something to close, hence "closed": true.
  use_port();
  EXPECT_EQ(other_program_opens(), "belegt");
  // The connection object is nested under "connection" here, while `_target` above got it bare.
  // Both forms lead to the same target and so to the same pool entry.
  EXPECT_EQ(disconnect_device(Json{{"connection", connection}}, pool),
            (Json{{"ok", true}, {"connection", target.label()}, {"closed", true}}));
  EXPECT_EQ(other_program_opens(), "frei");
}
#endif

}  // namespace
}  // namespace brisel::connection_pool
