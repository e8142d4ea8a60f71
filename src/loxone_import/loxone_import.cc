// Loxone template conversion: commands become catalog points with type, order and the
// linear correction as scale.
#include "loxone_import/loxone_import.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "loxone_import/template_reader.h"
#include "util/number_text.h"
#include "util/text.h"

namespace brisel::loxone_import {
namespace {

// One value type of the template: the low four bits of ModbusDataType, the catalog's type name and
// the number of 16-bit registers. Codes without a row, such as 5, have no type.
struct BaseType {
  int code;
  const char* data_type;
  int words;
};
constexpr BaseType BASE_TYPES[] = {{0, "uint16", 1},  {1, "int16", 1},  {2, "uint32", 2}, {3, "int32", 2},
                                   {4, "float32", 2}, {6, "uint64", 4}, {7, "int64", 4},  {8, "float64", 4}};
// Flag bits added to the type code. 163 is 128 + 32 + 3: an int32 with both swaps, so order
// "DCBA".
constexpr int REGISTER_SWAP = 32;
constexpr int BYTE_SWAP = 128;

// By register count: no flag, register order swapped, byte order swapped, both.
struct OrderRow {
  int words;
  const char* orders[4];
};
// A single register has no register order to swap, so its first two columns are equal, as are its
// last two.
constexpr OrderRow ORDERS[] = {{1, {"AB", "AB", "BA", "BA"}},
                               {2, {"ABCD", "CDAB", "BADC", "DCBA"}},
                               {4, {"ABCDEFGH", "GHEFCDAB", "BADCFEHG", "HGFEDCBA"}}};

struct WriteToRead {
  int write;
  int read;
};
// Write functions and the read function for the same kind of data: coils to 1, holding registers
// to 3.
constexpr WriteToRead WRITE_TO_READ[] = {{5, 1}, {15, 1}, {6, 3}, {16, 3}};

struct UnitKind {
  const char* unit;
  const char* kind;
};
// Keys are in lower case because kind_of folds the unit first; a new row in capitals would never
// match.
constexpr UnitKind KIND_BY_UNIT[] = {{"w", "power"},        {"kw", "power"},      {"wh", "energy"}, {"kwh", "energy"},
                                     {"mwh", "energy"},     {"v", "voltage"},     {"a", "current"}, {"hz", "frequency"},
                                     {"°c", "temperature"}, {"°", "temperature"}, {"%", "percent"}};

// Keeps an absent attribute apart from an empty one: the first gives none, the second an empty
// string.
std::optional<std::string> attribute(const Attributes& atts, const char* name) {
  auto it = atts.find(name);
  if (it == atts.end()) return std::nullopt;
  return it->second;
}

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A decimal number with "," read as "."; `fallback` when absent, not such a number or not
// finite (a value beyond the range of a double). Blanks around the number are allowed.
double _number(const Attributes& atts, const char* name, double fallback) {
  auto text = attribute(atts, name);
  if (!text) return fallback;
  std::string s = *text;
  for (char& c : s)
    if (c == ',') c = '.';
  // A view into `s`, which must stay alive and unchanged until the number has been scanned.
  std::string_view number = s;
  while (!number.empty() && ascii_space(number.front())) number.remove_prefix(1);
  while (!number.empty() && ascii_space(number.back())) number.remove_suffix(1);
  std::optional<double> value = scan_decimal(number);
  return value && std::isfinite(*value) ? *value : fallback;
}

// The integer part of a number attribute; none when it lies beyond every code in use.
std::optional<long long> _code(const Attributes& atts, const char* name, double fallback) {
  double value = std::trunc(_number(atts, name, fallback));
  // Converting a double outside the range of long long is undefined, so the bound has to be tested
  // before the cast.
  if (std::fabs(value) > 1e15) return std::nullopt;
  return static_cast<long long>(value);
}

// The unit without its value placeholders: "<v>" or "<v." with one or more digits and ">".
std::string _unit(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // "<v.1> kW" becomes "kW". An incomplete placeholder such as "<v.>" or "<v.1" fails the checks
    // below and is copied like ordinary text.
    if (text.compare(i, 2, "<v") == 0) {
      std::size_t j = i + 2;
      if (j + 1 < text.size() && text[j] == '.' && text[j + 1] >= '0' && text[j + 1] <= '9') {
        ++j;
        while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      }
      if (j < text.size() && text[j] == '>') {
        i = j + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return strip(out);
}

const char* kind_of(const std::string& unit) {
  // Only ASCII letters need folding here, the degree sign is the same in both cases. The whole
  // unit must match, so "kW/h" is "other".
  std::string key = ascii_lower(unit);
  for (const UnitKind& row : KIND_BY_UNIT)
    if (key == row.unit) return row.kind;
  return "other";
}

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

const BaseType* base_type(long long code) {
  for (const BaseType& t : BASE_TYPES)
    if (t.code == (code & 15)) return &t;
  return nullptr;
}

const char* order_for(int words, long long code) {
  // The two flags form the column index: register swap adds 1, byte swap adds 2. With both set and
  // two registers, column 3 gives "DCBA".
  int column = ((code & REGISTER_SWAP) ? 1 : 0) + ((code & BYTE_SWAP) ? 2 : 0);
  for (const OrderRow& row : ORDERS)
    if (row.words == words) return row.orders[column];
  return "";
}

std::string _title(const Attributes& root, const std::string& filename) {
  std::string title = attribute(root, "Title").value_or("");
  // Without a dot rfind returns npos, and the minimum keeps the whole name: "meter.xml" gives
  // "meter", "meter" stays as it is.
  if (title.empty()) title = filename.substr(0, std::min(filename.size(), filename.rfind('.')));
  if (title.empty()) title = "Loxone-Vorlage";
  return strip(title);
}

// One point, or none when the command is skipped.
std::optional<Json> command_point(const Attributes& cmd) {
  std::string name = strip(attribute(cmd, "Title").value_or(""));
  // A command without ModbusCmd counts as function 3. Write functions are then replaced by their
  // read counterpart and remembered for a caveat: 16 becomes 3.
  auto function = _code(cmd, "ModbusCmd", 3);
  bool write = false;
  for (const WriteToRead& row : WRITE_TO_READ)
    if (function && *function == row.write) function = row.read, write = true;
  std::string address = attribute(cmd, "ModbusAddress").value_or("");
  // At most 18 digits, because every such number fits a long long and std::stoll below cannot
  // throw. A missing address is empty and fails all_digits.
  if (name.empty() || !function || *function < 1 || *function > 4 || !all_digits(address) || address.size() > 18)
    return std::nullopt;
  auto code = _code(cmd, "ModbusDataType", 0);
  const BaseType* type = code ? base_type(*code) : nullptr;
  bool coil = *function == 1 || *function == 2;
  // Functions 1 and 2 deliver bits, so they need no known type code. For the others a non-null
  // type also means that `code` holds a value, which the order lookup below relies on.
  if (!coil && !type) return std::nullopt;
  double source_low = _number(cmd, "SourceValLow", 0), source_high = _number(cmd, "SourceValHigh", 100);
  double dest_low = _number(cmd, "DestValLow", 0), dest_high = _number(cmd, "DestValHigh", 100);
  double span = source_high - source_low;
  // Straight line through two points: source 4 to 20 and destination 0 to 100 give scale 100 / 16
  // = 6.25 and offset 0 - 4 * 6.25 = -25. An empty source range would divide by zero and takes
  // scale 1.
  double scale = span == 0 ? 1 : (dest_high - dest_low) / span;
  double offset = dest_low - source_low * scale;
  // Finite limits can still overflow when subtracted: a destination from -1e308 to 1e308 has an
  // infinite width.
  if (!std::isfinite(scale) || !std::isfinite(offset)) return std::nullopt;
  std::string unit = _unit(attribute(cmd, "Unit").value_or(""));
  std::vector<std::string> caveats;
  // The point carries only a scale, so its offset is not applied but told to the user as text.
  if (offset != 0) caveats.push_back("Loxone-Korrektur mit Offset " + general_number(offset));
  if (write) caveats.push_back("in der Vorlage als Schreibbefehl hinterlegt – Lesbarkeit prüfen");
  if (std::string hint = strip(attribute(cmd, "HintText").value_or("")); !hint.empty()) caveats.push_back(hint);
  std::string joined;
  for (const auto& c : caveats) joined += (joined.empty() ? "" : "; ") + c;
  Json point = Json::object();
  point["name"] = name;
  point["quantity_kind"] = kind_of(unit);
  point["function"] = *function;
  point["address"] = std::stoll(address);
  point["data_type"] = coil ? "bool" : type->data_type;
  point["order"] = coil ? "" : order_for(type->words, *code);
  // Ten decimals cut endless fractions: 100 / 30000 is stored as 0.0033333333. The offset was
  // computed from the unrounded scale.
  point["scale"] = round_half_even(scale, 10);
  point["unit"] = unit;
  point["confidence"] = "mittel";
  point["caveats"] = joined;
  return point;
}

std::string connection_hints(const Attributes& root) {
  struct Hint {
    const char* attribute;
    const char* label;
  };
  constexpr Hint HINTS[] = {
      {"Baudrate", "Baudrate"}, {"Stopbits", "Stoppbits"}, {"Parity", "Parität"}, {"Port", "Port"}};
  std::string out;
  for (const Hint& h : HINTS) {
    std::string value = attribute(root, h.attribute).value_or("");
    if (!value.empty()) out += (out.empty() ? "" : ", ") + std::string(h.label) + " " + value;
  }
  // The leading blank lets convert append the sentence directly to its notes; without any hint
  // nothing is added.
  return out.empty() ? "" : " Verbindung laut Vorlage: " + out + ".";
}

bool has_declaration(const std::string& xml) {
  // Folded to lower case, so the search finds the keywords in any spelling of capitals.
  std::string head = ascii_lower(utf8_prefix(xml, 4096));
  return head.find("<!doctype") != std::string::npos || head.find("<!entity") != std::string::npos;
}

}  // namespace

std::string general_number(double value) {
  char text[64];
  // The longest results, such as "-1.23457e+308", are far shorter than the buffer.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

Json convert(const std::string& xml, const std::string& filename) {
  // Runs before read_template, so a text rejected here never reaches the parser.
  if (has_declaration(xml))
    throw LoxoneImportError("XML mit DOCTYPE/ENTITY wird aus Sicherheitsgründen nicht gelesen.");
  Template tpl = read_template(xml);
  if (tpl.commands.empty()) throw LoxoneImportError("Keine Loxone-Modbus-Vorlage: es fehlen <ModbusCmd>-Einträge.");
  std::string title = _title(tpl.root, filename);
  // The first blank separates manufacturer and model: "Alpha Meter 2" gives "Alpha" and "Meter 2".
  // A title without a blank becomes the model alone.
  std::size_t space = title.find(' ');
  std::string manufacturer = space == std::string::npos ? "Loxone-Vorlage" : title.substr(0, space);
  std::string model = space == std::string::npos ? title : title.substr(space + 1);
  Json points = Json::array();
  int skipped = 0;
  for (const Attributes& cmd : tpl.commands) {
    if (auto point = command_point(cmd))
      points.push_back(std::move(*point));
    else
      ++skipped;
  }
  // Tested after the loop, as a template may hold commands that are all skipped; an entry without
  // points is never returned.
  if (points.empty()) throw LoxoneImportError("Die Vorlage enthält keine übernehmbaren Lese-Datenpunkte.");
  // Must be built before `points` is moved into the entry, since it reads their number.
  std::string notes = "Aus Loxone-Vorlage «" + (filename.empty() ? title : filename) + "» importiert (" +
                      std::to_string(points.size()) + " Datenpunkte" +
                      (skipped ? ", " + std::to_string(skipped) + " ausgelassen" : "") +
                      "). Adressen wie in der Vorlage (Loxone zählt ab 0)." + connection_hints(tpl.root);
  Json entry = Json::object();
  entry["schema"] = "dravik-device-catalog-entry";
  entry["schema_version"] = 1;
  entry["manufacturer"] = manufacturer;
  entry["model"] = model;
  entry["device_type"] = "sonstiges";
  entry["aliases"] = "";
  entry["notes"] = notes;
  entry["source_url"] = "";
  entry["source_note"] = SOURCE_NOTE;
  entry["verified"] = false;
  entry["points"] = std::move(points);
  return entry;
}

}  // namespace brisel::loxone_import
