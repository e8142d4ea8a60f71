// Builds the Home Assistant YAML line by line.
#include "ha_export/ha_export.h"

#include <algorithm>
#include <set>
#include <vector>

#include "ha_export/yaml_text.h"
#include "register_data/conversion.h"
#include "register_data/point_texts.h"
#include "request/brisel_error.h"
#include "util/text.h"

namespace brisel::ha_export {

// Keys are in capitals because swap_of compares whole strings after upper-casing the point's
// order. Rows of different width share a swap: CDAB and GHEFCDAB both give word.
const std::array<SwapRow, 7> SWAP = {{{"BA", "byte"},
                                      {"BADC", "byte"},
                                      {"BADCFEHG", "byte"},
                                      {"CDAB", "word"},
                                      {"GHEFCDAB", "word"},
                                      {"DCBA", "word_byte"},
                                      {"HGFEDCBA", "word_byte"}}};

const std::array<InputType, 2> REGISTER_TYPES = {{{3, "holding"}, {4, "input"}}};
const std::array<InputType, 2> BIT_TYPES = {{{1, "coil"}, {2, "discrete_input"}}};

// Spelled in lower case because add_entity lower-cases data_type before searching here. Bit points
// bypass the search.
const std::array<std::string_view, 10> HA_DATA_TYPES = {"int16",  "int32",   "int64",   "uint16",  "uint32",
                                                        "uint64", "float16", "float32", "float64", "string"};

const std::array<SerialFormat, 7> SERIAL_FORMATS = {{{"8N1", 8, 'N', 1},
                                                     {"8E1", 8, 'E', 1},
                                                     {"8O1", 8, 'O', 1},
                                                     {"8N2", 8, 'N', 2},
                                                     {"7E1", 7, 'E', 1},
                                                     {"7O1", 7, 'O', 1},
                                                     {"7N2", 7, 'N', 2}}};

namespace {

using register_data::member;
using register_data::to_float;
using register_data::to_int;

const char* const HEADER[] = {
    "# Erzeugt mit dem Zelta Modbus Brisel – geprüfte Datenpunkte für die "
    "Home-Assistant-Integration «Modbus».",
    "# In configuration.yaml einfügen (oder per !include). device_address = Unit-ID "
    "(ältere Versionen: slave).",
    "modbus:"};

// Text is indented when it is added, so finished blocks can be joined unchanged. The builders use
// 2 spaces for the hub's list item, 4 for its keys, 6 for an entity's list item and 8 for its
// keys; YAML nests by these depths.
struct Lines {
  std::vector<std::string> lines;
  void add(int indent, const std::string& text) {
    lines.push_back(std::string(static_cast<std::size_t>(indent), ' ') + text);
  }
  void append(const Lines& other) { lines.insert(lines.end(), other.lines.begin(), other.lines.end()); }
};

// Text of a field: absent, null and other false values give `fallback`.
std::string text_or(const Json& object, const char* key, const std::string& fallback) {
  const Json* value = member(object, key);
  return value && truthy(*value) ? value_text(*value) : fallback;
}

// An integer field that falls back to `fallback` only when absent.
std::int64_t int_field(const Json& object, const char* key, std::int64_t fallback) {
  // A key that is present but null still goes to to_int and fails, so {"port": null} is an error
  // and does not become 502.
  const Json* value = member(object, key);
  return value ? to_int(*value, key) : fallback;
}

// An integer field whose false values (absent, null, 0, "") take `fallback`.
std::int64_t int_or(const Json& object, const char* key, std::int64_t fallback) {
  // A non-empty string counts as true, so "15s" still reaches to_int and fails.
  const Json* value = member(object, key);
  return value && truthy(*value) ? to_int(*value, key) : fallback;
}

// Shifts only a to z, which leaves the bytes of multi-byte UTF-8 characters untouched.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string number(std::int64_t n) { return std::to_string(n); }

// Milliseconds become whole seconds: the tests expect 1 for 800, 2 for 2500 and 4 for 3500.
std::string timeout_line(const Json& connection) {
  return "timeout: " + number(_timeout_seconds(int_field(connection, "timeout_ms", 3000)));
}

// `hub`, or with " 2", " 3", … when another hub of the file has that name already.
std::string unique_hub(const std::string& hub, std::set<std::string>& used) {
  std::string name = hub;
  for (int n = 2; used.count(name); ++n) name = hub + " " + std::to_string(n);
  used.insert(name);
  return name;
}

// The hub lines of a serial connection; returns the hub name.
std::string serial_hub(const Json& connection, const std::string& name, bool ascii, Lines& out,
                       std::set<std::string>& used) {
  std::string port = strip(text_or(connection, "serial_port", ""));
  if (port.empty()) throw BriselError("Für den Export fehlt die serielle Schnittstelle.");
  std::string format_name = upper(text_or(connection, "data_format", "8N1"));
  auto format = std::find_if(SERIAL_FORMATS.begin(), SERIAL_FORMATS.end(),
                             [&](const SerialFormat& f) { return f.name == format_name; });
  if (format == SERIAL_FORMATS.end() || (format->bytesize < 8 && !ascii))
    throw BriselError("Unbekanntes Datenformat der seriellen Verbindung.");
  std::string hub = unique_hub(name.empty() ? (ascii ? "Modbus ASCII " : "Modbus RTU ") + port : name, used);
  out.add(2, "- name: " + _quote(hub));
  out.add(4, "type: serial");
  out.add(4, ascii ? "method: ascii" : "method: rtu");
  out.add(4,
          "# Am Home-Assistant-Rechner heisst die Schnittstelle meist /dev/ttyUSB0 oder "
          "/dev/serial/by-id/…");
  out.add(4, "port: " + _quote(port));
  out.add(4, "baudrate: " + number(int_field(connection, "baudrate", 9600)));
  out.add(4, "bytesize: " + number(format->bytesize));
  out.add(4, std::string("parity: ") + format->parity);
  out.add(4, "stopbits: " + number(format->stopbits));
  out.add(4, timeout_line(connection));
  return hub;
}

// The hub lines of a network connection; returns the hub name.
std::string network_hub(const Json& connection, const std::string& name, Lines& out, std::set<std::string>& used) {
  std::string host = strip(text_or(connection, "host", ""));
  if (host.empty()) throw BriselError("Für den Export fehlt die IP-Adresse des Geräts.");
  std::string hub = unique_hub(name.empty() ? "Modbus " + host : name, used);
  std::string transport = text_or(connection, "transport", "");
  out.add(2, "- name: " + _quote(hub));
  out.add(4, std::string("type: ") + (transport == "rtu_tcp" ? "rtuovertcp" : transport == "udp" ? "udp" : "tcp"));
  out.add(4, "host: " + _quote(host));
  out.add(4, "port: " + number(int_field(connection, "port", 502)));
  out.add(4, timeout_line(connection));
  return hub;
}

std::string_view input_type(std::int64_t function) {
  // The braced list of pointers compiles only while both tables have the same length, because the
  // length is part of the std::array type.
  for (const auto* table : {&BIT_TYPES, &REGISTER_TYPES})
    for (const InputType& row : *table)
      if (row.function == function) return row.input_type;
  return "holding";
}

// An empty result means that no swap line is written, as for a missing order or an unknown one
// such as "XYZ".
std::string_view swap_of(const Json& point) {
  std::string order = upper(text_or(point, "order", ""));
  for (const SwapRow& row : SWAP)
    if (row.order == order) return row.swap;
  return "";
}

// Rows 6 to 12 of a sensor's lines.
void sensor_lines(const Json& point, const std::string& data_type, Lines& out) {
  out.add(8, "data_type: " + data_type);
  // Returning here leaves swap, scale, offset, precision and unit unread, so a string point with
  // the scale "abc" exports without an error.
  if (data_type == "string") {
    out.add(8, "count: " + number(int_field(point, "length", 1)));
    return;
  }
  if (std::string_view swap = swap_of(point); !swap.empty()) out.add(8, "swap: " + std::string(swap));
  const Json* scale = member(point, "scale");
  // The truth test drops 0, null and ""; the numeric test then drops every spelling of 1, such as
  // "1.0". The value is written as it was sent, so the text "0.1" keeps its quotes and the number
  // 0.1 has none.
  if (scale && truthy(*scale) && to_float(*scale, "scale") != 1) out.add(8, "scale: " + _quote(*scale));
  const Json* offset = member(point, "offset");
  // The text "0" counts as true, so it takes the numeric comparison to drop it.
  if (offset && truthy(*offset) && to_float(*offset, "offset") != 0) out.add(8, "offset: " + _quote(*offset));
  if (auto precision = _precision(point, data_type)) out.add(8, "precision: " + number(*precision));
  const Json* unit = member(point, "unit");
  if (unit && truthy(*unit)) out.add(8, "unit_of_measurement: " + _quote(*unit));
}

// The entities of the points, sorted into sensors and binary sensors.
struct Entities {
  Lines sensors;
  Lines binary_sensors;
  std::vector<std::string>& skipped;
  std::set<std::string>& unique_ids;
};

// Only an absent, null or "" name takes the "Register" form, such as "Register 5" for address 5.
// The test is narrower than truthy, so a name sent as the number 0 is kept.
std::string entity_name(const Json& point) {
  const Json* name = member(point, "name");
  if (name && !name->is_null() && !(name->is_string() && name->get<std::string>().empty()))
    return strip(value_text(*name));
  const Json* address = member(point, "address");
  return strip("Register " + (address ? value_text(*address) : "0"));
}

// Appends "_2" until the id is free, so a third "Leistung" becomes hub_leistung_2_2, not
// hub_leistung_3. The ids therefore depend on the order of the points.
std::string unique_id(const std::string& hub_slug, const std::string& name, Entities& all) {
  std::string id = hub_slug + "_" + _slug(name);
  while (all.unique_ids.count(id)) id += "_2";
  all.unique_ids.insert(id);
  return id;
}

void add_entity(const Json& point, const std::string& hub_slug, std::int64_t scan_interval, Entities& all) {
  if (!point.is_object()) throw BriselError("Jeder Datenpunkt muss ein Objekt sein.");
  std::string name = entity_name(point);
  std::string id = unique_id(hub_slug, name, all);
  std::int64_t function = int_field(point, "function", 3);
  bool binary = function == 1 || function == 2;
  std::string data_type = register_data::lower_text(text_or(point, "data_type", "uint16"));
  if (!binary && std::find(HA_DATA_TYPES.begin(), HA_DATA_TYPES.end(), data_type) == HA_DATA_TYPES.end()) {
    all.skipped.push_back(comment_text(name));
    return;
  }
  Lines lines;
  // Home Assistant's Modbus sensors know no value texts: they go along as comments.
  for (const std::string& text : register_data::point_text_lines(point)) lines.add(6, "# " + comment_text(text));
  lines.add(6, "- name: " + _quote(name));
  lines.add(8, "unique_id: " + _quote(id));
  lines.add(8, "device_address: " + number(int_field(point, "unit_id", 1)));
  lines.add(8, "address: " + number(int_field(point, "address", 0)));
  lines.add(8, "input_type: " + std::string(input_type(function)));
  if (!binary) sensor_lines(point, data_type, lines);
  lines.add(8, "scan_interval: " + number(scan_interval));
  (binary ? all.binary_sensors : all.sensors).append(lines);
}

// Without entities the title is left out as well, since a key with nothing below it would read as
// null in YAML.
void add_section(Lines& out, const char* title, const Lines& entities) {
  if (entities.lines.empty()) return;
  out.add(4, title);
  out.append(entities);
}

std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : separator) + part;
  return out;
}

