/*
 * Tests the probe timeout per baud rate and the serial port list with its order, chip names and
 * hints. Most list tests pass in their own enumerator, so the results don't depend on the
 * machine's ports; the last one uses the real enumerator and therefore checks only the shape of
 * the answer.
 */
#include "modbus_core/serial_tools.h"

#include <gtest/gtest.h>

namespace brisel::modbus_core {
namespace {

// The expected values fit 100 ms plus 440000 / baudrate, cut to whole milliseconds and held
// between 120 and 1500. So 9600 gives 145, 38400 gives 111 and is raised to 120, and 300 gives
// 1566 and is lowered to 1500. A rate of 0 must also yield 1500 rather than divide by zero.
TEST(SerialToolsTest, ProbeTimeoutFollowsTheBaudRate) {
  struct Case { long long baudrate; int timeout_ms; };
  for (Case c : {Case{1200, 466}, {2400, 283}, {4800, 191}, {9600, 145}, {14400, 130}, {19200, 122},
                 {38400, 120}, {57600, 120}, {115200, 120}, {300, 1500}, {0, 1500}}) {
    EXPECT_EQ(rtu_probe_timeout_ms(c.baudrate), c.timeout_ms) << c.baudrate;
  }
}

TEST(SerialToolsTest, PortsSortUsbFirstThenByNameAndNumber) {
  using platform::SerialPortInfo;
  std::vector<SerialPortInfo> ports = {
      {"COM10", "USB-SERIAL CH340 (COM10)", "wch.cn", 0x1A86},
      {"COM1", "Kommunikationsanschluss (COM1)", "", std::nullopt},
      {"COM3", "n/a", "FTDI", 0x0403},
      {"/dev/ttyUSB10", " /dev/ttyUSB10 ", "", 0x1234},
      {"/dev/ttyUSB2", "  CP2102 USB to UART  ", "Silicon Labs", 0x10C4},
      {"/dev/ttyS0", "/dev/ttyS0", "", std::nullopt},
  };
  Json answer = list_serial_ports([&] { return std::optional(ports); });
  EXPECT_EQ(answer["available"], true);
  EXPECT_EQ(answer["hint"], nullptr);
  std::vector<std::string> order;
  for (const Json& port : answer["ports"]) order.push_back(port["device"]);
  // Ports with a vendor id come first. Within each group names sort by prefix, then by number, so
  // ttyUSB2 precedes ttyUSB10 although plain text order would reverse them.
  EXPECT_EQ(order, (std::vector<std::string>{"/dev/ttyUSB2", "/dev/ttyUSB10", "COM3", "COM10", "/dev/ttyS0", "COM1"}));
  const Json& cp210x = answer["ports"][0];
  EXPECT_EQ(cp210x, (Json{{"device", "/dev/ttyUSB2"}, {"description", "CP2102 USB to UART"},
                          {"manufacturer", "Silicon Labs"}, {"chip", "Silicon Labs CP210x"}, {"usb", true}}));
  EXPECT_EQ(answer["ports"][1]["description"], "");  // equal to the port name
  EXPECT_EQ(answer["ports"][1]["chip"], "");         // unlisted vendor, still USB
  EXPECT_EQ(answer["ports"][1]["usb"], true);
  EXPECT_EQ(answer["ports"][2]["description"], "");  // "n/a"
  EXPECT_EQ(answer["ports"][3]["chip"], "WCH CH340/CH341");
  EXPECT_EQ(answer["ports"][5]["usb"], false);
}

// An empty list means that serial ports are supported but none was found; an empty optional means
// no support. Both answer with an empty array, so only `available` and the hint tell them apart.
TEST(SerialToolsTest, EmptyListAndMissingSupportGiveHints) {
  Json none = list_serial_ports([] { return std::optional(std::vector<platform::SerialPortInfo>{}); });
  EXPECT_EQ(none["available"], true);
  EXPECT_EQ(none["ports"], Json::array());
  EXPECT_EQ(none["hint"], NO_SERIAL_PORT_HINT);
  Json unsupported = list_serial_ports([] { return std::optional<std::vector<platform::SerialPortInfo>>(); });
  EXPECT_EQ(unsupported["ok"], true);
  EXPECT_EQ(unsupported["available"], false);
  EXPECT_EQ(unsupported["ports"], Json::array());
  EXPECT_EQ(unsupported["hint"], NO_SERIAL_SUPPORT_HINT);
}

// A name without trailing digits gets number 0, and leading zeros don't count: "02" becomes 2.
TEST(SerialToolsTest, PortSortKeySplitsTrailingNumber) {
  EXPECT_EQ(_port_sort_key("COM10"), (std::pair<std::string, long long>{"COM", 10}));
  EXPECT_EQ(_port_sort_key("/dev/ttyS"), (std::pair<std::string, long long>{"/dev/ttyS", 0}));
  EXPECT_EQ(_port_sort_key("/dev/ttyUSB02"), (std::pair<std::string, long long>{"/dev/ttyUSB", 2}));
}

TEST(SerialToolsTest, RealEnumeratorNeverFails) {
  Json answer = list_serial_ports();
  EXPECT_EQ(answer["ok"], true);
  EXPECT_TRUE(answer["ports"].is_array());
}

}  // namespace
}  // namespace brisel::modbus_core
