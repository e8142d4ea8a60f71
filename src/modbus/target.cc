// Connection targets and the private-address rule.
#include "modbus/target.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "platform/resolver.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "util/number_text.h"
#include "util/text.h"

namespace brisel::modbus {

using request::member;

namespace {

const char* const UNKNOWN_TRANSPORT =
    "Unbekannte Übertragungsart. Erlaubt sind Modbus TCP, RTU über TCP, RTU über USB, Modbus ASCII, ASCII über TCP "
    "und Modbus UDP.";
const char* const HOST_MISSING = "IP-Adresse oder Hostname fehlt.";
const char* const HOST_UNRESOLVED = "Host konnte nicht aufgelöst werden.";
const char* const HOST_PUBLIC = "Aus Sicherheitsgründen sind nur lokale oder private Zielnetze erlaubt.";
const char* const SERIAL_PORT_MISSING = "Bitte die serielle Schnittstelle (COM-Port des USB-RS485-Adapters) wählen.";
const char* const SERIAL_PORT_INVALID = "Ungültige serielle Schnittstelle. Erwartet z. B. COM3.";
const char* const DATA_FORMAT_UNKNOWN =
    "Unbekanntes Datenformat. Erlaubt sind 8N1, 8E1, 8O1, 8N2 und für Modbus ASCII auch 7E1, 7O1, 7N2.";

constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

// Changes only a to z, whatever the locale; the bytes of non-ASCII UTF-8 characters pass through
// untouched.
std::string ascii_upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Accepts exactly four decimal parts of 0 to 255 joined by dots, and nothing before or after them.
// Signs and blanks fail in from_chars, which skips no white space and takes no minus for an
// unsigned value.
std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
  std::uint32_t address = 0;
  int parts = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && parts < 4) {
    unsigned part = 0;
    auto [next, error] = std::from_chars(p, end, part);
    if (error != std::errc() || part > 255) return std::nullopt;
    address = address << 8 | part;
    ++parts;
    p = next;
    // The dot after a fourth part is left in place, so "1.2.3.4." ends with p before end and is
    // refused. "1.2.3." uses up its text but has only three parts.
    if (p < end && *p == '.' && parts < 4) ++p;
  }
  if (parts != 4 || p != end) return std::nullopt;
  return address;
}

// Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. A prefix of 12
// gives 0xFFF00000.
std::uint32_t range_mask(int prefix) { return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix); }

// A whole number of milliseconds as seconds; absent, null, 0, false and "" give 0.
double optional_ms(const Json& connection, const char* key, const char* label, long long low, long long high) {
  const Json* value = member(connection, key);
  // Falsy values leave before the range check, so 0 is accepted even where `low` is 1. A value of
  // 12 comes back as 0.012.
  if (!value || !truthy(*value)) return 0;
  return static_cast<double>(_int(*value, label, low, high)) / 1000.0;
}

SerialLine serial_line(const Json& connection) {
  SerialLine line;
  line.frame_silence_s = optional_ms(connection, "frame_silence_ms", "Pause zwischen Rahmen (t3,5)", 1, 1000);
  line.char_gap_s = optional_ms(connection, "char_gap_ms", "Zeichenabstand (t1,5)", 1, 1000);
  line.turnaround_s = optional_ms(connection, "turnaround_ms", "Wartezeit nach Broadcast", 0, 5000);
  const Json* retries = member(connection, "retries");
  line.retries = retries && truthy(*retries) ? static_cast<int>(_int(*retries, "Anzahl Wiederholungen", 0, 5)) : 0;
  const Json* echo = member(connection, "echo");
  line.echo = echo && truthy(*echo);
  return line;
}

}  // namespace

