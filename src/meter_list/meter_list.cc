// Meter list rows and CSV.
#include "meter_list/meter_list.h"

#include <cstdio>
#include <string_view>

#include "register_data/conversion.h"
#include "register_data/plausibility.h"
#include "register_data/point_texts.h"
#include "request/brisel_error.h"
#include "util/text.h"

namespace brisel::meter_list {

using register_data::Dpt;
using register_data::knx_dpt;
using register_data::member;
using register_data::plausibility;
using register_data::point_function;

// The titles and the fields from csv_fields are matched by position alone: 15 titles for COLUMNS,
// one for the joined hints and two for the empty fields at the end. A new column needs its title
// at the same place.
const std::array<std::string_view, 18> CSV_HEADER = {
    "Bezeichnung",         "Verbindung",       "Unit-ID",     "Funktion",      "Register",       "Datentyp",
    "Reihenfolge",         "Faktor",           "Offset",      "Einheit",       "Letzter Wert",   "Bedeutung",
    "KNX-DPT (Vorschlag)", "DPT-Beschreibung", "Hinweis DPT", "Plausibilität", "Gruppenadresse", "Raum / Verbraucher"};

namespace {

// Row keys of the CSV columns up to "Hinweis DPT"; a flag marks decimal-comma columns.
struct Column {
  const char* key;
  bool decimal_comma;
};
constexpr Column COLUMNS[] = {{"name", false},    {"connection", false}, {"unit_id", false}, {"function", false},
                              {"address", false}, {"data_type", false},  {"order", false},   {"scale", true},
                              {"offset", true},   {"unit", false},       {"value", true},    {"value_text", false},
                              {"dpt", false},     {"dpt_label", false},  {"dpt_note", false}};

// Absent and null print as ""; everything else as its text.
std::string shown_text(const Json* value) { return value && !value->is_null() ? value_text(*value) : ""; }

// The field as sent, or `fallback` when absent.
Json as_sent(const Json& point, const char* key, Json fallback) {
  // A null that was sent counts as present and is kept, so "offset": null stays null while a
  // missing offset becomes 0.
  const Json* value = member(point, key);
  return value ? *value : fallback;
}

std::string function_text(std::int64_t function) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "FC%02lld", static_cast<long long>(function));
  return buf;
}

Json row_name(const Json& point) {
  const Json* name = member(point, "name");
  if (name && !name->is_null() && !(name->is_string() && name->get<std::string>().empty())) return *name;
  return "Register " + value_text(as_sent(point, "address", 0));
}

// An order that was sent wins, even for functions 1 and 2. Without one, these two show "BIT" and
// the others stay empty.
std::string row_order(const Json& point, std::int64_t function) {
  const Json* order = member(point, "order");
  if (order && truthy(*order)) return value_text(*order);
  return function == 1 || function == 2 ? "BIT" : "";
}

// Changes ASCII letters and leaves the bytes of multi-byte UTF-8 characters alone, so such text
// stays intact.
std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

Json last_value(const Json& point, const Json& values) {
  const Json* id = member(point, "id");
  // Ids are compared as text, so the number 7 finds the key "7" and 1.0 finds "1.0". Points
  // without an id, or with null, share the key "". Without a match the value is null.
  const Json* value = member(values, id && !id->is_null() ? value_text(*id) : "");
  return value ? *value : Json();
}

Json build_row(const Json& point, const std::string& connection, const Json& values) {
  Dpt dpt = knx_dpt(point);
  std::int64_t function = point_function(point);
  Json value = last_value(point, values);
  // The hints are computed from the same value that the row shows, so both must come from one
  // lookup.
  Json hints = plausibility(point, value);
  return Json{{"name", row_name(point)},
              {"connection", connection},
              {"unit_id", as_sent(point, "unit_id", 1)},
              {"function", function_text(function)},
              {"address", as_sent(point, "address", 0)},
              {"data_type", upper(shown_text(member(point, "data_type")))},
              {"order", row_order(point, function)},
              {"scale", as_sent(point, "scale", 1)},
              {"offset", as_sent(point, "offset", 0)},
              {"unit", as_sent(point, "unit", "")},
              {"value", value},
              {"value_text", register_data::point_value_text(point, value)},
              {"dpt", dpt.dpt},
              {"dpt_label", dpt.label},
              {"dpt_note", dpt.note},
              {"hints", hints}};
}

