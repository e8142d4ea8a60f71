// Point lists from and to spreadsheets: a CSV file or pasted cells read into points with the
// guessed (or the technician's) column mapping, every unusable row listed with its reason;
// and the point list or a catalog entry's points written in the program's own layout, which
// reads back unchanged.
#pragma once

#include <string>

#include "util/json.h"

namespace brisel::point_sheet {

// Rows listed with their reason at most; the count covers all of them.
inline constexpr std::size_t MAX_LISTED_ROWS = 500;
// Data records shown in the preview.
inline constexpr std::size_t PREVIEW_ROWS = 12;

// POST /api/point-sheet/read. Request: `text` (pasted cells) or `data_base64` (a file's
// bytes); optional `mapping` (point key → column index or null; as answered), `header_row`
// (record number 1…, 0 for none), `notation` ("protocol", "register", "modicon"),
// `function`, `data_type` and `unit_id` (for rows without them), `purpose` ("points" or
// "catalog": an empty address, function or factor cell stays null there).
// Answer: {"ok": true, "separator": "tab"|";"|",", "header_row", "notation", "mapping",
// "columns": [{"index", "title", "key"}], "preview": [{"row", "cells"}], "points",
// "rejected": [{"row", "reason"}], "rejected_count", "notes": [{"row", "text"}],
// "notes_count", "data_rows", "blank_rows"}. Row numbers count records from 1, as a
// spreadsheet numbers its rows.
// Throws BriselError (400) for a request without text, base64 that does not decode, and the
// refusals of sheet_text and split_sheet.
Json read_sheet(const Json& request);

// The CSV text of `points` in the program's own layout `layout` ("points": the point list;
// "catalog": catalog points): a byte order mark, the titles and one line per point; ";"
// between fields, each in double quotes, CR LF; decimal commas; bit names and value texts as
// "0=Alarm | 3=Übertemperatur"; a text that a spreadsheet would run as a formula gets a
// leading apostrophe.
std::string sheet_csv(const Json& points, const std::string& layout);

// POST /api/point-sheet/export: {"points", "layout"} → {"ok": true, "csv", "rows"}. Throws
// BriselError (400) "Keine Datenpunkte zum Exportieren." and for an unknown layout.
Json export_sheet(const Json& request);

}  // namespace brisel::point_sheet
