// Decoding and splitting of point list text.
#include "point_sheet/sheet_text.h"

#include <algorithm>
#include <array>
#include <map>

#include "request/brisel_error.h"
#include "util/text.h"

namespace brisel::point_sheet {

namespace {

// Windows-1252 differs from ISO 8859-1 in 0x80 to 0x9F; 0 marks the five unused bytes.
constexpr std::array<char16_t, 32> CP1252_HIGH = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

struct Signature {
  std::string_view start;
  const char* message;
};
// These are compared before any decoding, so a known foreign format gets its own advice instead of
// the general NOT_TEXT message. Each start is built from a plain literal and so ends at its first
// zero byte; a signature holding a zero byte would need an explicit length.
constexpr Signature FOREIGN_FILES[] = {
    {"PK\x03\x04",
     "Das ist eine Excel- oder ZIP-Datei – bitte die Tabelle als CSV speichern oder die Zeilen kopieren und "
     "einfügen."},
    {"\xD0\xCF\x11\xE0",
     "Das ist eine ältere Excel-Datei (.xls) – bitte die Tabelle als CSV speichern oder die "
     "Zeilen kopieren und einfügen."},
    {"%PDF", "Das ist eine PDF-Datei – bitte die Tabelle aus dem PDF kopieren und als Text einfügen."},
};
constexpr const char* NOT_TEXT = "Die Datei ist keine Textdatei – erwartet wird CSV oder Text aus einer Tabelle.";

// The first two bytes are the byte order mark and are skipped. An odd byte left at the end is
// dropped, since the loop needs both bytes of a unit.
std::string from_utf16(std::string_view bytes, bool little) {
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) -> char32_t {
    auto lo = static_cast<unsigned char>(bytes[little ? i : i + 1]);
    auto hi = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
    return static_cast<char32_t>(hi << 8 | lo);
  };
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. When the second unit is no low surrogate, i stays put, so that unit is decoded by
    // itself in the next round.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size()) {
      char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    // A surrogate still alone here has no UTF-8 form and becomes the replacement character.
    append_utf8(cp >= 0xD800 && cp < 0xE000 ? 0xFFFD : cp, out);
  }
  return out;
}

std::string from_cp1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    char32_t cp = b >= 0x80 && b < 0xA0 ? CP1252_HIGH[b - 0x80] : b;
    append_utf8(cp ? cp : 0xFFFD, out);
  }
  return out;
}

bool valid_utf8(std::string_view text) { return utf8_sanitize(text) == text; }

// Zero bytes, or other control characters than tab, line ends and form feed in more than
// one of a hundred characters of the start.
bool looks_binary(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return true;
  std::string_view start = text.substr(0, 8192);
  auto control = std::count_if(start.begin(), start.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f';
  });
  // Multiplying keeps the one percent test in whole numbers: of 8192 bytes, 81 controls pass
  // (8100) and 82 do not (8200). In a text below 100 bytes a single one is too many; an empty text
  // passes.
  return control * 100 > static_cast<long>(start.size());
}

// Cells of one line for the separator count, quotes respected; -1 when the line ends
// inside a quote (a cell spanning lines: that line tells nothing).
int cells_in_line(std::string_view line, char separator) {
  int cells = 1;
  bool quoted = false;
  for (char c : line) {
    // A doubled quote flips the state twice, so it needs no case of its own here.
    if (c == '"') quoted = !quoted;
    if (c == separator && !quoted) ++cells;
  }
  return quoted ? -1 : cells;
}

// A separator scores the number of lines that share its most frequent cell count. For "a;b;1,5",
// "c;d;2" and "e;f;3,5" the semicolon gives three cells in three lines, score 3, and the comma two
// cells in two lines, score 2. Lines without the separator do not count, and with no score at all
// the semicolon stays.
char guess_separator(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < text.size() && lines.size() < 60;) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    // Empty pieces are skipped, which covers blank lines and the gap between CR and LF, so they
    // use up none of the 60 samples.
    if (end > pos) lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  char best = ';';
  int best_score = 0;
  for (char separator : {'\t', ';', ','}) {
    std::map<int, int> counts;
    for (auto line : lines)
      if (int n = cells_in_line(line, separator); n > 1) ++counts[n];
    int score = 0;
    for (auto [cells, lines_with] : counts) score = std::max(score, lines_with);
    // The strict comparison lets the earlier separator win a tie, so the order in the loop above
    // is the order of preference.
    if (score > best_score) best = separator, best_score = score;
  }
  return best;
}

