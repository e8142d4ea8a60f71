// Field conversion shared by the meter list and the Home Assistant export.
#include "register_data/conversion.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "request/brisel_error.h"
#include "util/text.h"

namespace brisel::register_data {
namespace {

// The value as the messages show it, cut so that a pasted document stays readable.
std::string shown(const Json& value) {
  // Texts appear without their JSON quotes, other values as compact JSON, so null shows as «null»
  // and a list as «[1]».
  std::string text = value.is_string() ? value.get<std::string>() : dump_compact(value);
  text = utf8_sanitize(text);
  // Exactly 40 characters stay whole; from 41 on the first 40 are kept and the ellipsis is added.
  if (utf8_length(text) > 40) text = utf8_prefix(text, 40) + "…";
  return text;
}

// Being [[noreturn]], it lets to_int end on a call to it without a return value.
[[noreturn]] void fail(const Json& value, std::string_view key, std::string_view what) {
  throw BriselError("Feld «" + std::string(key) + "»: «" + shown(value) + "» " + std::string(what));
}

// Unlike std::isdigit, it does not depend on the locale and accepts negative chars, such as the
// bytes of UTF-8 text.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Splits a leading sign off `text`; returns true for "-".
bool take_sign(std::string_view& text) {
  // The sign is noted before it is cut off. A single sign is taken, so "+-5" leaves "-5" for the
  // caller to refuse.
  bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  return negative;
}

// Decimal or exponent notation: digits with an optional point, at least one digit, then
// an optional exponent with at least one digit.
bool is_decimal(std::string_view text) {
  std::size_t i = 0, mantissa_digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
  }
  // Digits on either side of the point suffice: "5." and ".5" pass, "." alone does not.
  if (mantissa_digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == start) return false;
  }
  // The whole text must be used up: "0,1" stops at the comma and "0x10" at the "x", so both are
  // refused.
  return i == text.size();
}

// Takes the sign off first, so that the words and the digits are matched without it, and puts it
// back on the result. Expects the blanks around the text to be gone already.
std::optional<double> parse_real(const std::string& stripped) {
  std::string_view text = stripped;
  bool negative = take_sign(text);
  std::string lower = ascii_lower(text);
  double magnitude;
  if (lower == "inf" || lower == "infinity") {
    magnitude = std::numeric_limits<double>::infinity();
  } else if (lower == "nan") {
    magnitude = std::numeric_limits<double>::quiet_NaN();
  } else if (is_decimal(text)) {
    // is_decimal has checked the whole text, so the end pointer needs no test here. Out of range,
    // from_chars leaves `magnitude` unset, which is why the branch below must assign it.
    auto result = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // Out of range: overflow reads as infinity, underflow as zero (as strtod does).
    if (result.ec == std::errc::result_out_of_range) {
      bool huge = lower.find("e-") == std::string::npos;
      magnitude = huge ? std::numeric_limits<double>::infinity() : 0.0;
    }
  } else {
    return std::nullopt;
  }
  // Negating last also covers the special cases: "-inf" gives minus infinity and "-0" a negative
  // zero.
  return negative ? -magnitude : magnitude;
}

}  // namespace

std::int64_t to_int(const Json& value, std::string_view key) {
  switch (value.type()) {
    case Json::value_t::number_integer: return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto n = value.get<std::uint64_t>();
      // The JSON parser stores non-negative integers as unsigned, so ordinary values such as 19200
      // come through here too. Above 2^63 - 1 the cast would turn them negative.
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        fail(value, key, "ist als ganze Zahl zu gross.");
      return static_cast<std::int64_t>(n);
    }
    case Json::value_t::number_float: {
      double n = std::trunc(value.get<double>());
      // Both bounds are exact doubles, -2^63 and 2^63; the upper one is excluded because the
      // largest int64 is 2^63 - 1. The negated test also catches NaN, for which both comparisons
      // are false. Casting a value outside the range would be undefined.
      if (!(n >= -9223372036854775808.0 && n < 9223372036854775808.0)) fail(value, key, "ist als ganze Zahl zu gross.");
      return static_cast<std::int64_t>(n);
    }
    case Json::value_t::boolean: return value.get<bool>() ? 1 : 0;
    case Json::value_t::string: {
      std::string stripped = strip(value.get<std::string>());
      std::string_view text = stripped;
      std::string_view unsigned_part = text;
      take_sign(unsigned_part);
      // Looks behind the first sign on a copy. Without this test "+-5" would lose its plus below
      // and be read as -5.
      if (unsigned_part.empty() || unsigned_part[0] == '+' || unsigned_part[0] == '-') break;
      // from_chars understands a leading minus but not a plus.
      if (text[0] == '+') text.remove_prefix(1);
      std::int64_t n = 0;
      auto result = std::from_chars(text.data(), text.data() + text.size(), n);
      if (result.ec == std::errc::result_out_of_range) fail(value, key, "ist als ganze Zahl zu gross.");
      // A number followed by anything else is no integer: "9600.0" stops at the point, before the
      // end of the text.
      if (result.ec != std::errc() || result.ptr != text.data() + text.size()) break;
      return n;
    }
    default: break;
  }
  fail(value, key, "ist keine ganze Zahl.");
}

std::optional<double> read_float(const Json& value) {
  // Integers beyond 2^53 may be rounded here; no range is checked.
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_string()) return parse_real(strip(value.get<std::string>()));
  return std::nullopt;
}

double to_float(const Json& value, std::string_view key) {
  auto n = read_float(value);
  if (!n) fail(value, key, "ist keine Zahl.");
  return *n;
}

std::string field_text(const Json* value) { return value ? value_text(*value) : ""; }

std::string lower_text(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> CAPITALS[] = {
      {"Ä", "ä"}, {"Ö", "ö"}, {"Ü", "ü"}, {"ẞ", "ß"}, {"Φ", "φ"}};
  std::string out = ascii_lower(text);
  // The capitals are several bytes long, so they are replaced as substrings after ascii_lower has
  // handled the single bytes. "ẞ" takes three bytes and "ß" two, so the text can shrink. Searching
  // on from the same position ends, because no replacement contains its capital.
  for (auto [upper, lower] : CAPITALS)
    for (std::size_t at = out.find(upper); at != std::string::npos; at = out.find(upper, at))
      out.replace(at, upper.size(), lower);
  return out;
}

}  // namespace brisel::register_data
