/*
 * Feeds JSON requests through the target validation and compares whole Target values or exact
 * German error messages. The tables cover accepted requests, the order in which checks fail, the
 * environment override, the edges and spans of the private ranges, the RS485 settings and serial
 * port names. Most lookups of the environment are replaced by a function that returns nothing, so
 * a setting on the test machine doesn't change those results.
 */
#include "modbus/target.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "request/brisel_error.h"
#include "testing/error_of.h"

namespace brisel::modbus {
namespace {

// Hands over "(no failure)" as the fallback text, which equals none of the expected messages.
std::string failure_400(const std::function<void()>& run) { return testing::message_of_400(run, "(no failure)"); }

// Only literal addresses and "localhost": nothing here needs a name server.
std::optional<std::string> no_env(const std::string&) { return std::nullopt; }

// The expected timeouts can be compared exactly: 800 / 1000.0 is correctly rounded and gives the
// same double as the literal 0.8.
TEST(TargetTest, ValidConnectionObjects) {
  struct Case {
    const char* request;
    Target expected;
    // An empty label means that the row checks the Target only.
    const char* label;
  };
  const Case cases[] = {
      {R"({"host": "192.168.1.10"})",
       {"192.168.1.10", 502, 0.8, Transport::tcp, 0, 0, ""},
       "192.168.1.10:502 · Modbus TCP"},
      {R"({"connection": {"host": " 10.0.0.5 ", "transport": "  RTU_TCP ", "port": "4001", "timeout_ms": 1500.7,
           "wait_ms": "20"}, "host": "8.8.8.8"})",
       {"10.0.0.5", 4001, 1.5, Transport::rtu_tcp, 20, 0, ""},
       "10.0.0.5:4001 · RTU über TCP"},
      {R"({"host": "localhost", "wait_ms": null})", {"127.0.0.1", 502, 0.8, Transport::tcp, 0, 0, ""}, ""},
      {R"({"host": "169.254.10.20", "wait_ms": false, "timeout_ms": 50})",
       {"169.254.10.20", 502, 0.05, Transport::tcp, 0, 0, ""},
       ""},
      {R"({"host": "192.0.0.8", "wait_ms": "", "port": 65535})",
       {"192.0.0.8", 65535, 0.8, Transport::tcp, 0, 0, ""},
       ""},
      {R"({"host": "10.255.255.255", "wait_ms": 2000})", {"10.255.255.255", 502, 0.8, Transport::tcp, 2000, 0, ""}, ""},
      {R"({"transport": "rtu_serial", "serial_port": " com3 ", "baudrate": "19200", "data_format": " 8e1",
           "host": "8.8.8.8", "port": "x"})",
       {"COM3", 0, 0.8, Transport::rtu_serial, 0, 19200, "8E1"},
       "COM3 · RTU 19200 Baud 8E1"},
      {R"({"transport": "rtu_serial", "serial_port": "/dev/ttyUSB0", "timeout_ms": 1000})",
       {"/dev/ttyUSB0", 0, 1.0, Transport::rtu_serial, 0, 9600, "8N1"},
       "/dev/ttyUSB0 · RTU 9600 Baud 8N1"},
      {R"({"transport": "rtu_serial", "serial_port": "/DEV/Serial-by_id/x.1", "data_format": "8n2"})",
       {"/DEV/Serial-by_id/x.1", 0, 0.8, Transport::rtu_serial, 0, 9600, "8N2"},
       ""},  // sharing the device, and the echo (serial only)
      {R"({"host": "10.0.0.1", "close_after_request": 1, "keep_idle_s": "5", "echo": true})",
       {"10.0.0.1", 502, 0.8, Transport::tcp, 0, 0, "", {}, true, 5},
       ""},
      {R"({"host": "10.0.0.1", "close_after_request": "", "keep_idle_s": null})",
       {"10.0.0.1", 502, 0.8, Transport::tcp, 0, 0, "", {}, false, 60},
       ""},
      {R"({"transport": "rtu_serial", "serial_port": "COM4", "echo": true, "keep_idle_s": 0})",
       {"COM4", 0, 0.8, Transport::rtu_serial, 0, 9600, "8N1", modbus::SerialLine{0, 0, 0, 0, true}, false, 0},
       "COM4 · RTU 9600 Baud 8N1"},
      {R"({"transport": " ASCII_serial", "serial_port": "com4", "data_format": "7e1", "host": "10.0.0.1"})",
       {"COM4", 0, 0.8, Transport::ascii_serial, 0, 9600, "7E1"},
       "COM4 · ASCII 9600 Baud 7E1"},
      {R"({"transport": "ascii_serial", "serial_port": "/dev/ttyS0", "baudrate": 19200})",
       {"/dev/ttyS0", 0, 0.8, Transport::ascii_serial, 0, 19200, "8N1"},
       "/dev/ttyS0 · ASCII 19200 Baud 8N1"},
      {R"({"transport": "ascii_tcp", "host": "10.0.0.5", "port": 4001, "data_format": "bogus"})",
       {"10.0.0.5", 4001, 0.8, Transport::ascii_tcp, 0, 0, ""},
       "10.0.0.5:4001 · ASCII über TCP"},
      {R"({"transport": "UDP", "host": "192.168.1.20", "wait_ms": 50})",
       {"192.168.1.20", 502, 0.8, Transport::udp, 50, 0, ""},
       "192.168.1.20:502 · Modbus UDP"},
  };
  for (const Case& c : cases) {
    Target target = _target(Json::parse(c.request), no_env);
    EXPECT_EQ(target, c.expected) << c.request;
    if (*c.label) {
      EXPECT_EQ(target.label(), c.label);
    }
  }
}

