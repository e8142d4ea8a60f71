// Scanners for numbers in request fields and file attributes.
#include "util/number_text.h"

#include <charconv>
#include <limits>

#include "util/text.h"

namespace brisel {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  return i;
}

// Direction of a decimal text that does not fit a double: true when it is too large, false
// when too small. The text has the form of `scan_decimal` without its sign.
bool beyond_upper(std::string_view s) {
  std::size_t e = s.find_first_of("eE");
  std::string_view mantissa = s.substr(0, e);
  // Decimal exponent of the first non-zero digit, before the written exponent.
  std::size_t point = mantissa.find('.');
  std::size_t int_end = point == std::string_view::npos ? mantissa.size() : point;
  std::size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return false;  // zero never overflows
  long long magnitude =
      first < int_end ? static_cast<long long>(int_end - first) - 1 : -static_cast<long long>(first - int_end);
  if (e != std::string_view::npos) {
    std::string_view exp = s.substr(e + 1);
    bool negative = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) exp.remove_prefix(1);
    long long written = 0;
    for (char c : exp) {  // saturates far beyond any double exponent
      written = written * 10 + (c - '0');
      if (written > 1'000'000'000) break;
    }
    magnitude += negative ? -written : written;
  }
  return magnitude > 0;
}

}  // namespace

std::optional<WholeText> scan_whole(std::string_view text) {
  std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (i == text.size() || skip_digits(text, i) != text.size()) return std::nullopt;
  // from_chars takes a minus sign but no plus sign.
  std::string_view number = text[0] == '+' ? text.substr(1) : text;
  WholeText out;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), out.value);
  if (error == std::errc::result_out_of_range) return WholeText{0, true};
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return out;
}

std::optional<double> scan_decimal(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  std::string_view s = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? text.substr(1) : text;
  std::size_t i = skip_digits(s, 0);
  bool whole = i > 0;
  bool fraction = false;
  if (i < s.size() && s[i] == '.') {
    std::size_t after = skip_digits(s, i + 1);
    fraction = after > i + 1;
    i = after;
  }
  if (!whole && !fraction) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    std::size_t end = skip_digits(s, j);
    if (end == j) return std::nullopt;
    i = end;
  }
  if (i != s.size()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range)
    value = beyond_upper(s) ? std::numeric_limits<double>::infinity() : 0.0;
  else if (error != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return negative ? -value : value;
}

std::optional<double> scan_real(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  std::string_view s = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? text.substr(1) : text;
  std::string word = s.size() <= 8 ? ascii_lower(s) : "";
  if (word == "inf" || word == "infinity")
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (word == "nan")
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  return scan_decimal(text);
}

}  // namespace brisel