// The network addresses must have zero host bits, since the lookup compares a masked address with
// them. The ranges don't overlap, so their order has no effect on the result.
const std::array<Ipv4Range, 10> PRIVATE_RANGES = {{
    {ip(10, 0, 0, 0), 8},
    {ip(127, 0, 0, 0), 8},
    {ip(169, 254, 0, 0), 16},
    {ip(172, 16, 0, 0), 12},
    {ip(192, 0, 0, 0), 24},
    {ip(192, 0, 2, 0), 24},
    {ip(192, 168, 0, 0), 16},
    {ip(198, 18, 0, 0), 15},
    {ip(198, 51, 100, 0), 24},
    {ip(203, 0, 113, 0), 24},
}};

const std::array<std::uint32_t, 2> PUBLIC_EXCEPTIONS = {ip(192, 0, 0, 9), ip(192, 0, 0, 10)};

// The pointer refers to an entry of the constant table, so it stays valid for the whole run and
// must not be freed.
const SerialFormat* find_serial_format(std::string_view name) {
  for (const SerialFormat& format : SERIAL_FORMATS)
    if (format.name == name) return &format;
  return nullptr;
}

bool serial_port_name_valid(const std::string& name) {
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // A name that starts with "com" is judged by this rule alone and never reaches the "/dev/" rule.
  // The match also proves at least three characters, so the subtraction can't wrap: "com999"
  // leaves 3 digits, "COM" leaves 0 and fails.
  if (ascii_lower(name.substr(0, std::min<std::size_t>(name.size(), 3))) == "com") {
    std::size_t digits = name.size() - 3;
    return digits >= 1 && digits <= 3 && std::all_of(name.begin() + 3, name.end(), is_digit);
  }
  if (ascii_lower(name.substr(0, std::min<std::size_t>(name.size(), 5))) != "/dev/") return false;
  std::size_t rest = name.size() - 5;
  // The stable names of Linux (/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_…-port0)
  // carry the adapter's product and serial number and run longer than device nodes.
  bool stable = ascii_lower(name.substr(0, std::min<std::size_t>(name.size(), 12))) == "/dev/serial/";
  // Both limits count from after "/dev/", so "serial/" uses 7 of the 160 characters and leaves the
  // 153 named in SERIAL_PORT_PATTERN.
  return rest >= 1 && rest <= (stable ? SERIAL_STABLE_NAME_MAX : 60) &&
         std::all_of(name.begin() + 5, name.end(), [&](char c) {
           return is_letter(c) || is_digit(c) || c == '.' || c == '_' || c == '/' || c == '-';
         });
}

bool keeps_line_without_answer(Transport transport) {
  return transport == Transport::rtu_serial || transport == Transport::ascii_serial || transport == Transport::udp;
}

std::string_view transport_name(Transport transport) {
  // There is no default label, so a compiler that warns about unhandled enumerators points here
  // when a transport is added.
  switch (transport) {
    case Transport::rtu_tcp: return "rtu_tcp";
    case Transport::rtu_serial: return "rtu_serial";
    case Transport::ascii_serial: return "ascii_serial";
    case Transport::ascii_tcp: return "ascii_tcp";
    case Transport::udp: return "udp";
    case Transport::tcp: break;
  }
  return "tcp";
}

std::string_view transport_label(Transport transport) {
  switch (transport) {
    case Transport::rtu_tcp: return "RTU über TCP";
    case Transport::rtu_serial: return "RTU über USB";
    case Transport::ascii_serial: return "Modbus ASCII";
    case Transport::ascii_tcp: return "ASCII über TCP";
    case Transport::udp: return "Modbus UDP";
    case Transport::tcp: break;
  }
  return "Modbus TCP";
}

std::optional<Transport> transport_named(std::string_view name) {
  // Compares against transport_name, so both directions share one set of texts. A new transport
  // must also be added to this list, or requests can't select it.
  for (Transport t : {Transport::tcp, Transport::rtu_tcp, Transport::rtu_serial, Transport::ascii_serial,
                      Transport::ascii_tcp, Transport::udp})
    if (transport_name(t) == name) return t;
  return std::nullopt;
}

