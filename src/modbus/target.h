// Connection targets: the connection object of a request validated into a Target and the
// private-address rule.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "modbus/modbus_client.h"
#include "request/numbers.h"
#include "util/env.h"
#include "util/json.h"

namespace brisel::modbus {

// The request number checks, used unqualified throughout the device features.
using request::_float;
using request::_int;
using request::Bound;

inline constexpr std::array<int, 9> SERIAL_BAUDRATES = {1200, 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};

struct SerialFormat {
  std::string_view name;  // "8N1"
  int data_bits;
  Parity parity;
  double stop_bits;  // 1, 1.5 or 2
};

// The 7-bit formats carry Modbus ASCII only: an RTU frame needs all 8 bits of each byte.
inline constexpr std::array<SerialFormat, 8> SERIAL_FORMATS = {{
    {"8N1", 8, Parity::none, 1},
    {"8E1", 8, Parity::even, 1},
    {"8O1", 8, Parity::odd, 1},
    {"8N2", 8, Parity::none, 2},
    {"7E1", 7, Parity::even, 1},
    {"7O1", 7, Parity::odd, 1},
    {"7N2", 7, Parity::none, 2},
    {"8N1.5", 8, Parity::none, 1.5},
}};

// The row of SERIAL_FORMATS named `name` (exact, upper-case), or nullptr.
const SerialFormat* find_serial_format(std::string_view name);

// Serial port names: "COM" and 1 to 3 digits, or "/dev/" and 1 to 60 of A–Z a–z 0–9 . _ / -
// (up to SERIAL_STABLE_NAME_MAX after "/dev/" for the stable names under "/dev/serial/");
// letters compared without regard to case, the whole name must match.
inline constexpr std::size_t SERIAL_STABLE_NAME_MAX = 160;
inline constexpr const char* SERIAL_PORT_PATTERN =
    R"(^(COM[0-9]{1,3}|/dev/[A-Za-z0-9._/-]{1,60}|/dev/serial/[A-Za-z0-9._/-]{1,153})$)";

// True when `name` matches SERIAL_PORT_PATTERN, letters without regard to case. Checked by
// scanning the characters, not with a regular expression.
bool serial_port_name_valid(const std::string& name);

// The timing/line settings of a target; a change makes the pool rebuild the connection. The
// transport counts for serial ports, whose RTU and ASCII targets share one connection.
struct TargetSettings {
  double timeout = 0.0;
  int baudrate = 0;
  std::string data_format;
  SerialLine line = {};
  int transport = 0;  // the Transport's value
  bool operator==(const TargetSettings&) const = default;
};

// How long the pool keeps an unused connection open by default, in seconds.
inline constexpr int DEFAULT_KEEP_IDLE_S = 60;

// Baud rates beyond SERIAL_BAUDRATES, for a connection object with `custom_baudrate` set.
inline constexpr long long MIN_CUSTOM_BAUDRATE = 50;
inline constexpr long long MAX_CUSTOM_BAUDRATE = 4000000;

// How the frames reach the device: Modbus TCP, RTU frames over TCP, RTU on a serial port,
// Modbus ASCII on a serial port or over TCP, and MBAP frames in UDP datagrams.
enum class Transport { tcp, rtu_tcp, rtu_serial, ascii_serial, ascii_tcp, udp };

// A missing answer on these says nothing of the line: a serial bus stays usable when one
// device is silent, and UDP has no connection that could be lost.
bool keeps_line_without_answer(Transport transport);

// The text of `transport` in requests and answers: "tcp", "rtu_tcp", "rtu_serial",
// "ascii_serial", "ascii_tcp", "udp".
std::string_view transport_name(Transport transport);
// The transport whose text is `name` (exact), or none.
std::optional<Transport> transport_named(std::string_view name);
// The transport's name for the technician: "Modbus TCP", "RTU über TCP", "RTU über USB",
// "Modbus ASCII", "ASCII über TCP", "Modbus UDP".
std::string_view transport_label(Transport transport);

// One device as a request names it. Treated as immutable once built; equal fields, equal
// targets.
struct Target {
  std::string host;      // resolved IPv4 address; the port name for serial targets
  int port = 0;          // TCP port; 0 for serial
  double timeout = 0.8;  // seconds, for connecting and for each answer
  Transport transport = Transport::tcp;
  int wait_ms = 0;          // least pause between two requests on the connection
  int baudrate = 0;         // serial only
  std::string data_format;  // serial only: "8N1", "7E1", ...
  SerialLine line = {};     // serial only: RS485 timing, retries, echo
  // Sharing a device with another master: connect for each request and close right after it,
  // and how long an unused connection is kept open before the pool closes it.
  bool close_after_request = false;
  int keep_idle_s = DEFAULT_KEEP_IDLE_S;

