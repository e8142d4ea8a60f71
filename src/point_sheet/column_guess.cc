// Guessing the columns of a point list.
#include "point_sheet/column_guess.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "point_sheet/sheet_layout.h"
#include "util/text.h"

namespace brisel::point_sheet {

namespace {

// Works out a sheet's layout in steps that build on each other. header_row_of scores the first
// records through header_key, map_from_header assigns columns from the winning titles, and
// map_from_values fills keys still open by testing the cells below. guess_notation runs last, as
// it needs the address column and must know whether a function column was found. The steps share
// one Mapping, and a key set early is not overwritten later, so header words outrank values.
constexpr int MAX_HEADER_SEARCH = 30;
constexpr std::size_t MAX_VALUE_ROWS = 300;

// Order matters in the table below: guess_notation returns at the first entry with a phrase in the
// title, so a title naming both Modicon and a base gives Modicon.
struct NotationWords {
  const char* words;  // folded phrases, "|" between
  Notation notation;
};
constexpr NotationWords NOTATION_WORDS[] = {
    {"modicon|4x|4xxxx|40001", Notation::modicon},
    {"1 basiert|1 based|1 basis|ab 1|one based|plc", Notation::one_based},
    {"0 basiert|0 based|0 basis|ab 0|zero based|protokoll|protocol|hex", Notation::protocol},
};

// Whether the words of `phrase` stand together in `cell` (both folded).
bool has_phrase(const std::string& cell, std::string_view phrase) {
  // The blanks added on both sides make the match whole-word: "ab 1" is found in "adresse ab 1"
  // but not in "ab 10".
  std::string padded = " " + cell + " ";
  return padded.find(" " + std::string(phrase) + " ") != std::string::npos;
}

// Calls `visit` with views into `words`, so a phrase is valid only as long as that text. An empty
// `words` gives no call.
template <class Visit>
void each_phrase(std::string_view words, Visit visit) {
  std::size_t start = 0;
  while (start < words.size()) {
    std::size_t end = words.find('|', start);
    if (end == std::string_view::npos) end = words.size();
    visit(words.substr(start, end - start));
    start = end + 1;
  }
}

using Rows = std::vector<std::vector<std::string>>;

// Records may have fewer cells than the widest one. The static empty string lets a short record
// return a reference that stays valid.
const std::string& cell_at(const std::vector<std::string>& row, std::size_t column) {
  static const std::string empty;
  return column < row.size() ? row[column] : empty;
}

// The non-empty cells of `column` in up to MAX_VALUE_ROWS records after `header_row`.
std::vector<std::string> column_values(const Sheet& sheet, int header_row, std::size_t column) {
  std::vector<std::string> out;
  // With no header, `header_row` is -1 and reading starts at record 0. The limit counts collected
  // cells, so empty ones do not use it up.
  for (std::size_t r = static_cast<std::size_t>(header_row + 1); r < sheet.rows.size() && out.size() < MAX_VALUE_ROWS;
       ++r)
    if (const std::string& cell = cell_at(sheet.rows[r], column); !cell.empty()) out.push_back(cell);
  return out;
}

// True when at least 80 % of the values pass, so a few stray cells don't spoil a column: 8 of 10
// pass (80 >= 80), 7 of 9 do not (70 < 72). No values is false, which callers rely on before
// dividing by the count.
template <class Test>
bool mostly(const std::vector<std::string>& values, Test test) {
  if (values.empty()) return false;
  auto hits = std::count_if(values.begin(), values.end(), test);
  return hits * 10 >= static_cast<long>(values.size()) * 8;
}

bool is_number(const std::string& cell) { return number_cell(cell).has_value(); }

int header_row_of(const Sheet& sheet) {
  for (int r = 0; r < MAX_HEADER_SEARCH && r < static_cast<int>(sheet.rows.size()); ++r) {
    int named = 0, numbers = 0;
    for (const std::string& cell : sheet.rows[static_cast<std::size_t>(r)]) {
      if (cell.empty()) continue;
      // Numbers are tested first, so a numeric cell never counts as a title, even if it equals a
      // column word.
      if (is_number(cell))
        ++numbers;
      else if (header_key(cell).second > 0)
        ++named;
    }
    if (named >= 2 && numbers <= 1) return r;
  }
  return -1;
}

std::size_t column_count(const Sheet& sheet) {
  std::size_t n = 0;
  for (const auto& row : sheet.rows) n = std::max(n, row.size());
  return n;
}

void map_from_header(const std::vector<std::string>& header, Mapping& mapping) {
  std::vector<std::tuple<int, std::size_t, std::string>> candidates;  // score, column, key
  for (std::size_t c = 0; c < header.size(); ++c)
    if (auto [key, score] = header_key(header[c]); score > 0) candidates.emplace_back(-score, c, key);
  // Scores are stored negated, so ascending order puts the best match first; equal scores go to
  // the leftmost column. A weaker second column for the same key stays unmapped and open to the
  // value tests.
  std::sort(candidates.begin(), candidates.end());
  std::set<std::size_t> taken;
  for (auto& [score, column, key] : candidates)
    if (!mapping.contains(key) && !taken.contains(column)) mapping[key] = column, taken.insert(column);
}

// The columns that the values give away, for the keys still open.
void map_from_values(const Sheet& sheet, int header_row, bool no_header, Mapping& mapping) {
  std::set<std::size_t> taken;
  for (auto& [key, column] : mapping) taken.insert(column);
  struct Test {
    const char* key;
    bool (*fits)(const std::string&);
  };
  // Tried in this order, and a column claimed by one test is closed to the next. Plain numbers are
  // excluded where they would fit by accident: a column of 3s could be anything, not just function
  // codes.
  const Test TESTS[] = {
      {"data_type", [](const std::string& c) { return !type_cell(c).data_type.empty() && !is_number(c); }},
      {"function", [](const std::string& c) { return function_cell(c) != 0 && !is_number(c); }},
      {"order", [](const std::string& c) { return !order_cell(c, 2).empty() && c.size() >= 2; }},
      {"unit", [](const std::string& c) { return !quantity_of_unit(c).empty() && !is_number(c); }},
  };
  // "Quantity" names the register count in most makers' tables, but a column of quantity
  // names ("Voltage", "Energie") is the quantity kind.
  if (auto length = mapping.find("length"); length != mapping.end() && !mapping.contains("quantity_kind") &&
                                            mostly(column_values(sheet, header_row, length->second),
                                                   [](const std::string& c) { return !quantity_cell(c).empty(); })) {
    // The column stays in `taken`, so after this move no later test can claim it a second time.
    mapping["quantity_kind"] = length->second;
    mapping.erase(length);
  }
  std::size_t columns = column_count(sheet);
  for (const Test& test : TESTS) {
    if (mapping.contains(test.key)) continue;
    for (std::size_t c = 0; c < columns; ++c)
      if (!taken.contains(c) && mostly(column_values(sheet, header_row, c), test.fits)) {
        mapping[test.key] = c, taken.insert(c);
        break;
      }
  }
  if (!no_header) return;
  // Address: the integer column reaching highest (row numbers and lengths stay small);
  // name: the text column with the longest texts; factor: powers of ten, not all 1.
  long long best_top = -1;
  double best_length = 0;
  std::optional<std::size_t> address, name, scale;
  for (std::size_t c = 0; c < columns; ++c) {
    if (taken.contains(c)) continue;
    auto values = column_values(sheet, header_row, c);
    // Branch order matters: whole numbers such as 1 and 10 also read as addresses, so a column of
    // them competes for the address and doesn't reach the factor test.
    if (mostly(values, [](const std::string& v) { return address_cell(v, Notation::protocol).has_value(); })) {
      long long top = 0;
      for (const auto& v : values)
        if (auto a = address_cell(v, Notation::protocol)) top = std::max(top, a->address);
      // Starting from -1 lets a column holding only address 0 qualify. With tops of 50 and 400 the
      // second column wins; on a tie the left one stays.
      if (top > best_top) best_top = top, address = c;
    } else if (mostly(values, [](const std::string& v) { return !is_number(v); })) {
      double length = 0;
      for (const auto& v : values) length += static_cast<double>(utf8_length(v));
      length /= static_cast<double>(values.size());
      if (length > best_length) best_length = length, name = c;
    } else if (!scale &&
               mostly(values,
                      [](const std::string& v) {
                        auto n = number_cell(v);
                        if (!n) return false;
                        double x = n->get<double>();
                        // `p` gathers rounding error as it is multiplied, hence the relative
                        // tolerance instead of an exact comparison.
                        for (double p = 1e-6; p <= 1e6; p *= 10)
                          if (std::abs(x - p) <= p * 1e-9) return true;
                        return false;
                      }) &&
               std::any_of(values.begin(), values.end(),
                           [](const std::string& v) { return number_cell(v) != Json(1); })) {
      scale = c;
    }
  }
  if (address && !mapping.contains("address")) mapping["address"] = *address;
  if (name && !mapping.contains("name")) mapping["name"] = *name;
  if (scale && !mapping.contains("scale")) mapping["scale"] = *scale;
}

}  // namespace

std::pair<std::string, int> header_key(const std::string& cell) {
  std::string f = folded(cell);
  std::pair<std::string, int> best{"", 0};
  if (f.empty()) return best;
  for (const Column& column : columns())
    each_phrase(column.words, [&](std::string_view phrase) {
      // A whole-cell match gets 1000 on top of the phrase length: a 7-byte phrase scores 1007
      // alone in the cell and 7 inside a longer title.
      int score = f == phrase             ? 1000 + static_cast<int>(phrase.size())
                  : has_phrase(f, phrase) ? static_cast<int>(phrase.size())
                                          : 0;
      // Strictly greater, so on equal scores the column listed first in columns() keeps the cell.
      if (score > best.second) best = {column.key, score};
    });
  return best;
}

Notation guess_notation(const Sheet& sheet, int header_row, std::size_t column, bool function_column) {
  if (header_row >= 0) {
    std::string title = folded(cell_at(sheet.rows[static_cast<std::size_t>(header_row)], column));
    for (const NotationWords& n : NOTATION_WORDS) {
      bool named = false;
      each_phrase(n.words, [&](std::string_view phrase) { named = named || has_phrase(title, phrase); });
      if (named) return n.notation;
    }
  }
  auto values = column_values(sheet, header_row, column);
  // Past this line `values` is not empty and at least 80 % are references, so `prefixes` below has
  // at least one entry.
  if (!mostly(values, [](const std::string& v) { return looks_modicon(v); })) return Notation::protocol;
  std::set<char> prefixes;
  bool telling = false;
  for (const auto& v : values) {
    if (!looks_modicon(v)) continue;
    prefixes.insert(v[0]);
    telling = telling || v[0] == '0' || v.size() == 6;
  }
  // Five-digit values from 40001 up could also be plain protocol addresses. Without a function
  // column the leading digit is taken as the function, giving Modicon; beside a function column
  // they stay protocol. 30001 and 40001 together have two prefixes and are Modicon either way.
  bool registers_only = !prefixes.contains('0') && !prefixes.contains('1');
  if (telling || prefixes.size() > 1 || (registers_only && !function_column)) return Notation::modicon;
  return Notation::protocol;
}

Guess guess_columns(const Sheet& sheet) {
  Guess guess;
  guess.header_row = header_row_of(sheet);
  if (guess.header_row >= 0) map_from_header(sheet.rows[static_cast<std::size_t>(guess.header_row)], guess.mapping);
  map_from_values(sheet, guess.header_row, guess.header_row < 0, guess.mapping);
  if (auto a = guess.mapping.find("address"); a != guess.mapping.end())
    guess.notation = guess_notation(sheet, guess.header_row, a->second, guess.mapping.contains("function"));
  return guess;
}

}  // namespace brisel::point_sheet
