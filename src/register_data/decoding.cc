// Register decoding: byte arrangement by order letters, the numeric encodings, text and the
// overview of every interpretation of a register block.
#include "register_data/decoding.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

#include "request/brisel_error.h"
#include "util/latin1.h"
#include "util/text.h"

namespace brisel::register_data {
namespace {

// Up to this magnitude a double holds every integer exactly, so JSON readers that keep numbers as
// doubles do not round them.
constexpr std::uint64_t MAX_SAFE_INTEGER = 9007199254740991ULL;  // 2^53 - 1

// The values are indexes into TYPE_COUNTS and must keep its order: FLOAT32 is 6, the position of
// "float32". decode_number uses the same number for the register count and for its switch.
enum Type { BOOL, UINT16, INT16, FLOAT16, UINT32, INT32, FLOAT32, UINT64, INT64, FLOAT64 };

[[noreturn]] void bad_order(std::string_view order) {
  throw BriselError("Byte-Reihenfolge " + std::string(order) + " passt nicht zum Datentyp.");
}

// Index of `order` among the orders of `bytes`; none when it is not one of them.
std::optional<int> order_index(int bytes, std::string_view order) {
  // A width without orders gives an empty span and so none. The match is exact, so lower-case
  // letters are not found.
  auto orders = orders_for_bytes(bytes);
  for (std::size_t i = 0; i < orders.size(); ++i)
    if (orders[i] == order) return static_cast<int>(i);
  return std::nullopt;
}

// The value's bytes as one big-endian integer of `bytes` bytes.
std::uint64_t arranged(const std::uint16_t* words, int bytes, std::string_view order) {
  // Room for four registers; `bytes` must not exceed 8, and `order` must have `bytes` letters from
  // the layout. Callers ensure both by choosing the order from the table of that width.
  std::uint8_t layout[8];
  for (int i = 0; i < bytes / 2; ++i) {
    layout[2 * i] = static_cast<std::uint8_t>(words[i] >> 8);
    layout[2 * i + 1] = static_cast<std::uint8_t>(words[i] & 0xFF);
  }
  std::uint64_t value = 0;
  // Each letter picks the next byte, most significant first. The words 0x1234 and 0x5678 lie in
  // the layout as 12 34 56 78; "ABCD" gives 0x12345678 and "CDAB" gives 0x56781234.
  for (int i = 0; i < bytes; ++i) value = (value << 8) | layout[order[i] - 'A'];
  return value;
}

// Works on ISO 8859-1 bytes, where 0x85 is the next-line control and 0xA0 the no-break space.
bool is_text_space(unsigned char c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0;
}

// Refuses the control characters, the no-break space and the soft hyphen (0xAD). Every other code
// point counts as printable, U+FFFD included.
bool is_printable(char32_t c) { return !(c <= 0x1F || (c >= 0x7F && c <= 0xA0) || c == 0xAD); }

// Code points of UTF-8 `text`; a byte that starts no valid sequence counts as U+FFFD.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // The top bits of the first byte give the length: 110 starts two bytes, 1110 three and 11110
    // four. A continuation byte in this place gets 0 and is invalid.
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // A sequence cut off by the end of the text is invalid, and the loop below then reads no byte
    // past it.
    bool valid = len != 0 && i + len <= text.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      auto c = static_cast<unsigned char>(text[i + k]);
      valid = (c >> 6) == 2;
      cp = (cp << 6) | (c & 0x3F);
    }
    out.push_back(valid ? cp : 0xFFFD);
    // After an invalid byte the scan moves on by one, so a valid character right behind it is
    // still found.
    i += valid ? len : 1;
  }
  return out;
}

std::string hex_word(std::uint16_t word) {
  // Four digits, the prefix and the closing zero need 7 bytes.
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", word);
  return buf;
}

// Rows run through all `types` for the first order, then for the next. `registers` must hold at
// least `count` words, and each type must be exactly `count` registers wide, since `o` indexes the
// orders of that width. Words after the first `count` are not read.
Json numeric_group(std::span<const std::uint16_t> registers, const char* label, int count,
                   std::initializer_list<int> types) {
  Json rows = Json::array();
  int bytes = 2 * count;
  auto orders = orders_for_bytes(bytes);
  for (std::size_t o = 0; o < orders.size(); ++o) {
    for (int type : types) {
      auto data_type = TYPE_COUNTS[static_cast<std::size_t>(type)].data_type;
      rows.push_back({{"type", match_label(data_type)},
                      {"data_type", data_type},
                      {"order", orders[o]},
                      {"value", _safe_value(decode_number(registers.data(), type, static_cast<int>(o)).json())}});
    }
  }
  return {{"label", label}, {"count", count}, {"rows", std::move(rows)}};
}

}  // namespace

