// Value encoding: number parsing, rounding and range checks, IEEE 754 packing (binary16 of
// our own), register orders, ISO 8859-1 text, coil state and the preview.
#include "register_data/value_encoding.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "register_data/decoding.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "util/text.h"

namespace brisel::register_data {

using request::member_or_null;

namespace {

constexpr long long PREVIEW_MAX_LENGTH = 65535;  // registers; the whole register space

// Advances `i` past a run of ASCII digits and tells whether there was at least one. The caller's
// index moves in place, so consecutive calls walk one string from part to part.
bool digits(std::string_view s, std::size_t& i) {
  std::size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  return i > start;
}

// A decimal number in text: optional sign, digits with an optional point, an optional
// exponent, or nan / inf / infinity; blanks around it. A decimal comma is not a number.
std::optional<double> number_in_text(const std::string& raw) {
  // The grammar is checked by hand before `strtod`, which by itself would also take hexadecimal
  // text or stop quietly at trailing characters.
  std::string text = strip(raw);
  std::string_view s = text;
  std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  std::string word = ascii_lower(s.substr(i));
  if (word == "nan" || word == "inf" || word == "infinity") return std::strtod(text.c_str(), nullptr);
  bool whole = digits(s, i);
  bool fraction = false;
  if (i < s.size() && s[i] == '.') fraction = digits(s, ++i);
  // One side of the point is enough: "5." and ".5" pass, "." alone does not.
  if (!whole && !fraction) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits(s, i)) return std::nullopt;
  }
  // Anything left over refuses the whole text: "12,5" stops at the comma with `i` = 2.
  if (i != s.size()) return std::nullopt;
  return std::strtod(text.c_str(), nullptr);
}

// Null, arrays and objects give `nullopt`; the caller picks the error, a BriselError in
// `encode_value` and `std::invalid_argument` in `float_or_fail`.
std::optional<double> number_of(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return number_in_text(value.get_ref<const std::string&>());
  return std::nullopt;
}

std::string whole_text(double integral) {
  // The largest finite double has 309 digits before the point, so sign and terminator still fit.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", integral);  // exact for every integral double
  return buf;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// ISO 8859-1 bytes of UTF-8 `text`; NotRepresentable for any other character.
std::string latin1(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    // Only the lead bytes C2 and C3 start code points U+0080 to U+00FF. A sequence cut off at the
    // end of the text leaves `next` = 0, which fails the continuation test as well.
    if ((b != 0xC2 && b != 0xC3) || (next >> 6) != 2) throw NotRepresentable("text character outside ISO 8859-1");
    // The lead byte's low two bits become the top bits: "ä" is C3 A4, giving 3 << 6 | 0x24 = 0xE4.
    out += static_cast<char>(((b & 0x03) << 6) | (next & 0x3F));
    ++i;
  }
  return out;
}

std::vector<std::uint16_t> encode_text(const Json& value, std::optional<std::string_view> order,
                                       std::optional<long long> length) {
  // Checked before `value_text`, so that true or a missing value is never written as text.
  if (value.is_null() || value.is_boolean()) throw BriselError("Der Wert muss ein Text sein.");
  std::string bytes = latin1(value_text(value));
  // Counted in bytes after the Latin-1 conversion, one per character: "ABC" without a length gives
  // 3 + 1 = 4 bytes, and a length of 2 gives 4 as well.
  long long size = length ? 2 * *length : static_cast<long long>(bytes.size() + bytes.size() % 2);
  if (static_cast<long long>(bytes.size()) > size)
    throw BriselError("Der Text ist länger als " + std::to_string(size) + " Zeichen.");
  // Must follow the length check, since `resize` would otherwise cut a long text silently. The
  // size is even from here on, which keeps `bytes[i + 1]` below in bounds.
  bytes.resize(static_cast<std::size_t>(size), '\0');
  bool low_first = order && *order == "BA";
  std::vector<std::uint16_t> words;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    auto first = static_cast<unsigned char>(bytes[i]), second = static_cast<unsigned char>(bytes[i + 1]);
    words.push_back(static_cast<std::uint16_t>(low_first ? (second << 8 | first) : (first << 8 | second)));
  }
  return words;
}

const PackFormat* pack_format(std::string_view data_type) {
  for (const auto& format : PACK_FORMATS)
    if (format.data_type == data_type) return &format;
  return nullptr;
}

// Rounds half to even and checks the type's range.
double integer_raw(double raw, std::string_view data_type) {
  // NaN compares false with both bounds and would slip through the range check below into an
  // integer cast that is undefined for it.
  if (!std::isfinite(raw)) throw NotRepresentable("integer value is not finite");
  // Ties go to even under the default rounding mode: 12.5 gives 12 and 13.5 gives 14. Rounding
  // comes before the range check, so 65535.4 is a valid uint16 while 32767.5 becomes 32768 and is
  // refused for int16.
  double rounded = std::nearbyint(raw);
  for (const auto& range : INT_RANGES) {
    if (range.data_type != data_type) continue;
    if (rounded < range.low_value || rounded >= range.high_exclusive)
      throw BriselError("Rohwert " + whole_text(rounded) + " liegt ausserhalb von " + upper(data_type) + " (" +
                        std::string(range.low) + " … " + std::string(range.high) + ").");
  }
  return rounded;
}