  bool serial() const { return transport == Transport::rtu_serial || transport == Transport::ascii_serial; }
  // "192.168.1.10:502 · Modbus TCP", "10.0.0.5:4001 · RTU über TCP", "COM3 · RTU 9600 Baud 8N1",
  // "COM3 · ASCII 9600 Baud 7E1", "10.0.0.5:4001 · ASCII über TCP", "10.0.0.5:502 · Modbus UDP".
  std::string label() const;
  TargetSettings settings() const { return {timeout, baudrate, data_format, line, static_cast<int>(transport)}; }
  bool operator==(const Target&) const = default;
};

// "1": hosts and networks outside PRIVATE_RANGES are allowed too.
inline constexpr const char* ALLOW_PUBLIC_ENV = "DVMODBUS_ALLOW_PUBLIC";

// The private-address rule: `host` (a request value) resolved to one IPv4 address, which
// must lie in PRIVATE_RANGES unless ALLOW_PUBLIC_ENV is "1". Returns the address in
// dotted-decimal form. Throws BriselError 400 with the German message of the failing step.
// Blocks for the system resolver.
std::string _resolve_private_host(const Json& host, const EnvLookup& env = process_env);

// The IPv4 ranges a device may be in: those that are not globally reachable (network
// address, prefix length), without the ones that name no single host: "this network"
// 0.0.0.0/8, the reserved 240.0.0.0/4 and the broadcast address 255.255.255.255.
struct Ipv4Range {
  std::uint32_t network;
  int prefix;
};
extern const std::array<Ipv4Range, 10> PRIVATE_RANGES;
// Inside PRIVATE_RANGES but globally reachable.
extern const std::array<std::uint32_t, 2> PUBLIC_EXCEPTIONS;

// True when every address from `first` to `last` (host byte order, inclusive) lies in
// PRIVATE_RANGES and none is in PUBLIC_EXCEPTIONS. Steps through the ranges, not the
// addresses.
bool _is_private_ipv4_range(std::uint32_t first, std::uint32_t last);
// The same for one address.
bool _is_private_ipv4(std::uint32_t address);

// The Target of a request: the connection object is request["connection"] when present,
// else the request itself. Validates in a fixed order; the first failure throws its
// BriselError 400. After the transport's own keys come the sharing options
// `close_after_request` (a flag), `keep_idle_s` ("Verbindung offen halten", 0 to 3600,
// absent or null: 60). A "connection" that is not an object throws std::invalid_argument
// (500).
Target _target(const Json& request, const EnvLookup& env = process_env);

// The device as a result line names it: "192.168.1.10:502", "/dev/ttyUSB0 · 19200 8N1".
std::string device_text(const Target& target);

// The serial Target of connection object `connection`, with `timeout_ms` and `wait_ms`
// already validated, for RTU or ASCII on the port. Beyond the port, baud rate and format it
// reads the RS485 keys, each optional: `custom_baudrate` (any rate from MIN_CUSTOM_BAUDRATE to
// MAX_CUSTOM_BAUDRATE), `frame_silence_ms` (t3.5) and `char_gap_ms` (t1.5), 1 to 1000, absent
// or 0 meaning "from the baud rate"; `turnaround_ms` 0 to 5000; `retries` 0 to 5; `echo`.
// Throws BriselError 400.
Target _serial_target(const Json& connection, long long timeout_ms, long long wait_ms,
                      Transport transport = Transport::rtu_serial);

}  // namespace brisel::modbus
