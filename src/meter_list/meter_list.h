// The meter list: one row per verified point with connection, register description, last
// value, KNX DPT suggestion and plausibility hints, and its CSV text for spreadsheets.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "util/json.h"

namespace brisel::meter_list {

// The connection as the list shows it, from the request's connection object as sent (not
// validated; absent and null keys print as ""): "RTU {serial_port} · {baudrate} Baud
// {data_format}", "RTU über TCP {host}:{port}" or "Modbus TCP {host}:{port}" (port 502
// when absent).
std::string connection_text(const Json& connection);

// One row per point, in order; keys name, connection, unit_id, function, address,
// data_type, order, scale, offset, unit, value, value_text (what the value means by the
// point's value texts and bit names, "" without), dpt, dpt_label, dpt_note, hints. Fields
// "as sent" keep their JSON value (230 stays an integer, 230.0 a real). `values` maps the
// point's id as text to its last value.
// Throws BriselError (400) "Noch keine Datenpunkte für die Zählerliste vorhanden." when
// `points` is absent, null or empty, and for points that are no objects or whose function
// is not an integer.
Json build_rows(const Json& points, const Json& connection, const Json& values);

// Titles of the CSV columns, in order.
extern const std::array<std::string_view, 18> CSV_HEADER;

// The CSV text of `rows`: a byte order mark, then the titles and one line per row; ";"
// between fields, every field in double quotes (inner ones doubled), CR LF after every
// line. Integers print as digits, reals in shortest round-trip form ("230.0", "1e-05"),
// booleans as True/False, null as ""; Faktor, Offset and Letzter Wert use decimal commas.
// A field that starts with = + - @, a tab or a carriage return and is no number gets a
// leading apostrophe, so that a spreadsheet shows it as text instead of running it.
std::string build_csv(const Json& rows);

// POST /api/export/meter-list: {"ok": true, "rows", "csv", "warnings": rows with hints}.
Json export_meter_list(const Json& request);

}  // namespace brisel::meter_list