// The raw value's bits, right-aligned in `format.bytes` bytes.
std::uint64_t packed_bits(double raw, const PackFormat& format) {
  if (format.packing == Packing::unsigned_integer) return static_cast<std::uint64_t>(raw);
  if (format.packing == Packing::signed_integer)
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(raw));  // two's complement
  if (format.bytes == 2) return double_to_half(raw);
  if (format.bytes == 8) return std::bit_cast<std::uint64_t>(raw);
  auto single = static_cast<float>(raw);
  // A finite value that turns infinite in the narrowing is refused, whereas an infinity given as
  // such is kept.
  if (std::isinf(single) && !std::isinf(raw)) throw NotRepresentable("value beyond float32");
  return std::bit_cast<std::uint32_t>(single);
}

// Python's int(): integers, reals cut toward zero, booleans, texts of a whole number.
long long int_or_fail(const Json& value, const char* key) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<long long>();
  // The 9e18 limit lies below 2^63 (about 9.22e18), so the cast to `long long` cannot overflow.
  if (value.is_number_float() && std::isfinite(value.get<double>()) && std::fabs(value.get<double>()) < 9e18)
    return static_cast<long long>(value.get<double>());
  if (value.is_string()) {
    std::string text = strip(value.get_ref<const std::string&>());
    std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // At most 18 characters, sign included, stay within `long long`, so `stoll` cannot throw out
    // of range. Unlike a JSON real, the text "2.0" is refused because the point is no digit.
    if (digits(text, i) && i == text.size() && text.size() < 19) return std::stoll(text);
  }
  throw std::invalid_argument(std::string(key) + " is not a whole number");
}

double float_or_fail(const Json& value, const char* key) {
  if (auto number = number_of(value)) return *number;
  throw std::invalid_argument(std::string(key) + " is not a number");
}

}  // namespace

std::uint16_t double_to_half(double value) {
  std::uint16_t sign = std::signbit(value) ? 0x8000 : 0;
  if (std::isnan(value)) return sign | 0x7E00;
  double magnitude = std::fabs(value);
  if (std::isinf(magnitude)) return sign | 0x7C00;
  if (magnitude == 0) return sign;
  int exponent;
  double fraction = std::frexp(magnitude, &exponent) * 2;  // [1, 2)
  exponent -= 1;
  // 2^16 = 65536 and above is out of reach before any rounding; values just below it are decided
  // by the carry further down.
  if (exponent >= 16) throw NotRepresentable("value beyond float16");
  // Exponent -25 itself has to go on to the rounding: 2^-25 is a tie and becomes 0, but 3 × 2^-26
  // lies above half a unit and becomes 1.
  if (exponent < -25) return sign;  // below half the smallest subnormal
  int biased;
  double mantissa;  // in units of the last place; exact
  if (exponent < -14) {
    biased = 0;
    // Subnormals have no implicit leading 1, so the whole fraction counts, in units of 2^-24. For
    // 2^-24 itself that is 1 × 2^-10 × 1024 = 1.
    mantissa = std::ldexp(fraction, 14 + exponent) * 1024;
  } else {
    biased = exponent + 15;
    mantissa = (fraction - 1) * 1024;
  }
  auto bits = static_cast<unsigned>(mantissa);
  double rest = mantissa - bits;
  // The discarded part decides: above half goes up, exactly half goes up only from an odd
  // mantissa.
  if (rest > 0.5 || (rest == 0.5 && (bits & 1))) {
    // A full mantissa carries into the exponent. From `biased` 0 this yields the smallest normal,
    // 0x0400. 65520 has mantissa 1023.5 at `biased` 30, so it carries to 31, the exponent reserved
    // for infinity, and is refused, while 65519 stays at 0x7BFF.
    if (++bits == 1024) {
      bits = 0;
      if (++biased == 31) throw NotRepresentable("value beyond float16");
    }
  }
  return static_cast<std::uint16_t>(sign | (biased << 10) | bits);
}

std::vector<std::uint16_t> _registers_for_order(const std::vector<std::uint8_t>& bytes, std::string_view order) {
  std::vector<std::uint8_t> layout(bytes.size());
  // The letter at place `i` names the position where value byte `i` lands. For 123456 (00 01 E2
  // 40) in "CDAB", 00 and 01 go to positions 2 and 3, E2 and 40 to 0 and 1, giving 0xE240 0x0001.
  for (std::size_t i = 0; i < bytes.size(); ++i) layout[static_cast<std::size_t>(order[i] - 'A')] = bytes[i];
  std::vector<std::uint16_t> words;
  for (std::size_t i = 0; i + 1 < layout.size(); i += 2)
    words.push_back(static_cast<std::uint16_t>(layout[i] << 8 | layout[i + 1]));
  return words;
}

