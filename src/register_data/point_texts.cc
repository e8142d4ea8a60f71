// Normal form and use of named bits and value texts.
#include "register_data/point_texts.h"

#include <charconv>
#include <cmath>
#include <map>
#include <optional>

#include "util/text.h"

namespace brisel::register_data {

namespace {

// Up to this magnitude each whole number has an exact double, so a real can become an integer
// without loss.
constexpr long long MAX_SAFE = 9007199254740992LL;  // 2^53

// A key in canonical decimal form ("-3", "12"), or none.
std::optional<long long> key_number(const std::string& key) {
  long long v = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), v);
  // Three checks: the key starts with a number in range, nothing follows it ("1.0" stops at the
  // dot), and writing the number back gives the same text, which refuses "07" and "-0".
  if (ec != std::errc() || end != key.data() + key.size() || std::to_string(v) != key) return std::nullopt;
  return v;
}

Json normal_pairs(const Json& sent, long long lowest, long long highest, std::size_t most) {
  // Sorts the keys as numbers, so 2 comes before 10. Two accepted keys cannot meet on one number,
  // because each number has a single canonical text.
  std::map<long long, std::string> pairs;
  if (sent.is_object())
    for (auto& [key, text] : sent.items()) {
      auto k = key_number(key);
      std::string t = clean_text(text.is_string() ? text : Json(nullptr), POINT_TEXT_CHARS);
      if (k && *k >= lowest && *k <= highest && !t.empty()) pairs[*k] = t;
    }
  Json out = Json::object();
  for (auto& [key, text] : pairs) {
    // The limit applies after sorting, so the lowest keys stay: of 0 to 1199 with a limit of 1000,
    // 0 to 999 remain.
    if (out.size() == most) break;
    out[std::to_string(key)] = text;
  }
  return out;
}

// `value` as a whole number, or none.
std::optional<long long> whole(const Json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_float()) {
    double v = value.get<double>();
    // Infinities, NaN and fractions such as 4.5 give none; the bound also keeps the cast below
    // within the range of long long.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) <= static_cast<double>(MAX_SAFE))
      return static_cast<long long>(v);
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return std::nullopt;
}

}  // namespace

Json normal_bit_names(const Json& sent) { return normal_pairs(sent, 0, 63, MAX_BIT_NAMES); }

Json normal_value_texts(const Json& sent) { return normal_pairs(sent, -MAX_SAFE, MAX_SAFE, MAX_VALUE_TEXTS); }

void put_point_texts(const Json& from, Json& to) {
  if (!from.is_object()) return;
  // When the normal form is empty, a `bit_names` already in `to` stays as it was; the same goes
  // for `value_texts` below.
  if (auto it = from.find("bit_names"); it != from.end())
    if (Json bits = normal_bit_names(*it); !bits.empty()) to["bit_names"] = std::move(bits);
  if (auto it = from.find("value_texts"); it != from.end())
    if (Json texts = normal_value_texts(*it); !texts.empty()) to["value_texts"] = std::move(texts);
}

std::string point_value_text(const Json& point, const Json& value) {
  auto v = whole(value);
  if (!v || !point.is_object()) return "";
  std::string out;
  // The lookup writes the number in canonical form, so 4 and 4.0 both find the key "4", but a
  // stored key "04" would not be found.
  if (auto texts = point.find("value_texts"); texts != point.end() && texts->is_object())
    if (auto t = texts->find(std::to_string(*v)); t != texts->end() && t->is_string()) out = t->get<std::string>();
  auto bits = point.find("bit_names");
  if (bits == point.end() || !bits->is_object() || bits->empty()) return out;
  // A negative value of a signed word sets only the bits of its own width.
  std::string type = point.value("data_type", "");
  // The width comes from the digits in the type name; int16, bool and an absent type all count as
  // 16. Names for bits at or above the width are not shown.
  int width = type.find("64") != std::string::npos ? 64 : type.find("32") != std::string::npos ? 32 : 16;
  // The conversion is modulo 2^64, so -1 sets all 64 bits and the loop's width cuts them down: for
  // int16, bits 0 to 15 remain.
  auto word = static_cast<unsigned long long>(*v);
  for (int bit = 0; bit < width; ++bit) {
    if (!((word >> bit) & 1ULL)) continue;
    auto name = bits->find(std::to_string(bit));
    std::string text =
        name != bits->end() && name->is_string() ? name->get<std::string>() : "Bit " + std::to_string(bit);
    out += (out.empty() ? "" : " · ") + text;
  }
  return out;
}

std::vector<std::string> point_text_lines(const Json& point) {
  std::vector<std::string> out;
  if (!point.is_object()) return out;
  for (auto [key, label] : {std::pair{"value_texts", "Werte"}, std::pair{"bit_names", "Bits"}}) {
    auto it = point.find(key);
    if (it == point.end()) continue;
    // Normalises again, so pairs stored in another order or with unusable keys still give a
    // numeric list, and a set with nothing usable gives no line.
    Json pairs = std::string_view(key) == "bit_names" ? normal_bit_names(*it) : normal_value_texts(*it);
    std::string line;  // the normal form is in numeric order already
    for (auto& [k, text] : pairs.items()) line += (line.empty() ? "" : " · ") + k + " = " + text.get<std::string>();
    if (!line.empty()) out.push_back(std::string(label) + ": " + line);
  }
  return out;
}

}  // namespace brisel::register_data