// A field's text: integers as digits, reals in shortest round-trip form, booleans as
// True/False, null as "".
std::string csv_text(const Json& value) {
  if (value.is_null()) return "";
  return value_text(value);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "-3,5", "+12", "-1.5e-05": a number as the list writes it, with an optional sign, a
// decimal point or comma and an exponent.
bool plain_number(std::string_view text) {
  std::size_t i = 0;
  // Moves `i` past a run of digits and tells whether there was at least one. That is why "-", "1."
  // and "-e5" are no numbers.
  auto digits = [&] {
    std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i > start;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (!digits()) return false;
  if (i < text.size() && (text[i] == '.' || text[i] == ',')) {
    ++i;
    if (!digits()) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  // The whole text must be used up: for "-2+3" the scan stops after the 2, so it counts as text
  // and not as a number.
  return i == text.size();
}

// A spreadsheet reads a cell that starts with = + - @, a tab or a carriage return as a
// formula; such a text cell gets a leading apostrophe, which makes it text. Numbers stay.
std::string spreadsheet_text(const std::string& text) {
  // The empty test must stay in front, because front() on an empty string is undefined.
  if (text.empty() || std::string_view("=+-@\t\r").find(text.front()) == std::string_view::npos) return text;
  if (plain_number(text)) return text;
  return "'" + text;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Replaces points in any text, not just in numbers: "1.5 kW" becomes "1,5 kW", while "1e-05" has
// no point and stays.
std::string with_commas(std::string text) {
  for (char& c : text)
    if (c == '.') c = ',';
  return text;
}

void add_line(std::string& csv, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) csv += ';';
    // The apostrophe is added before quoting, so it ends up inside the quotes as part of the cell.
    // Decimal commas are already in place here, which is why plain_number accepts "-3,5" as well
    // as "-3.5".
    csv += quoted(spreadsheet_text(fields[i]));
  }
  csv += "\r\n";
}

std::vector<std::string> csv_fields(const Json& row) {
  std::vector<std::string> fields;
  for (const Column& column : COLUMNS) {
    const Json* value = member(row, column.key);
    // A key missing from the row gives an empty field instead of none, so the later columns do not
    // shift.
    std::string text = value ? csv_text(*value) : "";
    fields.push_back(column.decimal_comma ? with_commas(text) : text);
  }
  std::string hints;
  if (const Json* list = member(row, "hints"); list && list->is_array())
    for (const Json& hint : *list) hints += (hints.empty() ? "" : " ") + csv_text(hint);
  fields.push_back(hints);
  // Two empty fields for "Gruppenadresse" and "Raum / Verbraucher", for which a row holds no data.
  fields.push_back("");
  fields.push_back("");
  return fields;
}

// The request's list of points; a value that is no list is refused.
const Json& point_list(const Json& points) {
  // The emptiness test runs first, so null and [] report that there are no points yet. A non-empty
  // value of the wrong kind, such as {"a": 1}, gets the second message.
  if (!truthy(points)) throw BriselError("Noch keine Datenpunkte für die Zählerliste vorhanden.");
  if (!points.is_array()) throw BriselError("Die Datenpunkte müssen als Liste gesendet werden.");
  return points;
}

}  // namespace

std::string connection_text(const Json& connection) {
  auto text = [&](const char* key) { return shown_text(member(connection, key)); };
  std::string transport = text("transport");
  if (transport == "rtu_serial" || transport == "ascii_serial")
    return (transport == "ascii_serial" ? "ASCII " : "RTU ") + text("serial_port") + " · " + text("baudrate") +
           " Baud " + text("data_format");
  const Json* port = member(connection, "port");
  std::string port_text = port && !port->is_null() ? value_text(*port) : "502";
  // The comparison is exact: an absent, unknown or differently cased transport, such as "RTU_TCP",
  // is shown as Modbus TCP.
  std::string kind = transport == "rtu_tcp"     ? "RTU über TCP "
                     : transport == "ascii_tcp" ? "ASCII über TCP "
                     : transport == "udp"       ? "Modbus UDP "
                                                : "Modbus TCP ";
  return kind + text("host") + ":" + port_text;
}

Json build_rows(const Json& points, const Json& connection, const Json& values) {
  std::string connection_line = connection_text(connection);
  Json rows = Json::array();
  for (const Json& point : point_list(points)) {
    // One bad point ends the whole call with an exception; no partial list is returned.
    if (!point.is_object()) throw BriselError("Jeder Datenpunkt muss ein Objekt sein.");
    // A point with its own device names that device's connection.
    const Json* device = member(point, "device");
    rows.push_back(
        build_row(point, device && device->is_object() ? connection_text(*device) : connection_line, values));
  }
  return rows;
}

std::string build_csv(const Json& rows) {
  // The UTF-8 byte order mark, by which spreadsheets recognise the encoding; without it umlauts in
  // the titles may be shown wrongly.
  std::string csv = "\xEF\xBB\xBF";
  add_line(csv, std::vector<std::string>(CSV_HEADER.begin(), CSV_HEADER.end()));
  for (const Json& row : rows) add_line(csv, csv_fields(row));
  return csv;
}

Json export_meter_list(const Json& request) {
  const Json* points = member(request, "points");
  const Json* connection = member(request, "connection");
  const Json* values = member(request, "values");
  Json rows = build_rows(points ? *points : Json(), connection ? *connection : Json::object(),
                         values ? *values : Json::object());
  int warnings = 0;
  // Counts rows and not hints: a row with two hints adds 1.
  for (const Json& row : rows) warnings += row["hints"].empty() ? 0 : 1;
  return Json{{"ok", true}, {"rows", rows}, {"csv", build_csv(rows)}, {"warnings", warnings}};
}

}  // namespace brisel::meter_list
