// Text and number formatting helpers.
#include "util/text.h"

#include <cfenv>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace brisel {
namespace {

// Decodes one UTF-8 sequence at `i`; returns its length, or 0 when invalid.
std::size_t utf8_sequence(std::string_view s, std::size_t i, char32_t* cp) {
  auto b = static_cast<unsigned char>(s[i]);
  // The high bits of the first byte give the length: 0xE2 >> 4 is 14, so three bytes. A stray
  // continuation byte such as 0x82 matches no pattern and gives 0.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // This must come before the loop, which reads s[i + k] unchecked; a sequence cut off by the end
  // of the text counts as invalid.
  if (len == 0 || i + len > s.size()) return 0;
  char32_t value = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) return 0;
    value = (value << 6) | (c & 0x3F);
  }
  // Smallest code point allowed for each length, indexed by `len`. It refuses overlong forms: C0
  // 80 decodes to 0 in two bytes, below 0x80. Surrogates and values above U+10FFFF are refused
  // too, and `*cp` is then left unset.
  static constexpr char32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < MIN[len] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return len;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string float_repr(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Shortest round-trip digits, then Python's layout: exponent form when the decimal
  // point would lie more than 16 places right or 4 places left of the first digit.
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that read back exactly, such as
  // "1.234e+03" for 1234.0. It writes no terminating null, so the string is built up to `end`.
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  std::string sci(buf, end);
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  std::size_t e = sci.find('e');
  int exponent = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int point = exponent + 1;  // digits before the decimal point
  // 1e15 has point 16 and stays positional, 1e16 has 17 and turns to exponent form; 0.0001 has -3
  // and stays, 1e-05 has -4 and turns.
  if (point > 16 || point <= -4) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exp;
  }
  // For 0.0001 the digits are "1" and point is -3, so three zeros go between "0." and the digit.
  if (point <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  // Whole values: 1e15 has one digit and point 16, so 15 zeros are added before ".0". Zero arrives
  // as "0e+00" and becomes "0.0", with its sign kept.
  if (static_cast<std::size_t>(point) >= digits.size())
    return sign + digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  return sign + digits.substr(0, static_cast<std::size_t>(point)) + "." +
         digits.substr(static_cast<std::size_t>(point));
}

// nearbyint follows the current floating-point rounding mode, so ties go to even as long as the
// default mode is in force.
double round_half_even(double value) { return std::nearbyint(value); }

double round_half_even(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  // Rounding happens on the decimal text and the result is read back; scaling by a power of ten
  // instead would add a rounding error of its own before the decision.
  return std::strtod(fixed(value, decimals).c_str(), nullptr);
}

std::string fixed(double value, int decimals) {
  // glibc prints the exact binary value rounded in the current mode (to nearest, ties even).
  int size = std::snprintf(nullptr, 0, "%.*f", decimals, value);
  // The first call just measures. The extra byte takes the terminating null that snprintf writes,
  // and the resize drops it again.
  std::string out(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%.*f", decimals, value);
  out.resize(static_cast<std::size_t>(size));
  return out;
}

std::string value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) return "None";
  // Floats take their own path ahead of dump_compact so that non-finite values come out as "nan",
  // "inf" or "-inf".
  if (value.is_number_float()) return float_repr(value.get<double>());
  return dump_compact(value);
}

std::string clean_text(const Json& value, std::size_t limit) {
  // Empty arrays and objects are falsy too, but they are let through and become their JSON text.
  if (!truthy(value) && !value.is_array() && !value.is_object()) return "";
  // Trimmed again after the cut: a text cut within its blanks keeps none at its end, so that
  // cleaning a cleaned text changes nothing.
  return strip(utf8_prefix(strip(value_text(value)), limit));
}

std::string strip(std::string_view text) {
  std::vector<std::size_t> starts;  // byte offset of every code point
  std::vector<bool> spaces;
  for (std::size_t i = 0; i < text.size();) {
    // An invalid byte is entered as a one-byte code point that is not a space, so trimming stops
    // at it and keeps it.
    char32_t cp = 0xFFFD;
    std::size_t len = utf8_sequence(text, i, &cp);
    starts.push_back(i);
    spaces.push_back(len != 0 && is_space(cp));
    i += len ? len : 1;
  }
  std::size_t first = 0, last = starts.size();
  while (first < last && spaces[first]) ++first;
  while (last > first && spaces[last - 1]) --last;
  if (first == last) return "";
  std::size_t begin = starts[first];
  // `last` is one past the final kept code point, and has no entry in `starts` when nothing is
  // trimmed at the end. For U+00A0, space, x, space, U+3000 the starts are 0, 2, 3, 4, 5; first is
  // 2 and last 3, so bytes 3 to 4 remain.
  std::size_t end = last < starts.size() ? starts[last] : text.size();
  return std::string(text.substr(begin, end - begin));
}

std::string utf8_prefix(std::string_view text, std::size_t limit) {
  std::size_t i = 0, count = 0;
  // Whole sequences are stepped over, so the cut never splits a character: "Grösse" with limit 3
  // ends at byte 4. An invalid byte counts as one.
  while (i < text.size() && count < limit) {
    char32_t cp;
    std::size_t len = utf8_sequence(text, i, &cp);
    i += len ? len : 1;
    ++count;
  }
  return std::string(text.substr(0, i));
}

// Steps exactly as utf8_prefix does, so a text whose length is within a limit comes back whole
// from utf8_prefix with that limit.
std::size_t utf8_length(std::string_view text) {
  std::size_t i = 0, count = 0;
  while (i < text.size()) {
    char32_t cp;
    std::size_t len = utf8_sequence(text, i, &cp);
    i += len ? len : 1;
    ++count;
  }
  return count;
}

void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC splits into 2, 2 and 0x2C, giving E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf8_sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    std::size_t len = utf8_sequence(text, i, &cp);
    if (len) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Moving on by one byte lets a valid character right after a broken lead byte survive; a
      // broken sequence may therefore yield several U+FFFD.
      ++i;
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // Bytes of multi-byte characters lie outside A to Z, so they pass unchanged and the length stays
  // the same, whatever the locale.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace brisel