std::string Target::label() const {
  if (serial())
    return host + (transport == Transport::ascii_serial ? " · ASCII " : " · RTU ") + std::to_string(baudrate) +
           " Baud " + data_format;
  return host + ":" + std::to_string(port) + " · " + std::string(transport_label(transport));
}

std::string device_text(const Target& target) {
  // Unlike label(), this leaves out the transport, so an RTU and an ASCII target with the same
  // port, rate and format read alike.
  if (target.serial()) return target.host + " · " + std::to_string(target.baudrate) + " " + target.data_format;
  return target.host + ":" + std::to_string(target.port);
}

bool _is_private_ipv4_range(std::uint32_t first, std::uint32_t last) {
  // Walks from `first` through the ranges that hold it, one range at a time.
  for (std::uint64_t at = first; at <= last;) {
    auto range = std::find_if(PRIVATE_RANGES.begin(), PRIVATE_RANGES.end(),
                              [&](const Ipv4Range& r) { return (at & range_mask(r.prefix)) == r.network; });
    if (range == PRIVATE_RANGES.end()) return false;
    std::uint64_t end = range->network | ~range_mask(range->prefix);
    std::uint64_t stop = std::min<std::uint64_t>(end, last);
    for (std::uint32_t exception : PUBLIC_EXCEPTIONS)
      if (exception >= at && exception <= stop) return false;
    at = end + 1;
  }
  return true;
}

bool _is_private_ipv4(std::uint32_t address) { return _is_private_ipv4_range(address, address); }

std::string _resolve_private_host(const Json& host, const EnvLookup& env) {
  // A host of null, false, 0 or "" counts as missing, as does one made of blanks only.
  std::string name = truthy(host) ? strip(value_text(host)) : "";
  if (name.empty()) throw BriselError(HOST_MISSING);
  std::optional<std::string> address = platform::resolve_ipv4(name);
  std::optional<std::uint32_t> bits = address ? parse_ipv4(*address) : std::nullopt;
  // Comes before the environment check, so allowing public targets doesn't let an unresolved host
  // through.
  if (!bits) throw BriselError(HOST_UNRESOLVED);
  // Only the exact text "1" lifts the rule; "true" leaves it in force.
  if (env(ALLOW_PUBLIC_ENV) == std::optional<std::string>("1")) return *address;
  if (!_is_private_ipv4(*bits)) throw BriselError(HOST_PUBLIC);
  // Hands back the address that was checked, not the name, so the Target doesn't depend on a later
  // lookup giving the same answer.
  return *address;
}

namespace {

// The options for sharing a device, read after the transport's keys.
Target with_options(Target target, const Json& conn) {
  const Json* close_value = member(conn, "close_after_request");
  target.close_after_request = close_value && truthy(*close_value);
  const Json* keep_value = member(conn, "keep_idle_s");
  // Tests for null and not for truthiness, because 0 is a valid setting that must not turn into
  // the default of 60.
  if (keep_value && !keep_value->is_null())
    target.keep_idle_s = static_cast<int>(_int(*keep_value, "Verbindung offen halten", 0, 3600));
  return target;
}

}  // namespace