std::vector<std::uint16_t> encode_value(const Json& value, std::string_view data_type,
                                        std::optional<std::string_view> order, double scale, double offset,
                                        std::optional<long long> length) {
  std::string type = ascii_lower(data_type);
  // Text leaves here, so factor and offset do not apply to it and its order is not checked against
  // the list.
  if (type == "string") return encode_text(value, order, length);
  const PackFormat* format = pack_format(type);
  if (!format) throw BriselError("Schreiben für Datentyp " + type + " wird nicht unterstützt.");
  std::optional<double> number = number_of(value);
  if (!number) throw BriselError("Der Wert muss eine Zahl sein.");
  if (scale == 0) throw BriselError("Der Faktor darf nicht 0 sein.");
  // The offset comes off before the division: 25 with offset 5 and factor 2 gives 10.
  double raw = (*number - offset) / scale;
  if (format->packing != Packing::ieee754) raw = integer_raw(raw, type);
  std::uint64_t bits = packed_bits(raw, *format);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(format->bytes));
  // Filled from the last byte backwards, taking the lowest eight bits each time, so the most
  // significant byte ends up first.
  for (int i = format->bytes - 1; i >= 0; --i, bits >>= 8)
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits & 0xFF);
  auto orders = orders_for_bytes(format->bytes);
  std::string_view chosen = order && !order->empty() ? *order : orders[0];
  // The comparison is case-sensitive, so "abcd" is refused. This check also upholds the
  // precondition of `_registers_for_order`, which uses the letters as indexes without a test.
  if (std::find(orders.begin(), orders.end(), chosen) == orders.end())
    throw BriselError("Byte-Reihenfolge " + std::string(chosen) + " passt nicht zum Datentyp.");
  return _registers_for_order(bytes, chosen);
}

bool coil_state(const Json& value) {
  // `shown` keeps the user's spelling for the error message, while the comparisons use the
  // lower-cased copy.
  std::string shown = value.is_null() ? std::string() : strip(value_text(value));
  std::string text = ascii_lower(shown);
  if (text == "1" || text == "true" || text == "ein" || text == "on" || text == "an") return true;
  if (text == "0" || text == "false" || text == "aus" || text == "off") return false;
  if (shown.size() > 20) shown = shown.substr(0, 20) + "…";
  throw BriselError(shown.empty()
                        ? "Kein Coil-Wert angegeben: EIN oder AUS eingeben."
                        : "Coil-Wert «" + shown + "» ist ungültig: EIN oder AUS eingeben (auch 1/0, true/false).");
}

std::string hex_words(const std::vector<std::uint16_t>& words) {
  std::string out;
  for (std::uint16_t word : words) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", word);
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

Json encode_preview(const Json& request) {
  if (!request.is_object()) throw std::invalid_argument("preview request is not an object");
  const Json& function_field = member_or_null(request, "function");
  // Only an absent `function` defaults to 3. An explicit null goes to `int_or_fail` and throws.
  long long function =
      function_field.is_null() && !request.contains("function") ? 3 : int_or_fail(function_field, "function");
  // Coils are answered before any register field is read, so a bad `scale` or `length` has no
  // effect here.
  if (function == 1)
    return {{"ok", true},
            {"function", "FC05"},
            {"registers", Json::array()},
            {"hex", coil_state(member_or_null(request, "value")) ? "EIN (0xFF00)" : "AUS (0x0000)"}};
  if (function == 2 || function == 4)
    throw BriselError("Discrete Inputs (FC02) und Input Register (FC04) sind nur lesbar.");
  std::string data_type = request.contains("data_type") ? ascii_lower(value_text(request["data_type"])) : "uint16";
  const Json& order_field = member_or_null(request, "order");
  std::optional<std::string> order;
  // An empty or null order stays unset, which selects the default order of the width.
  if (truthy(order_field)) order = value_text(order_field);
  // A falsy `scale` counts as not given, so 0 becomes 1 here and the zero check in `encode_value`
  // does not fire for it.
  double scale =
      truthy(member_or_null(request, "scale")) ? float_or_fail(member_or_null(request, "scale"), "scale") : 1;
  double offset =
      truthy(member_or_null(request, "offset")) ? float_or_fail(member_or_null(request, "offset"), "offset") : 0;
  // Without a length a text gets one register here, that is two characters, unlike a direct
  // `encode_value` call, which sizes to the text.
  long long length =
      truthy(member_or_null(request, "length")) ? int_or_fail(member_or_null(request, "length"), "length") : 1;
  // Must precede `encode_value`, which doubles the length and allocates that many bytes.
  if (length > PREVIEW_MAX_LENGTH || length < -PREVIEW_MAX_LENGTH)
    throw BriselError("Textlänge (Register) muss zwischen 1 und 65535 liegen.");
  // `encode_value` receives a view into the local `order`, which outlives the call.
  auto words = encode_value(member_or_null(request, "value"), data_type, order, scale, offset, length);
  bool multiple = words.size() > 1 || truthy(member_or_null(request, "prefer_fc16"));
  Json registers = Json::array();
  for (auto w : words) registers.push_back(w);
  return {{"ok", true},
          {"function", multiple ? "FC16" : "FC06"},
          {"registers", std::move(registers)},
          {"hex", hex_words(words)}};
}

}  // namespace brisel::register_data