// The result can be passed to decode_number as its `type`.
std::optional<int> type_index(std::string_view data_type) {
  for (std::size_t i = 0; i < TYPE_COUNTS.size(); ++i)
    if (TYPE_COUNTS[i].data_type == data_type) return static_cast<int>(i);
  return std::nullopt;
}

std::optional<int> type_count(std::string_view data_type) {
  auto index = type_index(data_type);
  if (!index) return std::nullopt;
  return TYPE_COUNTS[static_cast<std::size_t>(*index)].registers;
}

// The span points into the constant tables and stays valid for the whole run of the program.
std::span<const std::string_view> orders_for_bytes(int bytes) {
  for (const auto& width : ORDERS)
    if (width.bytes == bytes) return width.orders;
  return {};
}

std::string_view match_label(std::string_view data_type) {
  for (const auto& row : MATCH_LABELS)
    if (row.data_type == data_type) return row.label;
  return {};
}

std::string_view visu_type(std::string_view data_type) {
  for (const auto& row : VISU_TYPES)
    if (row.data_type == data_type) return row.label;
  return {};
}

// A normal value is (1024 + fraction) * 2^(exponent - 25): 1024 is the implied leading bit, and 25
// is the bias 15 plus the 10 fraction bits. 0x3C00 has exponent 15 and fraction 0, so it gives
// 1024 * 2^-10 = 1. Exponent 0 has no implied bit, so 0x0001 gives 2^-24.
double half_to_double(std::uint16_t bits) {
  int exponent = (bits >> 10) & 0x1F;
  int fraction = bits & 0x3FF;
  double magnitude;
  if (exponent == 0)
    magnitude = std::ldexp(fraction, -24);  // zero and subnormals
  else if (exponent == 0x1F)
    magnitude = fraction ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
  else
    magnitude = std::ldexp(fraction + 1024, exponent - 25);
  // Applied last, so that 0x8000 becomes negative zero and 0xFC00 minus infinity.
  return (bits & 0x8000) ? -magnitude : magnitude;
}

RawNumber decode_number(const std::uint16_t* words, int type, int order) {
  RawNumber out;
  // Handled before the bytes are arranged: any non-zero word is true, and `order` plays no part.
  if (type == BOOL) {
    out.kind = RawNumber::Kind::boolean;
    out.signed_value = words[0] != 0;
    return out;
  }
  int bytes = 2 * TYPE_COUNTS[static_cast<std::size_t>(type)].registers;
  std::uint64_t bits = arranged(words, bytes, orders_for_bytes(bytes)[static_cast<std::size_t>(order)]);
  switch (type) {
    case UINT16:
    case UINT32:
    case UINT64:
      out.kind = RawNumber::Kind::unsigned_integer;
      out.unsigned_value = bits;
      break;
    case INT16:
      out.kind = RawNumber::Kind::signed_integer;
      // Narrowing to the type's own width brings in the sign: 0xFFFF becomes -1. Widening `bits`
      // directly would leave 65535.
      out.signed_value = static_cast<std::int16_t>(bits);
      break;
    case INT32:
      out.kind = RawNumber::Kind::signed_integer;
      out.signed_value = static_cast<std::int32_t>(bits);
      break;
    case INT64:
      out.kind = RawNumber::Kind::signed_integer;
      out.signed_value = static_cast<std::int64_t>(bits);
      break;
    // The floating types leave `kind` at its default, floating.
    case FLOAT16: out.float_value = half_to_double(static_cast<std::uint16_t>(bits)); break;
    // The bits are reinterpreted, not converted: 0x3F800000 becomes 1.0. The step from float to
    // double is exact.
    case FLOAT32: out.float_value = std::bit_cast<float>(static_cast<std::uint32_t>(bits)); break;
    default: out.float_value = std::bit_cast<double>(bits); break;
  }
  return out;
}

// NaN and infinities stay doubles here, and the JSON library would write them as null; _safe_value
// turns them into texts.
Json RawNumber::json() const {
  switch (kind) {
    case Kind::boolean: return Json(signed_value != 0);
    case Kind::signed_integer: return Json(signed_value);
    case Kind::unsigned_integer: return Json(unsigned_value);
    default: return Json(float_value);
  }
}

Json _safe_value(const Json& value) {
  if (value.is_number_float()) {
    double v = value.get<double>();
    if (std::isnan(v)) return "nan";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    return value;
  }
  // Must come before the integer test, because is_number_integer is also true for unsigned values,
  // and those above 2^63 - 1 would turn negative there.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    return v > MAX_SAFE_INTEGER ? Json(std::to_string(v)) : value;
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    // Negated as unsigned, since the smallest int64 has no positive counterpart: -2^63 gives 2^63
    // here without overflowing.
    std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    return magnitude > MAX_SAFE_INTEGER ? Json(std::to_string(v)) : value;
  }
  return value;
}

