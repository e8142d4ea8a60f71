// The columns of a point list: the point keys a column can fill, the titles of the program's
// own layout and the header words that name each column in the sheets of makers.
#pragma once

#include <span>
#include <string_view>

namespace brisel::point_sheet {

// Which of the program's own layouts writes a column.
enum Layouts : unsigned { POINT_LIST = 1, CATALOG = 2, BOTH = 3 };

struct Column {
  const char* key;    // the point key the column fills ("name", "address", …)
  const char* title;  // title in the program's own layout
  unsigned layouts;
  // Header words that name the column, folded (see folded()), separated by "|".
  const char* words;
};

// Every column in the order of the program's own layouts.
std::span<const Column> columns();

// The column of point key `key`, or null.
const Column* column_of(std::string_view key);

}  // namespace brisel::point_sheet