Target _target(const Json& request, const EnvLookup& env) {
  const Json* connection = member(request, "connection");
  // A "connection" of null is present but not an object, so it throws here and doesn't fall back
  // to the request itself.
  if (connection && !connection->is_object()) throw std::invalid_argument("connection is not an object");
  const Json& conn = connection ? *connection : request;

  const Json* timeout_value = member(conn, "timeout_ms");
  // Only an absent key gives 800; an explicit null goes through _int and is refused. For wait_ms
  // below, falsy values mean no pause.
  long long timeout_ms = timeout_value ? _int(*timeout_value, "Timeout", 50, 10000) : 800;
  const Json* transport_value = member(conn, "transport");
  std::optional<Transport> transport =
      transport_named(transport_value ? ascii_lower(strip(value_text(*transport_value))) : "tcp");
  const Json* wait_value = member(conn, "wait_ms");
  long long wait_ms = wait_value && truthy(*wait_value) ? _int(*wait_value, "Pause zwischen Anfragen", 0, 2000) : 0;

  // An unknown name leaves `transport` empty, which equals neither serial value, so it falls
  // through to the throw below. The timeout and pause are checked before that: "rtu_udp" with a
  // timeout of 49 reports the timeout.
  if (transport == Transport::rtu_serial || transport == Transport::ascii_serial)
    return with_options(_serial_target(conn, timeout_ms, wait_ms, *transport), conn);
  if (!transport) throw BriselError(UNKNOWN_TRANSPORT);
  const Json* host_value = member(conn, "host");
  std::string host = _resolve_private_host(host_value ? *host_value : Json(), env);
  const Json* port_value = member(conn, "port");
  long long port = port_value ? _int(*port_value, "Port", 1, 65535) : 502;
  // The values are matched to the fields of Target by position, so reordering those fields changes
  // what is set here. Baud rate and data format stay 0 and empty, even if the request carries
  // them.
  return with_options(Target{host, static_cast<int>(port), static_cast<double>(timeout_ms) / 1000.0, *transport,
                             static_cast<int>(wait_ms), 0, ""},
                      conn);
}

Target _serial_target(const Json& connection, long long timeout_ms, long long wait_ms, Transport transport) {
  const Json* port_value = member(connection, "serial_port");
  std::string port = port_value && truthy(*port_value) ? strip(value_text(*port_value)) : "";
  if (port.empty()) throw BriselError(SERIAL_PORT_MISSING);
  if (!serial_port_name_valid(port)) throw BriselError(SERIAL_PORT_INVALID);

  const Json* baud_value = member(connection, "baudrate");
  const Json* custom = member(connection, "custom_baudrate");
  bool free_rate = custom && truthy(*custom);
  // Without a "baudrate" key the rate is 9600, also when a custom rate is allowed. The flag only
  // widens the bounds: 250000 passes with it and fails the 230400 limit without it.
  long long baudrate = !baud_value ? 9600
                       : free_rate ? _int(*baud_value, "Baudrate", MIN_CUSTOM_BAUDRATE, MAX_CUSTOM_BAUDRATE)
                                   : _int(*baud_value, "Baudrate", 300, 230400);
  // The range check above isn't enough for standard rates: 300 lies within its bounds but isn't in
  // the list, so it gets this message.
  if (!free_rate && std::find(SERIAL_BAUDRATES.begin(), SERIAL_BAUDRATES.end(), baudrate) == SERIAL_BAUDRATES.end())
    throw BriselError("Baudrate " + std::to_string(baudrate) +
                      " wird nicht unterstützt. Üblich sind 9600, 19200 oder 38400.");
  const Json* format_value = member(connection, "data_format");
  std::string data_format = format_value ? ascii_upper(strip(value_text(*format_value))) : "8N1";
  const SerialFormat* format = find_serial_format(data_format);
  if (!format) throw BriselError(DATA_FORMAT_UNKNOWN);
  if (format->data_bits < 8 && transport == Transport::rtu_serial)
    throw BriselError("Datenformat " + data_format +
                      " passt nur zu Modbus ASCII: RTU braucht 8 Datenbits. Für RTU z. B. 8E1 wählen.");

  SerialLine line = serial_line(connection);

  // After validation a name starting with "com" can only be COM and digits, so "com3" and "COM3"
  // yield equal targets. Device paths keep their case, because Linux file names are
  // case-sensitive.
  if (ascii_upper(port.substr(0, 3)) == "COM") port = ascii_upper(port);
  return Target{port,
                0,
                static_cast<double>(timeout_ms) / 1000.0,
                transport,
                static_cast<int>(wait_ms),
                static_cast<int>(baudrate),
                data_format,
                line};
}

}  // namespace brisel::modbus