std::vector<std::uint8_t> _bytes_for_order(std::span<const std::uint16_t> registers, std::string_view order) {
  int bytes = static_cast<int>(2 * registers.size());
  // Also guards the fixed layout in `arranged`: three registers make 6 bytes, a width without
  // orders, and are refused before anything is read.
  if (!order_index(bytes, order)) bad_order(order);
  std::uint64_t value = arranged(registers.data(), bytes, order);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes));
  // Filled from the back, as the lowest byte of `value` belongs last: 0x1234 gives 12, then 34.
  for (int i = bytes - 1; i >= 0; --i, value >>= 8)
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
  return out;
}

Json decode_selected(std::span<const std::uint16_t> registers, std::string_view data_type,
                     std::optional<std::string_view> order) {
  std::string name = ascii_lower(data_type);
  // bool and string leave before the order is checked, so an order that does not fit them raises
  // no error.
  if (name == "bool") {
    if (registers.empty()) throw BriselError("Zu wenige Register für den gewählten Datentyp.");
    return registers[0] != 0;
  }
  // Takes any number of registers, and none gives an empty text.
  if (name == "string") return decode_string(registers, order.value_or("AB"));
  auto type = type_index(name);
  if (!type) throw BriselError("Unbekannter Datentyp: " + name);
  int count = TYPE_COUNTS[static_cast<std::size_t>(*type)].registers;
  // decode_number reads through a bare pointer and checks no length, so this test has to come
  // first.
  if (registers.size() < static_cast<std::size_t>(count))
    throw BriselError("Zu wenige Register für den gewählten Datentyp.");
  std::string_view chosen = order ? *order : orders_for_bytes(2 * count)[0];
  auto index = order_index(2 * count, chosen);
  if (!index) bad_order(chosen);
  // The order was checked against the width of this very type, so the index is valid for
  // decode_number.
  return _safe_value(decode_number(registers.data(), *type, *index).json());
}

std::string decode_string(std::span<const std::uint16_t> registers, std::optional<std::string_view> order) {
  bool low_first = order && *order == "BA";
  std::string bytes;
  for (std::uint16_t word : registers) {
    auto high = static_cast<char>(word >> 8), low = static_cast<char>(word & 0xFF);
    bytes += low_first ? low : high;
    bytes += low_first ? high : low;
  }
  // Without a zero byte `find` returns npos, and the minimum keeps the full length.
  bytes.resize(std::min(bytes.size(), bytes.find('\0')));
  // Trimmed while each character is still one byte; in UTF-8, 0x85 and 0xA0 would take two bytes
  // and escape this test.
  std::size_t first = 0, last = bytes.size();
  while (first < last && is_text_space(static_cast<unsigned char>(bytes[first]))) ++first;
  while (last > first && is_text_space(static_cast<unsigned char>(bytes[last - 1]))) --last;
  return utf8_from_latin1(std::string_view(bytes).substr(first, last - first));
}

double _printable_ratio(std::string_view text) {
  // Counts characters, not bytes, so that an umlaut weighs as much as a plain letter.
  auto chars = code_points(text);
  if (chars.empty()) return 0.0;
  std::size_t printable = 0;
  for (char32_t c : chars) printable += is_printable(c);
  return static_cast<double>(printable) / static_cast<double>(chars.size());
}

// Each numeric group starts at the first register and needs its full width: three registers give
// the 16-bit and 32-bit groups but no 64-bit one. No registers give two empty lists.
Json decode_registers(std::span<const std::uint16_t> registers) {
  Json raw_hex = Json::array();
  for (std::uint16_t word : registers) raw_hex.push_back(hex_word(word));
  Json groups = Json::array();
  if (registers.size() >= 1) groups.push_back(numeric_group(registers, "16-Bit", 1, {UINT16, INT16, FLOAT16}));
  if (registers.size() >= 2) groups.push_back(numeric_group(registers, "32-Bit", 2, {UINT32, INT32, FLOAT32}));
  if (registers.size() >= 4) groups.push_back(numeric_group(registers, "64-Bit", 4, {UINT64, INT64, FLOAT64}));
  Json text_rows = Json::array();
  for (std::string_view order : ORDERS_2) {
    std::string text = decode_string(registers, order);
    // Keeps register values that are hardly text out of the overview. Nine printable characters
    // out of ten just pass; eight out of nine, about 0.89, do not.
    if (text.empty() || _printable_ratio(text) < 0.9) continue;
    text_rows.push_back({{"type", "String"}, {"data_type", "string"}, {"order", order}, {"value", text}});
  }
  // Text uses the whole block, so its count is the number of registers read rather than a fixed
  // width.
  if (!text_rows.empty())
    groups.push_back({{"label", "Text"}, {"count", registers.size()}, {"rows", std::move(text_rows)}});
  return {{"raw_hex", std::move(raw_hex)}, {"groups", std::move(groups)}};
}

}  // namespace brisel::register_data