// Many requests here break two rules at once, and the expected message shows which check comes
// first. Reordering the checks in _target or _serial_target therefore fails this test even if each
// check still works.
TEST(TargetTest, FirstFailingCheckDecides) {
  const std::string public_net = "Aus Sicherheitsgründen sind nur lokale oder private Zielnetze erlaubt.";
  const std::string unknown =
      "Unbekannte Übertragungsart. Erlaubt sind Modbus TCP, RTU über TCP, RTU über USB, Modbus ASCII, ASCII über TCP "
      "und Modbus UDP.";
  const std::string no_host = "IP-Adresse oder Hostname fehlt.";
  const std::string bad_port = "Ungültige serielle Schnittstelle. Erwartet z. B. COM3.";
  const std::string no_port = "Bitte die serielle Schnittstelle (COM-Port des USB-RS485-Adapters) wählen.";
  const std::string bad_format =
      "Unbekanntes Datenformat. Erlaubt sind 8N1, 8E1, 8O1, 8N2 und für Modbus ASCII auch 7E1, 7O1, 7N2.";
  const std::string seven_bits_rtu =
      "Datenformat 7E1 passt nur zu Modbus ASCII: RTU braucht 8 Datenbits. Für RTU z. B. 8E1 wählen.";
  // Ends in a comma, so a row adds the opening brace before it and must put at least one more key
  // after it.
  const std::string serial = R"("transport": "rtu_serial", )";
  struct Case {
    std::string request;
    std::string message;
  };
  // The "rtu_udp" rows fix the order timeout, pause, transport; the rows with port 0 show that the
  // host is checked before the port. A timeout of null or "800.0" is refused as not whole,
  // although a JSON number with a fraction is accepted. For baud rates, 300 is inside the range
  // but not in the list, whereas 230401 is outside the range, so their messages differ.
  const Case cases[] = {
      {R"({"host": "10.0.0.1", "timeout_ms": 49})", "Timeout muss zwischen 50 und 10000 liegen."},
      {R"({"host": "10.0.0.1", "timeout_ms": null})", "Timeout muss eine ganze Zahl sein."},
      {R"({"host": "10.0.0.1", "timeout_ms": "800.0"})", "Timeout muss eine ganze Zahl sein."},
      {R"({"transport": "rtu_udp", "timeout_ms": 49})", "Timeout muss zwischen 50 und 10000 liegen."},
      {R"({"transport": "rtu_udp", "wait_ms": 2001})", "Pause zwischen Anfragen muss zwischen 0 und 2000 liegen."},
      {R"({"transport": "rtu_udp", "wait_ms": [1]})", "Pause zwischen Anfragen muss eine ganze Zahl sein."},
      {R"({"transport": "rtu_udp"})", unknown},
      {R"({"transport": "ascii"})", unknown},
      {R"({"transport": "udp"})", no_host},
      {R"({"transport": "ascii_tcp", "host": "8.8.8.8"})", public_net},
      {R"({"transport": "ascii_serial"})", no_port},
      {R"({"transport": null, "host": "10.0.0.1"})", unknown},
      {R"({})", no_host},
      {R"({"connection": {}, "host": "10.0.0.1"})", no_host},
      {R"({"host": "   "})", no_host},
      {R"({"host": false})", no_host},
      {R"({"host": 0})", no_host},
      {R"({"host": null, "port": 0})", no_host},
      {R"({"host": "::1"})", "Host konnte nicht aufgelöst werden."},
      {R"({"host": "100.64.0.1"})", public_net},
      {R"({"host": "8.8.8.8", "port": 0})", public_net},
      {R"({"host": "224.0.0.1"})", public_net},
      {R"({"host": "192.0.0.9"})", public_net},
      {R"({"host": "192.0.0.10"})", public_net},
      {R"({"host": "172.32.0.1"})", public_net},
      {R"({"host": "0.0.0.0"})", public_net},
      {R"({"host": "240.0.0.1"})", public_net},
      {R"({"host": "255.255.255.255"})", public_net},
      {R"({"host": "10.0.0.1", "port": 0})", "Port muss zwischen 1 und 65535 liegen."},
      {R"({"host": "10.0.0.1", "port": null})", "Port muss eine ganze Zahl sein."},
      {"{" + serial + R"("host": "10.0.0.1"})", no_port},
      {"{" + serial + R"("serial_port": null})", no_port},
      {"{" + serial + R"("serial_port": " "})", no_port},
      {"{" + serial + R"("serial_port": "ttyUSB0"})", bad_port},
      {"{" + serial + R"("serial_port": "COM1234"})", bad_port},
      {"{" + serial + R"("serial_port": "/dev/tty USB0"})", bad_port},
      {"{" + serial + R"("serial_port": "/dev/)" + std::string(61, 'a') + R"("})", bad_port},
      {"{" + serial + R"("serial_port": "COM3", "baudrate": 300})",
       "Baudrate 300 wird nicht unterstützt. Üblich sind 9600, 19200 oder 38400."},
      {"{" + serial + R"("serial_port": "COM3", "baudrate": 230401})", "Baudrate muss zwischen 300 und 230400 liegen."},
      {"{" + serial + R"("serial_port": "COM3", "baudrate": null})", "Baudrate muss eine ganze Zahl sein."},
      {"{" + serial + R"("serial_port": "COM3", "data_format": "7E1"})", seven_bits_rtu},
      {"{" + serial + R"("serial_port": "COM3", "data_format": "7E2"})", bad_format},
      {R"({"transport": "ascii_serial", "serial_port": "COM3", "data_format": "7N1"})", bad_format},
      {"{" + serial + R"("serial_port": "COM3", "data_format": null})", bad_format},
      {R"({"host": "10.0.0.1", "keep_idle_s": 3601})", "Verbindung offen halten muss zwischen 0 und 3600 liegen."},
      {R"({"host": "10.0.0.1", "keep_idle_s": "lang"})", "Verbindung offen halten muss eine ganze Zahl sein."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(failure_400([&] { _target(Json::parse(c.request), no_env); }), c.message) << c.request;

  // Sixty characters after "/dev/" are the most an ordinary device name may have, giving 65 in
  // all; the table above refuses 61. The environment isn't replaced here, which is harmless
  // because the serial path doesn't read it.
  Target longest = _target(Json::parse("{" + serial + R"("serial_port": "/dev/)" + std::string(60, 'a') + R"("})"));
  EXPECT_EQ(longest.host.size(), 65u);
  // Null counts as a present "connection", so the valid outer host isn't used. The exception is
  // std::invalid_argument and not a 400, so failure_400 doesn't fit here.
  EXPECT_THROW(_target(Json::parse(R"({"connection": null, "host": "10.0.0.1"})")), std::invalid_argument);
}

TEST(TargetTest, AllowPublicLiftsTheRangeRule) {
  // Builds a lookup that knows this one variable. The inner lambda captures the text by value,
  // since the parameter it came from is gone by the time the lookup is called.
  auto allow = [](const std::string& value) {
    return [value](const std::string& name) -> std::optional<std::string> {
      if (name == "DVMODBUS_ALLOW_PUBLIC") return value;
      return std::nullopt;
    };
  };
  EXPECT_EQ(_resolve_private_host("100.64.0.1", allow("1")), "100.64.0.1");
  EXPECT_EQ(_resolve_private_host(" 8.8.8.8 ", allow("1")), "8.8.8.8");
  // "true" isn't the exact text "1", so the range rule still applies.
  EXPECT_EQ(failure_400([&] { _resolve_private_host("100.64.0.1", allow("true")); }),
            "Aus Sicherheitsgründen sind nur lokale oder private Zielnetze erlaubt.");
  // The override lifts only the range rule: a host that gives no IPv4 address still fails.
  EXPECT_EQ(failure_400([&] { _resolve_private_host("::1", allow("1")); }), "Host konnte nicht aufgelöst werden.");
}

TEST(TargetTest, PrivateRangeEdges) {
  struct Case {
    std::uint32_t address;
    bool is_private;
  };
  auto ip = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
  };
  const Case cases[] = {
      {ip(0, 255, 255, 255), false},   {ip(1, 0, 0, 0), false},         {ip(172, 15, 255, 255), false},
      {ip(172, 31, 255, 255), true},   {ip(192, 0, 0, 255), true},      {ip(192, 0, 1, 0), false},
      {ip(198, 17, 255, 255), false},  {ip(198, 19, 255, 255), true},   {ip(198, 20, 0, 0), false},
      {ip(100, 127, 0, 1), false},     {ip(239, 255, 255, 255), false}, {ip(240, 0, 0, 0), false},
      {ip(255, 255, 255, 254), false}, {ip(255, 255, 255, 255), false}, {ip(203, 0, 113, 7), true},
      {ip(192, 88, 99, 1), false},     {ip(0, 0, 0, 0), false},         {ip(192, 0, 0, 10), false},
  };
  // Hexadecimal output makes the octets of a failing address readable, two digits each: ac0fffff
  // is 172.15.255.255.
  for (const Case& c : cases) EXPECT_EQ(_is_private_ipv4(c.address), c.is_private) << std::hex << c.address;
}

// Whole address spans: every address in the rule, public exceptions inside included.
TEST(TargetTest, PrivateRangeSpans) {
  auto ip = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return a << 24 | b << 16 | c << 8 | d;
  };
  struct Case {
    std::uint32_t first, last;
    bool is_private;
  };
  const Case cases[] = {
      {ip(192, 0, 0, 1), ip(192, 0, 0, 254), false},  // holds 192.0.0.9 and 192.0.0.10
      {ip(192, 0, 0, 1), ip(192, 0, 0, 8), true},
      {ip(192, 0, 0, 10), ip(192, 0, 0, 11), false},
      {ip(192, 0, 0, 11), ip(192, 0, 0, 254), true},
      {ip(0, 0, 0, 1), ip(0, 0, 0, 254), false},
      {ip(240, 0, 0, 1), ip(240, 0, 0, 254), false},
      {ip(255, 255, 255, 255), ip(255, 255, 255, 255), false},
      {ip(10, 0, 0, 0), ip(10, 255, 255, 255), true},
      {ip(10, 255, 255, 255), ip(11, 0, 0, 0), false},
      {ip(172, 16, 0, 0), ip(172, 32, 0, 0), false},
      {ip(192, 168, 255, 0), ip(192, 169, 0, 255), false},
      {ip(198, 18, 0, 0), ip(198, 19, 255, 255), true},
      {ip(192, 0, 0, 0), ip(192, 0, 2, 255), false},  // 192.0.1.0/24 between is public
      {0, 0xFFFFFFFF, false},
      {ip(127, 0, 0, 1), ip(127, 255, 255, 254), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_is_private_ipv4_range(c.first, c.last), c.is_private) << std::hex << c.first << "-" << c.last;
}

// A timeout given as a very long digit string gets the range message.
TEST(TargetTest, VeryLongTimeoutText) {
  // Far more digits than a long long can hold, so the number can't be converted; the expected
  // message must still speak of the range and not of a value that isn't whole.
  std::string digits(30000, '1');
  Json request = {{"host", "10.0.0.1"}, {"timeout_ms", digits}};
  EXPECT_EQ(failure_400([&] { _target(request, no_env); }), "Timeout muss zwischen 50 und 10000 liegen.");
}

TEST(TargetTest, Rs485LineSettings) {
  Json connection = {{"transport", "rtu_serial"}, {"serial_port", "/dev/ttyUSB0"}};
  Target plain = _target(connection, no_env);
  // Without any RS485 key, all line settings keep their defaults.
  EXPECT_EQ(plain.line, SerialLine{});
  // Adds to the same object, so port and transport stay as they were. The rate 250000 is above the
  // normal limit of 230400 and needs the custom flag. Numbers given as text and a flag given as 1
  // are accepted as well.
  connection.update({{"baudrate", 250000},
                     {"custom_baudrate", true},
                     {"frame_silence_ms", 12},
                     {"char_gap_ms", "3"},
                     {"turnaround_ms", 200},
                     {"retries", 2},
                     {"echo", 1},
                     {"data_format", "8n1.5"}});
  Target tuned = _target(connection, no_env);
  EXPECT_EQ(tuned.baudrate, 250000);
  EXPECT_EQ(tuned.data_format, "8N1.5");
  // Milliseconds arrive as seconds: 12 gives 0.012, "3" gives 0.003 and 200 gives 0.2.
  EXPECT_EQ(tuned.line, (SerialLine{0.012, 0.003, 0.2, 2, true}));
  EXPECT_NE(tuned.settings(), plain.settings());  // the pool rebuilds the connection

  struct Case {
    Json changes;
    std::string message;
  };
  // Each row spoils one key of the valid object. Switching the custom flag off makes the unchanged
  // rate of 250000 fail against the normal bounds, while 40 fails against the custom ones.
  for (const Case& c : {Case{{{"custom_baudrate", false}}, "Baudrate muss zwischen 300 und 230400 liegen."},
                        {{{"baudrate", 40}}, "Baudrate muss zwischen 50 und 4000000 liegen."},
                        {{{"frame_silence_ms", 1001}}, "Pause zwischen Rahmen (t3,5) muss zwischen 1 und 1000 liegen."},
                        {{{"char_gap_ms", "kurz"}}, "Zeichenabstand (t1,5) muss eine ganze Zahl sein."},
                        {{{"turnaround_ms", 5001}}, "Wartezeit nach Broadcast muss zwischen 0 und 5000 liegen."},
                        {{{"retries", 6}}, "Anzahl Wiederholungen muss zwischen 0 und 5 liegen."}}) {
    // A fresh copy for each row keeps one row's bad value from deciding the message of the next.
    Json changed = connection;
    changed.update(c.changes);
    EXPECT_EQ(failure_400([&] { _target(changed, no_env); }), c.message) << c.changes.dump();
  }
}

TEST(TargetTest, SerialPortNames) {
  const std::string sixty(60, 'a');
  // The last name is the longest allowed: "serial/by-id/" has 13 characters after "/dev/", and 147
  // more make 160. The "/DEV/" and "CoM3" names show that the prefixes are compared without regard
  // to case.
  for (const std::string& name :
       {std::string("COM1"), std::string("com999"), std::string("CoM3"), std::string("/dev/ttyUSB0"),
        std::string("/DEV/ttyUSB0"), std::string("/dev/serial/by-id/usb-FTDI_FT232R-if00.port0"), "/dev/" + sixty,
        std::string("/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0"),
        "/dev/serial/by-id/" + std::string(147, 'a')})
    EXPECT_TRUE(serial_port_name_valid(name)) << name;
  // The counterparts one step past the limits are 61 characters for an ordinary device and 148
  // after "by-id/", which makes 161. " COM1" fails because this function strips nothing;
  // _serial_target does that before calling it. The "ü" fails because its bytes are outside the
  // ASCII letters.
  for (const std::string& name :
       {std::string(""), std::string("COM"), std::string("COM1234"), std::string("COM1a"), std::string(" COM1"),
        std::string("ttyUSB0"), std::string("/dev/"), std::string("/dev/tty USB0"), std::string(R"(/dev/tty\x)"),
        std::string("/dev/ttyü"), std::string("/dev/tty:0"), std::string(R"(\\.\COM3)"), "/dev/" + sixty + "a",
        "/dev/" + std::string(30000, 'a'), "/dev/serial/by-id/" + std::string(148, 'a')})
    EXPECT_FALSE(serial_port_name_valid(name)) << name;
}

}  // namespace
}  // namespace brisel::modbus