// The points sorted into hubs: a point with its own `device` goes to the hub of that
// connection, every other point to the hub of `connection`; hubs in the order their first
// point is listed.
struct Hub {
  const Json* connection;
  std::vector<const Json*> points;
};

std::string hub_key(const Json& connection) {
  Json key = Json::array();
  for (const char* name : {"transport", "host", "port", "serial_port"}) {
    const Json* value = member(connection, name);
    key.push_back(value ? *value : Json());
  }
  return key.dump();
}

std::vector<Hub> hubs_of(const Json& points, const Json& connection) {
  std::vector<Hub> hubs;
  std::vector<std::string> keys;
  for (const Json& point : points) {
    const Json* device = point.is_object() ? member(point, "device") : nullptr;
    const Json& where = device && device->is_object() ? *device : connection;
    std::string key = hub_key(where);
    auto found = std::find(keys.begin(), keys.end(), key);
    if (found == keys.end()) {
      keys.push_back(key);
      hubs.push_back(Hub{&where, {}});
      found = keys.end() - 1;
    }
    hubs[static_cast<std::size_t>(found - keys.begin())].points.push_back(&point);
  }
  return hubs;
}

}  // namespace

std::string build_yaml(const Json& points, const Json& connection, const std::string& hub_name,
                       std::int64_t scan_interval) {
  if (!truthy(points)) throw BriselError("Keine Datenpunkte für den Export vorhanden.");
  if (!points.is_array()) throw BriselError("Die Datenpunkte müssen als Liste gesendet werden.");
  Lines out;
  for (const char* line : HEADER) out.add(0, line);
  std::string name = strip(hub_name);
  std::vector<std::string> skipped;
  std::set<std::string> unique_ids;
  std::set<std::string> hub_names;
  for (const Hub& device : hubs_of(points, connection)) {
    const Json& c = *device.connection;
    std::string transport = text_or(c, "transport", "");
    if (transport == "ascii_tcp") throw BriselError(ASCII_TCP_UNSUPPORTED);
    bool serial = transport == "rtu_serial" || transport == "ascii_serial";
    std::string hub = serial ? serial_hub(c, name, transport == "ascii_serial", out, hub_names)
                             : network_hub(c, name, out, hub_names);
    if (std::int64_t wait = int_or(c, "wait_ms", 0); wait != 0)
      out.add(4, "message_wait_milliseconds: " + number(wait));
    Entities all{{}, {}, skipped, unique_ids};
    for (const Json* point : device.points) add_entity(*point, _slug(hub), scan_interval, all);
    add_section(out, "sensors:", all.sensors);
    add_section(out, "binary_sensors:", all.binary_sensors);
  }
  if (!skipped.empty())
    out.add(0, "# Nicht exportiert (Datentyp ohne Entsprechung in Home Assistant): " + joined(skipped, ", "));
  return joined(out.lines, "\n") + "\n";
}

Json export_home_assistant(const Json& request) {
  // No points is the first test: it decides even over fields that cannot be read.
  const Json* points = member(request, "points");
  if (!points || !truthy(*points)) throw BriselError("Keine Datenpunkte für den Export vorhanden.");
  const Json* connection = member(request, "connection");
  std::string name = text_or(request, "name", "");
  std::int64_t scan_interval = int_or(request, "scan_interval", 15);
  // A missing connection becomes an empty object, so the request fails in network_hub with the
  // message about the missing IP address.
  std::string yaml = build_yaml(*points, connection ? *connection : Json::object(), name, scan_interval);
  return Json{{"ok", true}, {"yaml", yaml}};
}

}  // namespace brisel::ha_export
