// Connection test, serial port list and RTU probe.
#include "device/serial_tools.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <set>

#include "device/unit_scan.h"
#include "modbus/target.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "util/clock.h"
#include "util/text.h"

namespace brisel::device {

using connection_pool::_shared;
using connection_pool::ConnectionPool;
using connection_pool::SharedClient;
using modbus::_target;
using modbus::Target;
using request::_int;

using request::member;
using request::member_or;

namespace {

// Brings the vendor id into the form the chip table uses: 0x403 becomes "0403". The mask limits it
// to four digits, which fit the buffer with their terminator. A port without a vendor id gives an
// empty string.
std::string vendor_hex(const std::optional<int>& vendor) {
  if (!vendor) return "";
  char text[8];
  std::snprintf(text, sizeof text, "%04X", *vendor & 0xFFFF);
  return text;
}

// Compares the text exactly, so the vendor must come padded and in upper case; an empty or
// unlisted one gives "".
std::string chip_for(const std::string& vendor) {
  for (const UsbSerialChip& row : USB_SERIAL_CHIPS)
    if (row.vendor_id == vendor) return std::string(row.chip);
  return "";
}

Json port_record(const platform::SerialPortInfo& port) {
  // Stripped before the comparison, so that " /dev/ttyUSB10 " still counts as a repeat of the port
  // name and is blanked.
  std::string description = strip(port.description);
  if (description == "n/a" || description == port.device) description.clear();
  // `usb` depends on the vendor id being present, not on `chip`: an adapter of an unlisted vendor
  // has an empty chip and still sorts among the USB ports.
  return Json{{"device", port.device},
              {"description", description},
              {"manufacturer", port.manufacturer},
              {"chip", chip_for(vendor_hex(port.usb_vendor_id))},
              {"usb", port.usb_vendor_id.has_value()},
              {"stable_name", port.stable_name}};
}

// Needs records as port_record writes them: `get` throws if `usb` is not a boolean or `device` not
// a string.
bool port_before(const Json& a, const Json& b) {
  bool usb_a = a["usb"].get<bool>();
  bool usb_b = b["usb"].get<bool>();
  if (usb_a != usb_b) return usb_a;
  return _port_sort_key(a["device"].get<std::string>()) < _port_sort_key(b["device"].get<std::string>());
}

// The framing the probe speaks on the line: the request's `framing`, "rtu" by default.
bool probe_speaks_ascii(const Json& request) {
  const Json* framing = member(request, "framing");
  if (!framing) return false;
  // A value that is not a string, null included, becomes "" and fails the check below instead of
  // falling back to RTU. " ASCII" passes as "ascii".
  std::string name = framing->is_string() ? ascii_lower(strip(framing->get<std::string>())) : "";
  if (name != "rtu" && name != "ascii")
    throw BriselError(
        "Unbekanntes Protokoll für die Suche. Erlaubt sind «rtu» (Modbus RTU) und «ascii» (Modbus ASCII).");
  return name == "ascii";
}

// The probe's connection object: `connection` of the request with transport, timeout and
// pause set as the probe needs them.
Json probe_connection(const Json& request, bool ascii) {
  // A missing connection, or one that is not an object, becomes an empty object, so the absent
  // port is reported later by _target.
  Json connection =
      request.contains("connection") && request["connection"].is_object() ? request["connection"] : Json::object();
  connection["transport"] = ascii ? "ascii_serial" : "rtu_serial";
  // Checked here, ahead of _target, because the timeout is computed from it.
  long long baudrate = _int(member_or(connection, "baudrate", 9600), "Baudrate", 300, 230400);
  bool auto_timeout = truthy(request.contains("auto_timeout") ? request["auto_timeout"] : Json(true));
  // By default the computed timeout replaces one given in the connection; with auto_timeout off it
  // just fills in a missing one.
  if (!connection.contains("timeout_ms") || auto_timeout)
    connection["timeout_ms"] = ascii ? ascii_probe_timeout_ms(baudrate) : rtu_probe_timeout_ms(baudrate);
  const Json wait = connection.contains("wait_ms") ? connection["wait_ms"] : Json(nullptr);
  // The open limits test only for a whole number. Too large a pause, such as 3000, is left for
  // _target to refuse; null and 0 mean no pause.
  long long wait_ms = truthy(wait) ? _int(wait, "Pause zwischen Anfragen", LLONG_MIN, LLONG_MAX) : 0;
  // Raises 5 to 20, and a negative value too, before _target checks the range.
  connection["wait_ms"] = std::max<long long>(wait_ms, 20);
  return connection;
}

// Units whose answer the client saw only after their timeout (recorded as late since
// `since`): they are there, but the probe's timeout is too short for them.
std::set<int> late_units(const modbus::TrafficRing& ring, std::uint64_t since) {
  std::set<int> units;
  for (const modbus::TrafficFrame& frame : ring.since(since))
    if (frame.outcome == modbus::Outcome::late && frame.unit_id >= 0) units.insert(frame.unit_id);
  return units;
}

}  // namespace

int rtu_probe_timeout_ms(long long baudrate) {
  // The lower bound of 1 keeps a baud rate of 0 from dividing by zero; the result then ends at the
  // 1500 limit.
  double frame_ms = 220000.0 / static_cast<double>(std::max<long long>(baudrate, 1));
  double timeout = std::clamp(100.0 + 2.0 * frame_ms, 120.0, 1500.0);
  // Truncates: 9600 baud gives 100 + 2 × 22.92 = 145.83, so 145.
  return static_cast<int>(timeout);
}

int ascii_probe_timeout_ms(long long baudrate) {
  // Twice the RTU figure: 1200 baud gives 366.67 and a timeout of 833.
  double frame_ms = 440000.0 / static_cast<double>(std::max<long long>(baudrate, 1));
  double timeout = std::clamp(100.0 + 2.0 * frame_ms, 120.0, 1500.0);
  return static_cast<int>(timeout);
}

std::pair<std::string, long long> _port_sort_key(const std::string& device) {
  std::size_t end = device.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(device[end - 1]))) --end;
  std::string digits = device.substr(end);
  long long number = 0;
  // Eighteen digits always fit a long long, so a longer number is cut off instead of overflowing.
  for (char c : digits.substr(0, 18)) number = number * 10 + (c - '0');
  return {device.substr(0, end), number};
}