constexpr const char* TOO_MANY_CELLS = "Die Tabelle ist zu gross: höchstens 500 Spalten und 3'000'000 Zellen.";

// The limits are tested after the push: 500 cells pass and the 501st throws, even if it is empty
// and end_record would have dropped it.
void end_cell(std::vector<std::string>& record, std::string& cell, std::size_t& cells) {
  record.push_back(strip(cell));
  cell.clear();
  if (record.size() > MAX_SHEET_COLUMNS || ++cells > MAX_SHEET_CELLS) throw BriselError(TOO_MANY_CELLS);
}

// Dropped cells are also taken off the running total: "a;;b;;" is pushed as five cells but kept
// and counted as three. A blank line still adds an empty row, so row positions keep matching
// record numbers.
void end_record(std::vector<std::string>& record, std::string& cell, Sheet& sheet, std::size_t& cells) {
  end_cell(record, cell, cells);
  while (!record.empty() && record.back().empty()) record.pop_back(), --cells;
  sheet.rows.push_back(std::move(record));
  if (sheet.rows.size() >= MAX_SHEET_ROWS)
    throw BriselError("Die Tabelle ist zu lang: höchstens 99'999 Zeilen – bitte in kleinere Dateien aufteilen.");
  // A moved-from vector has no specified content, so it is cleared before the next record uses it.
  record.clear();
}

}  // namespace

std::string sheet_text(std::string_view bytes) {
  if (bytes.size() >= MAX_SHEET_BYTES)
    throw BriselError("Die Datei ist zu gross: Punktelisten unter 10 MB werden eingelesen.");
  for (const Signature& s : FOREIGN_FILES)
    if (bytes.starts_with(s.start)) throw BriselError(s.message);
  std::string text;
  // A mark settles the encoding. Without one, a single invalid UTF-8 sequence makes the whole
  // input Windows-1252, so valid UTF-8 has to be tried first: nearly every byte string can be read
  // as Windows-1252.
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
    text = from_utf16(bytes, bytes[0] == '\xFF');
  else if (bytes.starts_with("\xEF\xBB\xBF"))
    text = utf8_sanitize(bytes.substr(3));
  else
    text = valid_utf8(bytes) ? std::string(bytes) : from_cp1252(bytes);
  // The check runs on the decoded text, because plain UTF-16 is full of zero bytes in its raw
  // form.
  if (looks_binary(text)) throw BriselError(NOT_TEXT);
  return text;
}

// One pass over the bytes with `cell`, `record` and `quoted` as its state. Comparing single bytes
// works on UTF-8, since the bytes of a multi-byte character are never ASCII.
Sheet split_sheet(std::string_view text) {
  Sheet sheet;
  sheet.separator = guess_separator(text);
  std::vector<std::string> record;
  std::string cell;
  std::size_t cells = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c != '"')
        cell += c;
      else if (i + 1 < text.size() && text[i + 1] == '"')
        cell += '"', ++i;
      else
        quoted = false;
    } else if (c == '"' && strip(cell).empty()) {
      // Blanks before an opening quote are dropped. A quote after other text, as in 19" Rack, does
      // not open a quoted cell and is kept as a character.
      cell.clear();
      quoted = true;
    } else if (c == sheet.separator) {
      end_cell(record, cell, cells);
    } else if (c == '\n' || c == '\r') {
      // CR LF is taken as one line end; otherwise the LF would add a blank record after every row.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      end_record(record, cell, sheet, cells);
    } else {
      cell += c;
    }
  }
  // Stores a last line that has no line end. After a final line end both are empty, so no extra
  // row appears.
  if (!cell.empty() || !record.empty()) end_record(record, cell, sheet, cells);
  return sheet;
}

}  // namespace brisel::point_sheet
