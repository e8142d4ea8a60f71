// The text of a point list file or of cells pasted from a spreadsheet, split into rows and
// cells: encoding, separator and quotes as spreadsheets write them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::point_sheet {

// A file of MAX_SHEET_BYTES or more, or a table of MAX_SHEET_ROWS records or more, is refused.
inline constexpr std::size_t MAX_SHEET_BYTES = 10000000;
inline constexpr std::size_t MAX_SHEET_ROWS = 100000;
// More columns in one record, or more cells in all, are refused too.
inline constexpr std::size_t MAX_SHEET_COLUMNS = 500;
inline constexpr std::size_t MAX_SHEET_CELLS = 3000000;

// UTF-8 text of the bytes of a file: UTF-8 (a byte order mark dropped), UTF-16 with byte
// order mark, else Windows-1252 (what spreadsheets on Windows save as "CSV"). Line ends stay.
// Throws BriselError (400) for MAX_SHEET_BYTES bytes or more, for a spreadsheet or PDF
// file, and for a file that is no text (zero bytes or control characters).
std::string sheet_text(std::string_view bytes);

struct Sheet {
  char separator = ';';                        // '\t', ';' or ','
  std::vector<std::vector<std::string>> rows;  // every record, blank ones included
};

// The separator that splits most of the first lines into the same number of cells (tab
// before semicolon before comma when they tie), and the records it gives: cells in double
// quotes may hold separators, line ends and doubled quotes; a record ends at LF, CR LF or
// CR. Cells are trimmed, empty cells at the end of a record dropped. Throws BriselError (400)
// at MAX_SHEET_ROWS records, beyond MAX_SHEET_COLUMNS cells in a record or MAX_SHEET_CELLS in
// all.
Sheet split_sheet(std::string_view text);

}  // namespace brisel::point_sheet
