/*
 * Checks the probe timeouts, the port list, the connection test and the serial probe by the exact
 * answers and German messages they return. Port lists come from lambdas passed as the lister,
 * while connection and probe tests talk to a FakeModbusDevice over TCP or a serial port. Each of
 * those tests has its own ConnectionPool, and several call the same pool repeatedly, so the order
 * of calls matters: later expectations depend on the connection or traffic record left by earlier
 * ones. Timing checks use lower bounds or generous timeouts where a slow machine could otherwise
 * upset them.
 */
#include "device/serial_tools.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "platform/serial_io.h"
#include "testing/device_test_util.h"
#include "testing/temp_dir.h"

namespace brisel::device {

using connection_pool::ConnectionPool;
using modbus::_client;
using testing::device_request;
using testing::error_of;

namespace {

// Covers the formula between its limits and both clamps. 19200 baud gives 100 + 2 × 11.46 = 122.9,
// truncated to 122; 38400 would give 111 and is raised to 120; 300 would give 1566 and is lowered
// to 1500.
TEST(SerialToolsTest, ProbeTimeoutFollowsTheBaudRate) {
  struct Case {
    long long baudrate;
    int timeout_ms;
  };
  // The first element names Case so that the list's type can be deduced; the bare braces after it
  // are converted to that type.
  for (Case c : {Case{1200, 466},
                 {2400, 283},
                 {4800, 191},
                 {9600, 145},
                 {14400, 130},
                 {19200, 122},
                 {38400, 120},
                 {57600, 120},
                 {115200, 120},
                 {300, 1500},
                 {0, 1500}}) {
    // The streamed baud rate tells which row failed, as all rows share this line.
    EXPECT_EQ(rtu_probe_timeout_ms(c.baudrate), c.timeout_ms) << c.baudrate;
  }
}

TEST(SerialToolsTest, PortsSortUsbFirstThenByNameAndNumber) {
  using platform::SerialPortInfo;
  // Deliberately out of order, with both naming styles in the USB and the non-USB group, so that
  // each sort key has to take effect.
  std::vector<SerialPortInfo> ports = {
      {"COM10", "USB-SERIAL CH340 (COM10)", "wch.cn", 0x1A86},
      {"COM1", "Kommunikationsanschluss (COM1)", "", std::nullopt},
      {"COM3", "n/a", "FTDI", 0x0403},
      {"/dev/ttyUSB10", " /dev/ttyUSB10 ", "", 0x1234},
      {"/dev/ttyUSB2", "  CP2102 USB to UART  ", "Silicon Labs", 0x10C4, "/dev/serial/by-id/usb-Silicon_Labs_CP2102"},
      {"/dev/ttyS0", "/dev/ttyS0", "", std::nullopt},
  };
  Json answer = list_serial_ports([&] { return std::optional(ports); });
  EXPECT_EQ(answer["available"], true);
  EXPECT_EQ(answer["hint"], nullptr);
  std::vector<std::string> order;
  for (const Json& port : answer["ports"]) order.push_back(port["device"]);
  // USB ports come first, and within each group "/dev/..." precedes "COM" because '/' sorts before
  // 'C'. The trailing numbers compare as numbers: ttyUSB2 stands before ttyUSB10, which plain text
  // order would reverse.
  EXPECT_EQ(order, (std::vector<std::string>{"/dev/ttyUSB2", "/dev/ttyUSB10", "COM3", "COM10", "/dev/ttyS0", "COM1"}));
  const Json& cp210x = answer["ports"][0];
  // Compares the whole record, so an added or renamed field in port_record fails here. The
  // description has lost its surrounding spaces.
  EXPECT_EQ(cp210x, (Json{{"device", "/dev/ttyUSB2"},
                          {"description", "CP2102 USB to UART"},
                          {"manufacturer", "Silicon Labs"},
                          {"chip", "Silicon Labs CP210x"},
                          {"usb", true},
                          {"stable_name", "/dev/serial/by-id/usb-Silicon_Labs_CP2102"}}));
  EXPECT_EQ(answer["ports"][1]["description"], "");  // equal to the port name
  EXPECT_EQ(answer["ports"][1]["chip"], "");         // unlisted vendor, still USB
  EXPECT_EQ(answer["ports"][1]["usb"], true);
  EXPECT_EQ(answer["ports"][2]["description"], "");  // "n/a"
  EXPECT_EQ(answer["ports"][3]["chip"], "WCH CH340/CH341");
  // The last entry is COM1, which has no vendor id.
  EXPECT_EQ(answer["ports"][5]["usb"], false);
}

#ifndef _WIN32
// The by-id links of Linux, found by the device they point to.
TEST(SerialToolsTest, StablePortNamesFollowTheLinks) {
  testing::TempDir dir;
  platform::PseudoTerminal first, second;
  std::filesystem::create_symlink(first.slave_path(), dir.path() / "usb-FTDI_FT232R_A50285BI-if00-port0");
  std::filesystem::create_symlink(second.slave_path(), dir.path() / "usb-1a86_USB_Serial-if00-port0");
  // A dangling link, as its target does not exist; it must be left out of the map instead of
  // causing an error.
  std::filesystem::create_symlink("/dev/brisel-gone", dir.path() / "usb-unplugged-if00-port0");
  std::map<std::string, std::string> names = platform::stable_port_names(dir.path().string());
  // Keyed by the device path, with the full path of the link as the value: the direction in which
  // a port looks up its stable name.
  EXPECT_EQ(names, (std::map<std::string, std::string>{
                       {first.slave_path(), (dir.path() / "usb-FTDI_FT232R_A50285BI-if00-port0").string()},
                       {second.slave_path(), (dir.path() / "usb-1a86_USB_Serial-if00-port0").string()}}));
  // A directory that does not exist gives an empty map and no exception.
  EXPECT_TRUE(platform::stable_port_names((dir.path() / "none").string()).empty());
}
#endif

// Both cases return an empty `ports` array, so `available` and the hint are what tell them apart.
// The messages are written out here, so changing a hint constant means changing this test too.
TEST(SerialToolsTest, EmptyListAndMissingSupportGiveHints) {
  Json none = list_serial_ports([] { return std::optional(std::vector<platform::SerialPortInfo>{}); });
  EXPECT_EQ(none["available"], true);
  EXPECT_EQ(none["ports"], Json::array());
  EXPECT_EQ(none["hint"],
            "Keine serielle Schnittstelle gefunden. USB-RS485-Adapter einstecken; erscheint er im "
            "Windows-Gerätemanager mit gelbem Warnzeichen, fehlt der Treiber (häufig CH340 oder CP210x).");
  Json unsupported = list_serial_ports([] { return std::optional<std::vector<platform::SerialPortInfo>>(); });
  EXPECT_EQ(unsupported["ok"], true);
  EXPECT_EQ(unsupported["available"], false);
  EXPECT_EQ(unsupported["ports"], Json::array());
  EXPECT_EQ(unsupported["hint"],
            "Die Komponente für serielle Schnittstellen fehlt. RTU über USB ist in dieser Installation nicht "
            "verfügbar.");
}

// Covers a plain number, a name without digits, which gets 0, and a leading zero, which is lost in
// the number: "02" becomes 2.
TEST(SerialToolsTest, PortSortKeySplitsTrailingNumber) {
  EXPECT_EQ(_port_sort_key("COM10"), (std::pair<std::string, long long>{"COM", 10}));
  EXPECT_EQ(_port_sort_key("/dev/ttyS"), (std::pair<std::string, long long>{"/dev/ttyS", 0}));
  EXPECT_EQ(_port_sort_key("/dev/ttyUSB02"), (std::pair<std::string, long long>{"/dev/ttyUSB", 2}));
}

// Uses the ports of the machine running the test, so nothing can be expected about their number or
// `available`; `ok` and an array hold in either branch.
TEST(SerialToolsTest, RealEnumeratorNeverFails) {
  Json answer = list_serial_ports();
  EXPECT_EQ(answer["ok"], true);
  EXPECT_TRUE(answer["ports"].is_array());
}

using testing::FakeModbusDevice;
using testing::FakeReply;
using testing::FakeRequest;

// The device counts a connection on its own thread once it has accepted it: wait for the
// expected count (up to 10 s), then a little longer for one that should not come.
int settled_connects(const FakeModbusDevice& device, int expected) {
  // A steady clock, so a change of the system time cannot stretch or cut the wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (device.connects() < expected && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Returns the real count even after the deadline, so a missing connection shows up as a mismatch
  // in the caller's EXPECT_EQ.
  return device.connects();
}

// One pool throughout, as the steps build on each other: the first call connects, the second
// reuses that connection and leaves the count at 1, and `fresh` raises it to 2.
TEST(SerialToolsTest, ConnectTestReusesTheConnectionUnlessFresh) {
  FakeModbusDevice device;
  ConnectionPool pool(_client);
  Json answer = connect_test(device_request(device), pool);
  EXPECT_EQ(answer["host"], "127.0.0.1");
  EXPECT_EQ(answer["port"], device.port());
  EXPECT_EQ(answer["transport"], "tcp");
  EXPECT_EQ(answer["label"], "127.0.0.1:" + std::to_string(device.port()) + " · Modbus TCP");
  EXPECT_TRUE(answer["latency_ms"].is_number());
  EXPECT_EQ(settled_connects(device, 1), 1);
  connect_test(device_request(device), pool);
  EXPECT_EQ(settled_connects(device, 1), 1);
  connect_test(device_request(device, {{"fresh", true}}), pool);
  EXPECT_EQ(settled_connects(device, 2), 2);
  // Three connection tests have run by now, and the device has seen no Modbus request.
  EXPECT_TRUE(device.requests().empty());
  device.set_refuse_connects(true);
  // `fresh` makes the pool connect anew, so that the refusal is met and not hidden by the
  // connection still open. The number 1 counts as true here.
  EXPECT_EQ(error_of([&] { connect_test(device_request(device, {{"fresh", 1}}), pool); }).first, 503);
}

TEST(SerialToolsTest, ConnectTestOnAPseudoTerminal) {
  FakeModbusDevice device(FakeModbusDevice::Transport::rtu_serial);
  ConnectionPool pool(_client);
  // The format is given in lower case and comes back in the label as 8E1. A serial target reports
  // its port name as the host and 0 as the port.
  Json answer = connect_test(device_request(device, {{"baudrate", 19200}, {"data_format", "8e1"}}, true), pool);
  EXPECT_EQ(answer["host"], device.serial_port());
  EXPECT_EQ(answer["port"], 0);
  EXPECT_EQ(answer["label"], device.serial_port() + " · RTU 19200 Baud 8E1");
}

// Units 2 to 4 cover the three outcomes: a value, silence and an exception. An exception counts as
// found, because it proves that a unit is there. The "tcp" in the connection must be overridden by
// the probe, or the serial port would not be used.
TEST(SerialToolsTest, RtuProbeFindsTheAnsweringUnits) {
  FakeModbusDevice device(FakeModbusDevice::Transport::rtu_serial);
  device.set_holding(2, 0, {7});
  device.add_unit(4);  // answers with exception 2: there, but no register 0
  ConnectionPool pool(_client);
  // The connection's own 2 s timeout, so that the answers never race the clock; the silent
  // unit 3 costs it once.
  Json request = {{"connection",
                   {{"serial_port", device.serial_port()},
                    {"baudrate", 9600},
                    {"timeout_ms", 2000},
                    {"wait_ms", 5},
                    {"transport", "tcp"}}},
                  {"start_id", 2},
                  {"end_id", 4},
                  {"auto_timeout", false}};
  Json answer = rtu_probe(request, pool);
  EXPECT_EQ(answer["timeout_ms"], 2000);
  EXPECT_EQ(answer["baudrate"], 9600);
  EXPECT_EQ(answer["data_format"], "8N1");
  EXPECT_EQ(answer["serial_port"], device.serial_port());
  EXPECT_EQ(answer["scanned"], 3);
  ASSERT_EQ(answer["found"].size(), 2u);
  EXPECT_EQ(answer["found"][0]["unit_id"], 2);
  EXPECT_EQ(answer["found"][0]["detail"], "Antwort · Rohwert 7");
  EXPECT_EQ(answer["found"][1]["unit_id"], 4);
  EXPECT_EQ(answer["found"][1]["status"], "exception");
  std::vector<FakeRequest> requests = device.requests();
  // One request for each unit, with no repeat for the silent unit 3.
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 1; i < requests.size(); ++i)
    EXPECT_GE(requests[i].at - requests[i - 1].at, 0.02) << i;  // wait_ms raised to 20

