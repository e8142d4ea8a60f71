// YAML scalars, slugs, precision and timeout of the Home Assistant export.
#include "ha_export/yaml_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "register_data/conversion.h"
#include "util/text.h"

namespace brisel::ha_export {
namespace {

// Code point of the UTF-8 sequence at `i` and its length; U+FFFD and 1 for a stray byte
// (the text is sanitized before, so that does not occur).
char32_t code_point(std::string_view s, std::size_t i, std::size_t* len) {
  auto b = static_cast<unsigned char>(s[i]);
  *len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + *len > s.size()) return *len = 1, 0xFFFD;
  char32_t cp = *len == 1 ? b : *len == 2 ? (b & 0x1F) : *len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < *len; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
  return cp;
}

// Characters a YAML document may not hold unescaped: C0 controls but tab and line ends,
// DEL, the C1 controls but NEL, U+FFFE and U+FFFF.
bool unprintable(char32_t cp) {
  return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || (cp >= 0x7F && cp <= 0x9F && cp != 0x85) ||
         cp == 0xFFFE || cp == 0xFFFF;
}

bool line_break(char32_t cp) { return cp == '\n' || cp == '\r' || cp == 0x85 || cp == 0x2028 || cp == 0x2029; }

// JSON's escapes, plus DEL, the C1 controls and U+FFFE/U+FFFF, which YAML does not allow
// unescaped in a document.
std::string string_literal(std::string_view raw) {
  std::string text = utf8_sanitize(raw);
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    char32_t cp = code_point(text, i, &len);
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (cp < 0x20 || unprintable(cp) || line_break(cp)) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
          out += buf;
        } else {
          out.append(text, i, len);
        }
    }
    i += len;
  }
  return out + "\"";
}

// Decimals of the shortest round-trip form of `value` (0.1 → 1, 1e-05 → 5, 100 → 0).
int decimals(double value) {
  if (!std::isfinite(value) || value == 0) return 0;
  char buf[64];
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  std::string sci(buf, end);  // "-1.25e-03"
  std::size_t e = sci.find('e');
  int exponent = std::stoi(sci.substr(e + 1));
  std::size_t point = sci.find('.');
  int fraction_digits = point == std::string::npos || point > e ? 0 : int(e - point - 1);
  return std::max(0, fraction_digits - exponent);
}

}  // namespace

std::string _quote(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number_integer()) return dump_compact(value);
  if (value.is_number_float()) {
    std::string text = float_repr(value.get<double>());
    if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
    return text;
  }
  return string_literal(value_text(value));
}

std::string comment_text(std::string_view raw) {
  std::string text = utf8_sanitize(raw);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    char32_t cp = code_point(text, i, &len);
    if (unprintable(cp) || line_break(cp))
      out += ' ';
    else
      out.append(text, i, len);
    i += len;
  }
  return out;
}

std::string _slug(std::string_view text) {
  static constexpr std::pair<std::string_view, char> FOLDS[] = {{"ä", 'a'}, {"ö", 'o'}, {"ü", 'u'}, {"ß", 's'}};
  std::string lower = register_data::lower_text(text);
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < lower.size();) {
    char c = lower[i];
    std::size_t len = 1;
    for (auto [umlaut, plain] : FOLDS)
      if (std::string_view(lower).substr(i).starts_with(umlaut)) c = plain, len = umlaut.size();
    i += len;
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (gap && !out.empty()) out += '_';
      out += c;
      gap = false;
    } else {
      gap = true;
    }
  }
  return out.empty() ? "modbus" : out;
}

std::optional<int> _precision(const Json& point, std::string_view data_type) {
  const Json* scale = register_data::member(point, "scale");
  auto value = scale ? register_data::read_float(*scale) : std::optional<double>(1.0);
  int d = value ? decimals(*value) : 0;
  if (ascii_lower(data_type).starts_with("float")) d = std::max(d, 2);
  if (d == 0) return std::nullopt;
  return d;
}

std::int64_t _timeout_seconds(std::int64_t timeout_ms) {
  double seconds = round_half_even(static_cast<double>(timeout_ms) / 1000.0);
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(seconds));
}

}  // namespace brisel::ha_export
