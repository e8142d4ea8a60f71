// Reading the cells of a point list.
#include "point_sheet/cell_values.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "util/text.h"

namespace brisel::point_sheet {

namespace {

// `to` is appended as it stands, so it must be lower-case ASCII, also for the capital letters.
struct Fold {
  std::string_view from;
  const char* to;
};
// UTF-8 letters of German, French and Italian names folded to ASCII.
constexpr Fold FOLDS[] = {
    {"ä", "ae"}, {"ö", "oe"}, {"ü", "ue"}, {"Ä", "ae"}, {"Ö", "oe"}, {"Ü", "ue"}, {"ß", "ss"}, {"é", "e"},
    {"è", "e"},  {"ê", "e"},  {"à", "a"},  {"â", "a"},  {"ô", "o"},  {"î", "i"},  {"ç", "c"},  {"°", "deg"},
};

// `value` is the Modbus read function: 1 coils, 2 discrete inputs, 3 holding registers, 4 input
// registers.
struct Name {
  const char* text;  // folded and without blanks
  int value;
};
// Compared with the whole cell, so short entries such as "do" or "ir" cannot match inside longer
// words. "3x" and "4x" look crossed but are right: 3x references are input registers, read with
// function 4, and 4x are holding registers, read with function 3.
constexpr Name FUNCTION_NAMES[] = {
    {"0x", 1},
    {"1x", 2},
    {"3x", 4},
    {"4x", 3},
    {"coil", 1},
    {"coils", 1},
    {"spule", 1},
    {"spulen", 1},
    {"discreteoutput", 1},
    {"discreteoutputs", 1},
    {"do", 1},
    {"discreteinput", 2},
    {"discreteinputs", 2},
    {"inputstatus", 2},
    {"di", 2},
    {"digitaleingang", 2},
    {"holding", 3},
    {"holdingregister", 3},
    {"holdingregisters", 3},
    {"hr", 3},
    {"halteregister", 3},
    {"input", 4},
    {"inputregister", 4},
    {"inputregisters", 4},
    {"ir", 4},
    {"eingangsregister", 4},
};
// Words that name a function inside longer texts ("03 Read Holding Registers").
constexpr Name FUNCTION_WORDS[] = {
    {"holding", 3}, {"inputreg", 4}, {"coil", 1}, {"discrete", 2}, {"halteregister", 3}, {"eingangsregister", 4},
};

struct TypeName {
  const char* text;  // folded and without blanks
  const char* data_type;
};
// Matched whole, never as a prefix. Plain "int", "uint" and "word" mean one register here, while
// "long", "dword" and "float" mean two.
constexpr TypeName TYPE_NAMES[] = {
    {"bool", "bool"},       {"boolean", "bool"},    {"bit", "bool"},          {"uint16", "uint16"},
    {"u16", "uint16"},      {"uint", "uint16"},     {"word", "uint16"},       {"unsigned16", "uint16"},
    {"unsigned", "uint16"}, {"ushort", "uint16"},   {"enum16", "uint16"},     {"bitfield16", "uint16"},
    {"int16", "int16"},     {"s16", "int16"},       {"sint16", "int16"},      {"i16", "int16"},
    {"int", "int16"},       {"short", "int16"},     {"signed16", "int16"},    {"sunssf", "int16"},
    {"float16", "float16"}, {"f16", "float16"},     {"half", "float16"},      {"uint32", "uint32"},
    {"u32", "uint32"},      {"udint", "uint32"},    {"dword", "uint32"},      {"unsigned32", "uint32"},
    {"ulong", "uint32"},    {"enum32", "uint32"},   {"bitfield32", "uint32"}, {"acc32", "uint32"},
    {"int32", "int32"},     {"s32", "int32"},       {"sint32", "int32"},      {"i32", "int32"},
    {"dint", "int32"},      {"long", "int32"},      {"signed32", "int32"},    {"float32", "float32"},
    {"float", "float32"},   {"f32", "float32"},     {"real", "float32"},      {"ieee754", "float32"},
    {"single", "float32"},  {"uint64", "uint64"},   {"u64", "uint64"},        {"ulint", "uint64"},
    {"qword", "uint64"},    {"acc64", "uint64"},    {"bitfield64", "uint64"}, {"unsigned64", "uint64"},
    {"int64", "int64"},     {"s64", "int64"},       {"i64", "int64"},         {"lint", "int64"},
    {"signed64", "int64"},  {"float64", "float64"}, {"f64", "float64"},       {"double", "float64"},
    {"lreal", "float64"},   {"string", "string"},   {"str", "string"},        {"ascii", "string"},
    {"char", "string"},     {"text", "string"},
};
// Tried only with digits behind them, as in "string16" or "char 20"; the digits are not kept.
constexpr const char* TEXT_PREFIXES[] = {"string", "str", "ascii", "char"};

// `registers` counts 16-bit registers. A string has 0 because its type does not fix a length;
// registers_of also gives 0 for an unknown type.
struct DataType {
  const char* name;
  int registers;
};
constexpr DataType DATA_TYPES[] = {
    {"bool", 1},    {"uint16", 1}, {"int16", 1}, {"float16", 1}, {"uint32", 2}, {"int32", 2},
    {"float32", 2}, {"uint64", 4}, {"int64", 4}, {"float64", 4}, {"string", 0},
};

// orders_of returns a reference, so the empty answer needs an object that outlives the call.
const std::vector<std::string> NO_ORDERS;
// Indexed by register count, with 0 and 3 left empty. A is the most significant byte and the
// letters stand in the order received, so CDAB is two registers with the low word first.
const std::array<std::vector<std::string>, 5> ORDERS = {{
    {},
    {"AB", "BA"},
    {"ABCD", "BADC", "CDAB", "DCBA"},
    {},
    {"ABCDEFGH", "BADCFEHG", "GHEFCDAB", "HGFEDCBA"},
}};

// Order words by register count 1, 2 and 4.
struct OrderWord {
  const char* text;  // folded and without blanks
  std::array<const char*, 3> orders;
};
// Entries that swap only whole words leave a single register at "AB", while byte swaps turn it
// into "BA". Punctuation folds to blanks, which are then removed, so "Big-Endian Byte Swap" is
// found as "bigendianbyteswap".
constexpr OrderWord ORDER_WORDS[] = {
    {"bigendian", {"AB", "ABCD", "ABCDEFGH"}},
    {"be", {"AB", "ABCD", "ABCDEFGH"}},
    {"msbfirst", {"AB", "ABCD", "ABCDEFGH"}},
    {"highwordfirst", {"AB", "ABCD", "ABCDEFGH"}},
    {"mswfirst", {"AB", "ABCD", "ABCDEFGH"}},
    {"normal", {"AB", "ABCD", "ABCDEFGH"}},
    {"standard", {"AB", "ABCD", "ABCDEFGH"}},
    {"littleendian", {"BA", "DCBA", "HGFEDCBA"}},
    {"le", {"BA", "DCBA", "HGFEDCBA"}},
    {"wordswap", {"AB", "CDAB", "GHEFCDAB"}},
    {"lowwordfirst", {"AB", "CDAB", "GHEFCDAB"}},
    {"lswfirst", {"AB", "CDAB", "GHEFCDAB"}},
    {"swapped", {"AB", "CDAB", "GHEFCDAB"}},
    {"byteswap", {"BA", "BADC", "BADCFEHG"}},
    {"bigendianbyteswap", {"BA", "BADC", "BADCFEHG"}},
    {"littleendianbyteswap", {"AB", "CDAB", "GHEFCDAB"}},
};

struct Kind {
  const char* key;
  const char* label;  // folded
};
constexpr Kind KINDS[] = {
    {"free", "frei"},     {"energy", "energie"},     {"power", "leistung"},         {"voltage", "spannung"},
    {"current", "strom"}, {"frequency", "frequenz"}, {"temperature", "temperatur"}, {"percent", "prozent"},
    {"other", "andere"},
};
struct UnitKind {
  const char* unit;  // lower case
  const char* kind;
};
// Case is lost before the comparison, so MW and mW share the entry "mw". That does no harm, as
// both are a power and just the kind is looked up.
constexpr UnitKind UNIT_KINDS[] = {
    {"wh", "energy"},    {"kwh", "energy"},     {"mwh", "energy"},       {"varh", "energy"},   {"kvarh", "energy"},
    {"vah", "energy"},   {"kvah", "energy"},    {"w", "power"},          {"kw", "power"},      {"mw", "power"},
    {"var", "power"},    {"kvar", "power"},     {"va", "power"},         {"kva", "power"},     {"v", "voltage"},
    {"kv", "voltage"},   {"mv", "voltage"},     {"a", "current"},        {"ma", "current"},    {"ka", "current"},
    {"hz", "frequency"}, {"°c", "temperature"}, {"degc", "temperature"}, {"k", "temperature"}, {"°f", "temperature"},
    {"%", "percent"},
};

// "Holding-Register" folds to "holding register" and ends as "holdingregister", the spelling used
// in the tables.
std::string without_blanks(std::string_view cell) {
  std::string out = folded(cell);
  std::erase(out, ' ');
  return out;
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<long long> integer_of(std::string_view s, int base = 10) {
  long long v = 0;
  // Up to 18 decimal digits always fit a long long. Longer hexadecimal values that do not fit are
  // caught by the error code below.
  if (s.empty() || s.size() > 18) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // Requires the whole text to be used up, so "12a" is no number rather than 12.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A decimal or hexadecimal integer of 0 or more.
std::optional<long long> plain_address(std::string_view cell) {
  std::string s = ascii_lower(strip(cell));
  // "0x9C40" and "9C40h" both give 40000. Without either mark the cell must be all decimal digits,
  // so a bare "9C40" is refused.
  if (s.starts_with("0x")) return integer_of(std::string_view(s).substr(2), 16);
  if (s.size() > 1 && s.back() == 'h') return integer_of(std::string_view(s).substr(0, s.size() - 1), 16);
  return is_digits(s) ? integer_of(s) : std::nullopt;
}

std::optional<Address> modicon_address(std::string_view cell) {
  std::string s = strip(cell);
  if (!looks_modicon(s)) return std::nullopt;
  // Indexed by the leading digit. The 0 at index 2 is never used, because looks_modicon refuses a
  // leading 2.
  constexpr int FUNCTION_OF_PREFIX[] = {1, 2, 0, 4, 3};
  // Always holds a value: looks_modicon has already checked that these are four or five digits.
  long long reference = *integer_of(std::string_view(s).substr(1));
  if (reference < 1) return std::nullopt;
  // References count from 1 and addresses from 0: "40001" gives reference 1, so address 0 with
  // function 3. "40000" was refused above.
  return Address{reference - 1, FUNCTION_OF_PREFIX[s[0] - '0']};
}

// The number text with grouping dropped and "." as the decimal mark, or none.
std::optional<std::string> plain_number(std::string_view cell) {
  std::string s;
  for (char c : strip(cell))
    if (c != ' ' && c != '\'') s += c;
  // The typographic apostrophe and thin spaces group thousands in Swiss texts.
  for (std::string_view group : {"\xE2\x80\x99", "\xE2\x80\x89", "\xC2\xA0"})
    for (auto at = s.find(group); at != std::string::npos; at = s.find(group)) s.erase(at, group.size());
  auto last_comma = s.rfind(','), last_point = s.rfind('.');
  // 0 means no decimal mark, so every comma and point is dropped as grouping. With both marks the
  // later one is decimal: "1.234,5" becomes "1234.5". One kind used repeatedly is grouping, so
  // "1,234,567" becomes "1234567", but a single mark is decimal and "1,234" is read as 1.234.
  char decimal = 0;
  if (last_comma != std::string::npos && last_point != std::string::npos)
    decimal = last_comma > last_point ? ',' : '.';
  else if (last_comma != std::string::npos)
    decimal = std::count(s.begin(), s.end(), ',') == 1 ? ',' : 0;
  else if (last_point != std::string::npos)
    decimal = std::count(s.begin(), s.end(), '.') == 1 ? '.' : 0;
  std::string out;
  for (char c : s) {
    if (c == decimal)
      out += '.';
    else if (c != ',' && c != '.')
      out += c;
  }
  // from_chars accepts a leading minus but no plus.
  if (out.starts_with('+')) out.erase(0, 1);
  return out;
}

std::optional<double> double_of(std::string_view s) {
  double v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars also reads "inf" and "nan", which isfinite turns away, as neither is a usable cell
  // value.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

std::string folded(std::string_view cell) {
  std::string out;
  // Remembers a gap until the next word needs it. Runs of blanks and punctuation thus shrink to
  // one blank and vanish at both ends: " Holding-Reg. " gives "holding reg".
  bool blank = false;
  for (std::size_t i = 0; i < cell.size();) {
    const char* fold = nullptr;
    std::size_t length = 1;
    for (const Fold& f : FOLDS)
      if (cell.substr(i).starts_with(f.from)) fold = f.to, length = f.from.size();
    // isalnum and tolower are undefined for negative values, which bytes of 0x80 and above would
    // be in a signed char.
    auto c = static_cast<unsigned char>(cell[i]);
    bool word = fold || std::isalnum(c) || c == '%';
    if (!word) {
      blank = !out.empty();
      // Steps over a whole UTF-8 character by its lead byte, 0xE2 for instance being three bytes
      // long. A cut character at the end may push i past the size, which just ends the loop.
      i += c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    if (fold)
      out += fold;
    else
      out += static_cast<char>(std::tolower(c));
    i += length;
  }
  return out;
}

std::optional<Json> number_cell(std::string_view cell) {
  // A fraction such as "1/10" gives 0.1. Both sides go through this method again, and a zero
  // divisor gives none. The result is a floating-point number even when it divides evenly, as with
  // "10/5".
  auto slash = cell.find('/');
  if (slash != std::string_view::npos) {
    auto top = number_cell(cell.substr(0, slash)), bottom = number_cell(cell.substr(slash + 1));
    if (!top || !bottom || bottom->get<double>() == 0) return std::nullopt;
    return Json(top->get<double>() / bottom->get<double>());
  }
  auto text = plain_number(cell);
  if (!text) return std::nullopt;
  // Whole numbers stay integers in the Json value. "1e3" counts as floating point, and so does a
  // number too long for integer_of, which falls through to double_of.
  bool integral = text->find_first_of(".eE") == std::string::npos;
  if (integral)
    if (auto v = integer_of(*text)) return Json(*v);
  auto v = double_of(*text);
  return v ? std::optional<Json>(Json(*v)) : std::nullopt;
}

// notation_from_name searches through these texts, so they must stay distinct, and a changed text
// changes the names it accepts.
const char* notation_name(Notation notation) {
  switch (notation) {
    case Notation::one_based: return "register";
    case Notation::modicon: return "modicon";
    default: return "protocol";
  }
}

std::optional<Notation> notation_from_name(std::string_view name) {
  for (Notation n : {Notation::protocol, Notation::one_based, Notation::modicon})
    if (name == notation_name(n)) return n;
  return std::nullopt;
}

bool looks_modicon(std::string_view cell) {
  std::string_view s = cell;
  if (!is_digits(s) || (s.size() != 5 && s.size() != 6)) return false;
  if (s[0] != '0' && s[0] != '1' && s[0] != '3' && s[0] != '4') return false;
  long long reference = *integer_of(s.substr(1));
  // Four digits cannot exceed 9999. With five, "465536" is the last valid reference and gives
  // address 65535.
  return s.size() == 5 ? reference <= 9999 : reference <= 65536;
}

std::optional<Address> address_cell(std::string_view cell, Notation notation) {
  std::optional<Address> out;
  if (notation == Notation::modicon) {
    out = modicon_address(cell);
  } else if (auto v = plain_address(cell)) {
    // In one-based notation "1" is address 0, while "0" becomes -1 and fails the range check
    // below.
    long long a = notation == Notation::one_based ? *v - 1 : *v;
    // Function 0 says that the notation does not tell the function; only Modicon references carry
    // one.
    out = Address{a, 0};
  }
  if (!out || out->address < 0 || out->address > 65535) return std::nullopt;
  return out;
}

// Goes from strict to loose: whole names, then a bare function code, then words inside a longer
// text. 0 means none was recognised.
int function_cell(std::string_view cell) {
  std::string s = without_blanks(cell);
  if (s.empty()) return 0;
  for (const Name& n : FUNCTION_NAMES)
    if (s == n.text) return n.value;
  std::string_view digits = s;
  // "FC03" and "0x03" both reduce to "03" and give 3. A cell of just "0x" never gets here, as the
  // name table has already read it as coils.
  if (digits.starts_with("fc")) digits.remove_prefix(2);
  if (digits.starts_with("0x")) digits.remove_prefix(2);
  if (auto v = integer_of(digits); v && *v >= 1 && *v <= 4) return static_cast<int>(*v);
  // The first entry found wins, so the table order counts: "Discrete Output Coils" holds both
  // "coil" and "discrete" and gives 1.
  for (const Name& n : FUNCTION_WORDS)
    if (s.find(n.text) != std::string::npos) return n.value;
  return 0;
}

TypeCell type_cell(std::string_view cell) {
  TypeCell out;
  std::string s = folded(cell);
  std::string first = s.substr(0, s.find(' '));
  std::string joined = without_blanks(cell);
  // The whole cell goes before its first word: "unsigned 32" joins to "unsigned32" and gives
  // uint32, whereas "unsigned" alone would give uint16. "float32 word swap" matches nothing as a
  // whole and is found by its first word.
  for (const std::string& candidate : {joined, first}) {
    for (const TypeName& t : TYPE_NAMES)
      if (candidate == t.text) out.data_type = t.data_type;
    if (!out.data_type.empty()) break;
  }
  if (out.data_type.empty())
    for (const char* prefix : TEXT_PREFIXES)
      if (joined.starts_with(prefix) && is_digits(std::string_view(joined).substr(std::strlen(prefix))))
        out.data_type = "string";
  if (out.data_type.empty()) return out;
  // An order written with the type: "int32 (CDAB)", "float32 word swap".
  auto rest = s.find(' ');
  // Everything after the first blank is tried as an order: "int32 (CDAB)" folds to "int32 cdab"
  // and gives CDAB. The "32" of "unsigned 32" is no order and leaves the field empty.
  if (rest != std::string::npos)
    out.order = order_cell(std::string_view(s).substr(rest + 1), registers_of(out.data_type));
  return out;
}

std::string order_cell(std::string_view cell, int registers) {
  // Also guards the lookups below, as the count serves as an index into ORDERS and selects the
  // column of ORDER_WORDS.
  if (registers != 1 && registers != 2 && registers != 4) return "";
  std::string s = without_blanks(cell);
  // Only orders of the right length are compared, so "ABCD" for a type of four registers gives an
  // empty text.
  for (const std::string& order : ORDERS[static_cast<std::size_t>(registers)])
    if (s == ascii_lower(order)) return order;
  // Turns 1, 2 or 4 registers into column 0, 1 or 2.
  std::size_t width = registers == 1 ? 0 : registers == 2 ? 1 : 2;
  for (const OrderWord& w : ORDER_WORDS)
    if (s == w.text) return w.orders[width];
  return "";
}

int registers_of(std::string_view data_type) {
  for (const DataType& t : DATA_TYPES)
    if (data_type == t.name) return t.registers;
  return 0;
}

const std::vector<std::string>& orders_of(std::string_view data_type) {
  int registers = registers_of(data_type);
  return registers ? ORDERS[static_cast<std::size_t>(registers)] : NO_ORDERS;
}

std::string quantity_of_unit(std::string_view unit) {
  std::string u = ascii_lower(strip(unit));
  // Takes the unit out of brackets, "[kWh]" for example; an empty "[]" stays as it is and matches
  // nothing.
  if (u.size() > 2 && u.front() == '[' && u.back() == ']') u = u.substr(1, u.size() - 2);
  for (const UnitKind& k : UNIT_KINDS)
    if (u == k.unit) return k.kind;
  return "";
}

std::string quantity_cell(std::string_view cell) {
  std::string s = folded(cell);
  for (const Kind& k : KINDS)
    if (s == k.key || s == k.label) return k.key;
  // Hands on the raw cell, not the folded text: folding turns "°F" into "degf", which the unit
  // table does not hold.
  return quantity_of_unit(cell);
}

Json pairs_cell(std::string_view cell, long long lowest, long long highest, int& bad) {
  Json out = Json::object();
  std::map<long long, std::string> pairs;
  std::size_t start = 0;
  // With `<=` an empty last part after a closing "|" still gets a turn and is skipped. The final
  // start is size + 1, which ends the loop.
  while (start <= cell.size()) {
    std::size_t end = cell.find_first_of("|\n", start);
    if (end == std::string_view::npos) end = cell.size();
    std::string part = strip(cell.substr(start, end - start));
    start = end + 1;
    if (part.empty()) continue;
    // Splits at the first mark only, so "1=a:b" gives key 1 with the text "a:b".
    auto mark = part.find_first_of("=:");
    auto key = mark == std::string::npos ? std::nullopt : integer_of(strip(std::string_view(part).substr(0, mark)));
    std::string text =
        mark == std::string::npos ? "" : utf8_prefix(strip(std::string_view(part).substr(mark + 1)), 160);
    // A faulty pair is counted in `bad` and left out while the others are kept. `bad` is only ever
    // raised here, so the caller sets its starting value.
    if (!key || *key < lowest || *key > highest || text.empty()) {
      ++bad;
      continue;
    }
    // When a key appears twice, the later text replaces the earlier one and `bad` does not count
    // it.
    pairs[*key] = text;
  }
  for (auto& [key, text] : pairs) out[std::to_string(key)] = text;
  return out;
}

// Writes the form pairs_cell reads, such as "0=Aus | 1=Ein". Entries whose key is no integer or
// whose value is no text are left out.
std::string pairs_text(const Json& pairs) {
  // Integer keys put 2 before 10; sorted as text they would come the other way round.
  std::map<long long, std::string> ordered;
  if (pairs.is_object())
    for (auto& [key, text] : pairs.items())
      if (auto k = integer_of(key); k && text.is_string()) ordered[*k] = text.get<std::string>();
  std::string out;
  for (auto& [key, text] : ordered) out += (out.empty() ? "" : " | ") + std::to_string(key) + "=" + text;
  return out;
}

}  // namespace brisel::point_sheet
