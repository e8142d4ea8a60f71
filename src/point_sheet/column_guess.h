// Guessing the layout of a point list: which record is the header, which column holds which
// point key, and the notation of the addresses.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "point_sheet/cell_values.h"
#include "point_sheet/sheet_text.h"

namespace brisel::point_sheet {

// Point key → column index.
using Mapping = std::map<std::string, std::size_t>;

struct Guess {
  int header_row = -1;  // index of the header record among the sheet's rows; -1: none
  Mapping mapping;
  Notation notation = Notation::protocol;
};

// The key a header cell names best and how well (0: none): the whole cell equal to one of
// the column's words beats a word found inside the cell, a longer word a shorter one.
std::pair<std::string, int> header_key(const std::string& cell);

// The header: the first of the first 30 records with two or more cells that name a column
// and at most one number. Columns are taken from the header words; without a header, or for
// what the header leaves open, from the values (data types, function names, orders and
// units; without a header also the address, name and factor).
Guess guess_columns(const Sheet& sheet);

// The notation of the addresses in column `column` of the records after `header_row`: as the
// header names it ("1-basiert", "0-based", "Modicon"), else Modicon when the values are
// Modicon references with a leading zero, six digits or two function prefixes, or all of
// them 3xxxx/4xxxx and no function column, else 0-based.
Notation guess_notation(const Sheet& sheet, int header_row, std::size_t column, bool function_column);

}  // namespace brisel::point_sheet