  // The timeout that follows the baud rate: by default, and when the connection has none.
  request["end_id"] = 2;
  request.erase("auto_timeout");
  // The connection still holds 2000, but with auto_timeout gone the default applies and replaces
  // it: 100 + 2 × 22.92 gives 145.
  EXPECT_EQ(rtu_probe(request, pool)["timeout_ms"], 145);
  request["auto_timeout"] = false;
  // With auto_timeout off and no timeout left to keep, the computed value is used again.
  request["connection"].erase("timeout_ms");
  EXPECT_EQ(rtu_probe(request, pool)["timeout_ms"], 145);
}

// The probe in Modbus ASCII: the answer says which framing answered; a 7-bit format is
// accepted for ASCII only, and RTU on an ASCII line hears nothing.
TEST(SerialToolsTest, AsciiProbe) {
  FakeModbusDevice device(FakeModbusDevice::Transport::ascii_serial);
  device.set_holding(1, 0, {42});
  ConnectionPool pool(_client);
  // The leading space and the capitals in " ASCII" check that the framing is trimmed and compared
  // without regard to case.
  Json request = {{"connection", {{"serial_port", device.serial_port()}, {"baudrate", 9600}}},
                  {"framing", " ASCII"},
                  {"start_id", 1},
                  {"end_id", 2}};
  Json answer = rtu_probe(request, pool);
  EXPECT_EQ(answer["framing"], "ascii");
  EXPECT_EQ(answer["transport"], "ascii_serial");
  // Twice the RTU share at the same baud rate: 100 + 2 × 45.83 = 191.67, truncated.
  EXPECT_EQ(answer["timeout_ms"], 191);
  ASSERT_EQ(answer["found"].size(), 1u);
  EXPECT_EQ(answer["found"][0]["detail"], "Antwort · Rohwert 42");
  request["framing"] = "rtu";
  // The same device and port as before, so the empty result comes from the framing alone.
  answer = rtu_probe(request, pool);
  EXPECT_EQ(answer["framing"], "rtu");
  EXPECT_EQ(answer["found"], Json::array());

  // Stays set for the loop below. The framing is checked before the target, so those requests fail
  // on the framing and not on 7E1.
  request["connection"]["data_format"] = "7E1";
  EXPECT_EQ(error_of([&] { rtu_probe(request, pool); }).second,
            "Datenformat 7E1 passt nur zu Modbus ASCII: RTU braucht 8 Datenbits. Für RTU z. B. 8E1 wählen.");
  // Null is refused like any other wrong value; only a request without `framing` gets the RTU
  // default.
  for (Json framing : {Json("binär"), Json(1), Json(nullptr)}) {
    request["framing"] = framing;
    EXPECT_EQ(error_of([&] { rtu_probe(request, pool); }),
              (std::pair<int, std::string>{400,
                                           "Unbekanntes Protokoll für die Suche. Erlaubt sind «rtu» (Modbus RTU) "
                                           "und «ascii» (Modbus ASCII)."}));
  }
  for (auto [baud, ms] : {std::pair{1200, 833}, {9600, 191}, {19200, 145}, {115200, 120}})
    EXPECT_EQ(ascii_probe_timeout_ms(baud), ms) << baud;
}

// A device that answers after 1.5 times the baud rate's timeout: the probe misses it but
// names it as late; with the timeout raised it is found.
TEST(SerialToolsTest, RtuProbeNamesLateUnitsAndFindsThemWithARaisedTimeout) {
  FakeModbusDevice device(FakeModbusDevice::Transport::rtu_serial);
  device.set_holding(17, 0, {42});
  device.set_rule([](const FakeRequest& r) -> std::optional<FakeReply> {
    // 1.5 × 122 ms is 183 ms: about 61 ms after the timeout for unit 17, while the probe still has
    // units 18 and 19 to ask and can record the answer as late.
    if (r.unit_id == 17) return FakeReply::late(1.5 * 0.122);
    return std::nullopt;
  });
  ConnectionPool pool(_client);
  Json request = {
      {"connection", {{"serial_port", device.serial_port()}, {"baudrate", 19200}}}, {"start_id", 16}, {"end_id", 19}};
  Json missed = rtu_probe(request, pool);
  EXPECT_EQ(missed["timeout_ms"], 122);
  EXPECT_EQ(missed["found"], Json::array());
  // Missing from `found` yet named here: this is what tells the user to raise the timeout.
  EXPECT_EQ(missed["late_units"], Json::array({17}));

  // Needed for the 300 below to count; otherwise the probe would put 122 back.
  request["auto_timeout"] = false;
  request["connection"]["timeout_ms"] = 300;
  Json found = rtu_probe(request, pool);
  ASSERT_EQ(found["found"].size(), 1u);
  EXPECT_EQ(found["found"][0]["unit_id"], 17);
  // The answer after 183 ms is now within the 300 ms. The late frame of the first search is in the
  // same port's record but lies before the mark taken at the start of this one.
  EXPECT_EQ(found["late_units"], Json::array());
}

// A combination the port refuses (1.5 stop bits: termios has none) fails with its own reason
// and starts no pause: the next combination of a search opens the port at once.
TEST(SerialToolsTest, RefusedSettingsFailWithTheirReasonAndNoPause) {
  FakeModbusDevice device(FakeModbusDevice::Transport::rtu_serial);
  device.set_holding(1, 0, {7});
  ConnectionPool pool(_client);
  // `start_id` defaults to 1, so with `end_id` 1 a single unit is asked.
  Json request = {{"connection", {{"serial_port", device.serial_port()}, {"data_format", "8N1.5"}}}, {"end_id", 1}};
  auto [status, message] = error_of([&] { rtu_probe(request, pool); });
  // 503 and not 400: the request itself is valid, and the refusal comes when the port is opened.
  EXPECT_EQ(status, 503);
  EXPECT_EQ(message, "Keine Verbindung über " + device.serial_port() + " · RTU 9600 Baud 8N1.5. Die Schnittstelle " +
                         device.serial_port() +
                         " lehnt diese Einstellungen ab (1,5 Stoppbits werden unter diesem System nicht unterstützt). "
                         "Der Adapter unterstützt diese Baudrate oder dieses Datenformat nicht – eine andere "
                         "Kombination wählen.");
  request["connection"]["data_format"] = "8N1";
  // Runs at once on the same pool, so a pause left by the refusal would make this call fail.
  EXPECT_EQ(rtu_probe(request, pool)["found"].size(), 1u);
}

// The search changes baud rate and format while the port keeps its one traffic record: each
// frame says what it went with.
TEST(SerialToolsTest, ProbeFramesCarryTheirSetting) {
  FakeModbusDevice device(FakeModbusDevice::Transport::rtu_serial);
  device.set_holding(1, 0, {7});
  ConnectionPool pool(_client);
  // Two searches on one pool and port that differ in baud rate and parity.
  for (auto [baud, format] : {std::pair{9600, "8N1"}, {19200, "8E1"}})
    rtu_probe({{"connection", {{"serial_port", device.serial_port()}, {"baudrate", baud}, {"data_format", format}}},
               {"end_id", 1}},
              pool);
  std::vector<std::string> settings;
  // The key holds the port name, 0 and the transport but neither baud rate nor format, which is
  // why both searches end up in one record. Reading since 0 returns it from the start.
  for (const modbus::TrafficFrame& frame : pool.traffic(device.serial_port() + ":0:rtu_serial")->since(0))
    settings.push_back(frame.setting);
  // Two frames for each search, the request and its answer, in the order they were recorded.
  EXPECT_EQ(settings, (std::vector<std::string>{"9600 8N1", "9600 8N1", "19200 8E1", "19200 8E1"}));
}

TEST(SerialToolsTest, RtuProbeValidation) {
  ConnectionPool pool(_client);
  // The ports named in this test need not exist: each request is refused before a port is opened.
  Json serial = {{"serial_port", "/dev/ttyUSB0"}};
  struct Case {
    Json request;
    const char* message;
  };
  for (const Case& c : {
           // The port stands outside `connection`, where the probe does not look, so it counts as
           // missing. Among the next cases, 300 baud passes the probe's own range and is refused
           // by the target check, while 230401 already fails the range. A pause of 3000 likewise
           // passes the probe, which tests only for a whole number, and fails at the target's
           // limit of 2000.
           Case{{{"serial_port", "/dev/ttyUSB0"}},
                "Bitte die serielle Schnittstelle (COM-Port des USB-RS485-Adapters) wählen."},
           {{{"connection", {{"serial_port", "COM3"}, {"baudrate", 300}}}},
            "Baudrate 300 wird nicht unterstützt. Üblich sind 9600, 19200 oder 38400."},
           {{{"connection", {{"serial_port", "COM3"}, {"baudrate", 230401}}}},
            "Baudrate muss zwischen 300 und 230400 liegen."},
           {{{"connection", {{"serial_port", "COM3"}, {"wait_ms", 3000}}}},
            "Pause zwischen Anfragen muss zwischen 0 und 2000 liegen."},
           {{{"connection", {{"serial_port", "COM3"}, {"wait_ms", "kurz"}}}},
            "Pause zwischen Anfragen muss eine ganze Zahl sein."},
           {{{"connection", serial}, {"start_id", 0}}, "Start-ID muss zwischen 1 und 247 liegen."},
           {{{"connection", serial}, {"start_id", 3}, {"end_id", 2}},
            "Die End-ID muss grösser oder gleich der Start-ID sein."},
       }) {
    // Compares status and message together, so the right text with a status other than 400 fails
    // as well; the dumped request identifies the case.
    EXPECT_EQ(error_of([&] { rtu_probe(c.request, pool); }), (std::pair<int, std::string>{400, c.message}))
        << c.request.dump();
  }
}

}  // namespace
}  // namespace brisel::device