Json connect_test(const Json& request, ConnectionPool& pool) {
  Target target = _target(request);
  bool fresh = truthy(request.contains("fresh") ? request["fresh"] : Json(false));
  double started = monotonic_seconds();
  // The empty callback makes this a pure connection test; a failure throws, so the answer below is
  // built only on success.
  _shared(
      target, "Verbindung", [](SharedClient&) {}, fresh, pool);
  double latency = _latency_ms(started);
  return Json{{"ok", true},
              {"host", target.host},
              {"port", target.port},
              {"transport", modbus::transport_name(target.transport)},
              {"label", target.label()},
              {"latency_ms", latency}};
}

Json list_serial_ports(const SerialPortLister& lister) {
  // No value means no serial support, an empty list means no port: the two get different hints.
  std::optional<std::vector<platform::SerialPortInfo>> ports = lister();
  if (!ports)
    return Json{{"ok", true}, {"available", false}, {"ports", Json::array()}, {"hint", NO_SERIAL_SUPPORT_HINT}};
  std::vector<Json> records;
  for (const platform::SerialPortInfo& port : *ports) records.push_back(port_record(port));
  // Stable, so ports with equal keys, such as COM2 and COM02, keep the enumerator's order.
  std::stable_sort(records.begin(), records.end(), port_before);
  Json hint = records.empty() ? Json(NO_SERIAL_PORT_HINT) : Json(nullptr);
  return Json{{"ok", true}, {"available", true}, {"ports", records}, {"hint", hint}};
}

Json rtu_probe(const Json& request, ConnectionPool& pool) {
  bool ascii = probe_speaks_ascii(request);
  Json connection = probe_connection(request, ascii);
  // Wraps the connection alone, so a `serial_port` beside it in the request is not seen. This and
  // the checks below run before the session, so a bad request fails without opening the port.
  Target target = _target(Json{{"connection", connection}});
  int start_id = static_cast<int>(_int(member_or(request, "start_id", 1), "Start-ID", 1, 247));
  int end_id = static_cast<int>(_int(member_or(request, "end_id", 10), "End-ID", 1, 247));
  if (end_id < start_id) throw BriselError("Die End-ID muss grösser oder gleich der Start-ID sein.");
  int function = static_cast<int>(_int(member_or(request, "function", 3), "Funktionscode", 1, 4));
  int address = static_cast<int>(_int(member_or(request, "address", 0), "Testadresse", 0, 65535));

  double started = monotonic_seconds();
  Json found = Json::array();
  std::set<int> late;
  _shared(
      target, "RTU-Suche",
      [&](SharedClient& client) {
        std::shared_ptr<const modbus::TrafficRing> ring = pool.traffic(target.label());
        // Marks the end of the port's record before the first probe, so late answers of an earlier
        // search are not reported again.
        std::uint64_t since = ring ? ring->last_sequence() : 0;
        for (int unit_id = start_id; unit_id <= end_id; ++unit_id) {
          UnitProbe probe = _probe_unit(client, function, address, unit_id, monotonic_seconds());
          if (probe.fingerprint) found.push_back(probe.record);
        }
        // Read after the loop, because a late answer can arrive while a following unit is being
        // asked.
        if (ring) late = late_units(*ring, since);
      },
      true, pool);
  // `scanned` counts both ends: 2 to 4 is 3. `duration_ms` includes opening the port.
  return Json{{"ok", true},
              {"serial_port", target.host},
              {"baudrate", target.baudrate},
              {"data_format", target.data_format},
              {"framing", ascii ? "ascii" : "rtu"},
              {"transport", modbus::transport_name(target.transport)},
              {"timeout_ms", static_cast<long long>(std::llround(target.timeout * 1000.0))},
              {"scanned", end_id - start_id + 1},
              {"found", found},
              {"late_units", late},
              {"duration_ms", static_cast<long long>(round_half_even((monotonic_seconds() - started) * 1000.0))}};
}

}  // namespace brisel::device
