// Normalisation of catalog entries and points.
#include "device_catalog/catalog_entry.h"

#include <array>
#include <climits>

#include "register_data/point_texts.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "util/text.h"

namespace brisel::device_catalog {

using request::member_or_null;

namespace {

// A data type name with its width in 16-bit registers.
struct DataType {
  const char* name;
  int registers;
};
// Names are compared exactly, so "Float32" is unknown here. The width indexes ORDERS, so a type
// with a new width also needs a non-empty list there.
constexpr DataType DATA_TYPES[] = {
    {"bool", 1},  {"uint16", 1},  {"int16", 1},  {"float16", 1}, {"uint32", 2},
    {"int32", 2}, {"float32", 2}, {"uint64", 4}, {"int64", 4},   {"float64", 4},
};

// Register orders by register count; the first of each list is the default.
const std::array<std::vector<std::string>, 5> ORDERS = {{
    {},
    {"AB", "BA"},
    {"ABCD", "BADC", "CDAB", "DCBA"},
    {},
    {"ABCDEFGH", "BADCFEHG", "GHEFCDAB", "HGFEDCBA"},
}};

// A kind not in this list is stored as "other".
constexpr const char* QUANTITY_KINDS[] = {"free",      "energy",      "power",   "voltage", "current",
                                          "frequency", "temperature", "percent", "other"};
constexpr const char* CONFIDENCE_LEVELS[] = {"hoch", "mittel", "niedrig"};

template <class Table>
bool in_table(const Json& value, const Table& table) {
  // Numbers, null and other non-strings are never in a table.
  if (!value.is_string()) return false;
  for (const char* item : table)
    if (value == item) return true;
  return false;
}

// An integer of the JSON (not a boolean, not a float), else none.
std::optional<long long> _integer(const Json& value) {
  // Tested first because is_number_integer() is also true for unsigned values, and one above
  // LLONG_MAX would not fit the signed result.
  if (value.is_number_unsigned()) {
    auto v = value.get<unsigned long long>();
    if (v > static_cast<unsigned long long>(LLONG_MAX)) return std::nullopt;
    return static_cast<long long>(v);
  }
  if (value.is_number_integer()) return value.get<long long>();
  return std::nullopt;
}

// Gives null for negative numbers, fractions, booleans and strings: 40107 stays, while -1, 3.0 and
// "12" become null. Null therefore means that no usable address was sent.
Json _non_negative(const Json& value) {
  if (value.is_number_unsigned()) return value;
  auto v = _integer(value);
  return v && *v >= 0 ? Json(*v) : Json(nullptr);
}

// Returns 0 for an unknown name and for a value that is no string; normalise_point drops the point
// on 0.
int registers_of(const Json& data_type) {
  for (const DataType& t : DATA_TYPES)
    if (data_type == t.name) return t.registers;
  return 0;
}

// `registers` must be 1, 2 or 4, since the lists for 0 and 3 are empty and front() needs an
// element. An order of the wrong width falls back to the default: "CDAB" stays for two registers
// and becomes "AB" for one.
std::string _order(const Json& sent, int registers) {
  const auto& valid = ORDERS[static_cast<std::size_t>(registers)];
  for (const auto& order : valid)
    if (sent == order) return order;
  return valid.front();
}

// Keeps the read codes 1 to 4; 5, 0 or "3" become null, and the point itself is kept.
Json _function(const Json& value) {
  auto v = _integer(value);
  return v && *v >= 1 && *v <= 4 ? Json(*v) : Json(nullptr);
}

// A number sent as text, such as "0.1", becomes null; it is not parsed.
Json _scale(const Json& value) { return value.is_number() ? value : Json(nullptr); }

// Appends the lower-case form of one code point as UTF-8; code points outside the handled ranges
// pass unchanged.
void put_lower(char32_t cp, std::string& out) {
  // The lower case of Ÿ lies in Latin-1. It has to come before the Latin Extended-A rule, which
  // would turn 0x178 into 0x179.
  if (cp == 0x178)
    cp = 0xFF;
  else if ((cp >= 'A' && cp <= 'Z') || (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7))
    cp += 0x20;
  else if (cp >= 0x100 && cp <= 0x17F && cp != 0x130 && cp != 0x138 && cp != 0x149 && cp != 0x17F) {
    // In most of this block capitals are even and the small letter follows, as in 0x160 to 0x161.
    // In these two ranges the capitals are odd, as in 0x141 to 0x142. The code points excluded
    // above have no partner one step up.
    bool odd_lower = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
    if (odd_lower ? (cp % 2 == 1) : (cp % 2 == 0)) cp += 1;
  } else if ((cp >= 0x391 && cp <= 0x3AB && cp != 0x3A2))
    cp += 0x20;
  else if (cp >= 0x410 && cp <= 0x42F)
    cp += 0x20;
  else if (cp >= 0x400 && cp <= 0x40F)
    cp += 0x50;
  append_utf8(cp, out);
}

// Decodes the code point starting at `i` and moves `i` past it. `i` must be below the size of `s`.
// The bytes C3 9C give (0x03 << 6) | 0x1C = 0xDC, which is Ü.
char32_t decode_at(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  int len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // A sequence cut off at the end is taken as a single byte. This prevents reading past the text,
  // and `i` still advances, so the loop in unicode_lower ends.
  if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (byte(i + static_cast<std::size_t>(k)) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

}  // namespace

// Compares exactly; callers lower-case the key first.
bool is_device_type(std::string_view key) {
  for (const DeviceType& t : DEVICE_TYPE_LABELS)
    if (key == t.key) return true;
  return false;
}

// Only a missing name or an unknown data type drops the point. Other unusable members are replaced
// by null, an empty text or a default.
Json normalise_point(const Json& point) {
  if (!point.is_object()) return nullptr;
  std::string name = clean_text(member_or_null(point, "name"), 160);
  int registers = registers_of(member_or_null(point, "data_type"));
  if (name.empty() || registers == 0) return nullptr;
  const Json& kind = member_or_null(point, "quantity_kind");
  const Json& confidence = member_or_null(point, "confidence");
  // Computed ahead because two members depend on it: without a scale factor address the scale
  // factor type is stored empty.
  Json scale_address = _non_negative(member_or_null(point, "scale_factor_address"));
  // Members are stored in the order they are set here, so moving a line changes the stored text.
  Json out = Json::object();
  out["name"] = name;
  out["quantity_kind"] = in_table(kind, QUANTITY_KINDS) ? kind : Json("other");
  out["function"] = _function(member_or_null(point, "function"));
  out["address"] = _non_negative(member_or_null(point, "address"));
  out["address_notes"] = clean_text(member_or_null(point, "address_notes"), 500);
  out["data_type"] = member_or_null(point, "data_type");
  out["order"] = _order(member_or_null(point, "order"), registers);
  out["scale"] = _scale(member_or_null(point, "scale"));
  out["scale_factor_address"] = scale_address;
  out["scale_factor_type"] = scale_address.is_null() ? "" : clean_text(member_or_null(point, "scale_factor_type"), 40);
  out["unit"] = clean_text(member_or_null(point, "unit"), 40);
  out["confidence"] = in_table(confidence, CONFIDENCE_LEVELS) ? confidence : Json("mittel");
  out["caveats"] = clean_text(member_or_null(point, "caveats"), 500);
  // Comes last so that bit names and value texts follow the fixed members.
  register_data::put_point_texts(point, out);
  return out;
}

// Also called on entries not yet checked, to look up a device, so a non-object gives an empty
// text. normalise_entry uses the same function, so the text searched for equals the text stored.
std::string entry_manufacturer(const Json& entry) {
  return entry.is_object() ? clean_text(member_or_null(entry, "manufacturer"), 160) : "";
}

std::string entry_model(const Json& entry) {
  return entry.is_object() ? clean_text(member_or_null(entry, "model"), 160) : "";
}

Json normalise_entry(const Json& entry) {
  if (!entry.is_object() || member_or_null(entry, "schema") != ENTRY_SCHEMA ||
      !member_or_null(entry, "schema_version").is_number() || member_or_null(entry, "schema_version") != SCHEMA_VERSION)
    throw BriselError("Kein gültiger Zelta-Katalogeintrag.");
  std::string manufacturer = entry_manufacturer(entry);
  std::string model = entry_model(entry);
  // One of the two is enough; the other is stored empty.
  if (manufacturer.empty() && model.empty()) throw BriselError("Hersteller oder Modell ist erforderlich.");
  const Json& sent_points = member_or_null(entry, "points");
  if (!sent_points.is_array()) throw BriselError("Punkteliste fehlt.");
  Json points = Json::array();
  // The limit counts sent points, dropped ones included: if 5 of the first 300 are unusable, 295
  // are stored, and points after the 300th are ignored.
  for (std::size_t i = 0; i < sent_points.size() && i < MAX_POINTS; ++i)
    if (Json p = normalise_point(sent_points[i]); !p.is_null()) points.push_back(std::move(p));
  // Lower-cased before the lookup, so "Sensor" is found; an unknown type becomes the default and
  // is no error.
  std::string device_type = ascii_lower(clean_text(member_or_null(entry, "device_type"), 40));
  if (!is_device_type(device_type)) device_type = DEFAULT_DEVICE_TYPE;
  Json out = Json::object();
  out["schema"] = ENTRY_SCHEMA;
  out["schema_version"] = SCHEMA_VERSION;
  out["manufacturer"] = manufacturer;
  out["model"] = model;
  out["aliases"] = clean_text(member_or_null(entry, "aliases"), 500);
  out["notes"] = clean_text(member_or_null(entry, "notes"), 4000);
  out["source_url"] = clean_text(member_or_null(entry, "source_url"), 500);
  out["source_note"] = clean_text(member_or_null(entry, "source_note"), 500);
  // Turned into a real boolean, which the store relies on when it reads the member as bool.
  out["verified"] = truthy(member_or_null(entry, "verified"));
  out["device_type"] = device_type;
  // Taken before `points` is moved from on the next line, and counts kept points only.
  out["point_count"] = points.size();
  out["points"] = std::move(points);
  return out;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // No increment here: decode_at moves `i` by one to four bytes.
  for (std::size_t i = 0; i < text.size();) put_lower(decode_at(text, i), out);
  return out;
}

}  // namespace brisel::device_catalog
