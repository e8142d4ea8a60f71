// Layout, decoding and description of SunSpec points.
#include "sunspec/points.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "register_data/point_texts.h"
#include "sunspec/tables.h"
#include "util/text.h"

namespace brisel::sunspec {
namespace {

using Int128 = __int128;
using UInt128 = unsigned __int128;

// A missing or null member reads as an empty list. The list is static so that the returned
// reference stays valid after the call.
const Json& members(const Json& group, const char* key) {
  static const Json none = Json::array();
  auto it = group.find(key);
  return it == group.end() || it->is_null() ? none : *it;
}

std::string text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int point_size(const Json& point) {
  auto it = point.find("size");
  return it == point.end() || it->is_null() ? 1 : it->get<int>();
}

// The reference points into the definition, so it lasts only as long as the loaded models do.
const std::string& point_type(const FlatPoint& point) {
  return point.definition->at("type").get_ref<const std::string&>();
}

// A JSON number cut toward zero and held within 0..MAX_REPETITIONS; 0 for anything else.
long long bounded_count(const Json& value) {
  if (!value.is_number() && !value.is_boolean()) return 0;
  double number = value.is_boolean() ? (value.get<bool>() ? 1.0 : 0.0) : value.get<double>();
  // std::clamp would let NaN through, and casting NaN to an integer is undefined. Infinity needs
  // no check, since the clamp before the cast brings it to a bound.
  if (std::isnan(number)) return 0;
  return static_cast<long long>(std::clamp(std::trunc(number), 0.0, double(MAX_REPETITIONS)));
}

// How often a child group repeats: once without a `count`, as often as a named point says, as
// often as fits for null or 0, else the number itself. With 45 registers left and 20 per
// repetition, "as fits" gives 2.
long long repetitions(const Json& child, long long rest, long long repetition_size, const ValueMap& values,
                      const std::string& prefix) {
  auto count = child.find("count");
  if (count == child.end()) return 1;
  if (count->is_string()) {
    // The named point is looked up beside the child group, under the same prefix. Until `values`
    // holds it the group is laid out zero times, so a caller must have decoded that point before
    // flattening for the repetitions.
    auto value = values.find(prefix + count->get<std::string>());
    return value == values.end() ? 0 : bounded_count(value->second);
  }
  if (count->is_null() || (count->is_number() && count->get<double>() == 0))
    return std::min<long long>(std::max<long long>(0, rest / repetition_size), MAX_REPETITIONS);
  return bounded_count(*count);
}

// Appends the group's own points first, then its child groups, each repetition starting where the
// one before ended. From start 100, points of 1 and 2 registers lie at 100 and 101, and a child of
// 20 registers repeats at 103, 123 and so on.
void flatten_into(const Json& group, long long start, long long total_length, const ValueMap& values,
                  const std::string& prefix, std::vector<FlatPoint>& out) {
  long long offset = start;
  for (const Json& point : members(group, "points")) {
    int size = point_size(point);
    out.push_back({&point, prefix + point.at("name").get<std::string>(), offset, size});
    offset += size;
  }
  for (const Json& child : members(group, "groups")) {
    long long repetition_size = 0;
    for (const Json& point : members(child, "points")) repetition_size += point_size(point);
    // A group without points would make the division in `repetitions` divide by zero, and its
    // repetitions would not advance the offset.
    if (repetition_size == 0) continue;
    long long rest = start + total_length - offset;
    long long count = repetitions(child, rest, repetition_size, values, prefix);
    std::string name = text_member(child, "name");
    for (long long i = 1; i <= count; ++i) {
      // Repetitions count from 1 and become part of the name: point A in the second repetition of
      // "module" is "module2.A". The names in `values` and the scale factor lookup rely on this
      // form.
      flatten_into(child, offset, repetition_size, values, prefix + name + std::to_string(i) + ".", out);
      offset += repetition_size;
    }
  }
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Latin-1 codes equal the Unicode code points, so two UTF-8 bytes are enough: 0xE4 (ä)
      // becomes 0xC3 0xA4.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

Json decode_string(std::span<const std::uint16_t> registers) {
  std::string bytes;
  for (std::uint16_t r : registers) {
    bytes += static_cast<char>(r >> 8);
    bytes += static_cast<char>(r & 0xFF);
  }
  // Text ends at the first zero byte; without one, find gives npos and the whole is kept. Text
  // that is empty after stripping is reported as null.
  bytes = bytes.substr(0, bytes.find('\0'));
  std::string text = strip(latin1_to_utf8(bytes));
  return text.empty() ? Json(nullptr) : Json(text);
}

// The register count, not the type name, picks the width: 2 for single, 4 for double precision,
// null for other counts. NaN also becomes null, while infinity is passed on.
Json decode_float(std::span<const std::uint16_t> registers) {
  UInt128 raw = _raw_int(registers);
  double value;
  if (registers.size() == 2) {
    std::uint32_t bits = static_cast<std::uint32_t>(raw);
    float single;
    std::memcpy(&single, &bits, sizeof single);
    value = single;
  } else if (registers.size() == 4) {
    std::uint64_t bits = static_cast<std::uint64_t>(raw);
    std::memcpy(&value, &bits, sizeof value);
  } else {
    return nullptr;
  }
  return std::isnan(value) ? Json(nullptr) : Json(value);
}

bool is_signed(std::string_view type) {
  return type == "int16" || type == "sunssf" || type == "int32" || type == "int64";
}

Json integer_json(UInt128 raw) {
  // JSON integers end at 64 bits, so a larger value becomes a double and loses its low digits.
  if (raw <= std::numeric_limits<std::uint64_t>::max()) return Json(static_cast<std::uint64_t>(raw));
  return Json(static_cast<double>(raw));
}

// Two's complement over the width of the point: one register 0xFFFE is 65534, at least half of
// 65536, so 65536 is taken off and -2 remains. `registers` must be at least 1.
Json signed_json(UInt128 raw, std::size_t registers) {
  unsigned bits = static_cast<unsigned>(16 * std::min<std::size_t>(registers, 8));
  Int128 value;
  // At the full 128 bits the cast alone gives the signed value; shifting by 128 would be
  // undefined.
  if (bits == 128) {
    value = static_cast<Int128>(raw);
  } else {
    UInt128 half = UInt128(1) << (bits - 1);
    value = raw >= half ? static_cast<Int128>(raw) - (Int128(1) << bits) : static_cast<Int128>(raw);
  }
  if (value >= std::numeric_limits<std::int64_t>::min() && value <= std::numeric_limits<std::int64_t>::max())
    return Json(static_cast<std::int64_t>(value));
  return Json(static_cast<double>(value));
}

// The exponent of a whole-number value (an integer, or a float without fraction).
std::optional<long long> whole_exponent(const Json& value) {
  if (value.is_number_integer()) {
    // Tested before the signed read below, where a huge unsigned value would turn negative. The
    // bound loses nothing, as 10^100000 is already infinite and 10^-100000 zero in a double.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > 100000) return 100000;
    return std::clamp<long long>(value.get<long long>(), -100000, 100000);
  }
  if (value.is_number_float()) {
    double v = value.get<double>();
    if (std::isfinite(v) && std::trunc(v) == v) return static_cast<long long>(std::clamp(v, -1e5, 1e5));
  }
  return std::nullopt;
}

// `address` stays null when no register holds the factor, and an empty `exponent` makes _describe
// use scale 1.
struct Scale {
  Json address = nullptr;
  std::optional<long long> exponent;
};

Scale find_scale(const FlatPoint& point, const std::vector<FlatPoint>& flat, const ValueMap& values) {
  Scale scale;
  auto sf = point.definition->find("sf");
  if (sf == point.definition->end()) return scale;
  if (sf->is_string()) {
    std::size_t dot = point.name.rfind('.');
    std::string prefix = dot == std::string::npos ? "" : point.name.substr(0, dot + 1);
    const std::string& name = sf->get_ref<const std::string&>();
    // For "module2.A" with factor "A_SF" both "module2.A_SF" and "A_SF" match, and the first in
    // `flat` wins. As _flatten puts a group's own points before its children, that is the outer
    // one if both exist.
    auto found = std::find_if(flat.begin(), flat.end(),
                              [&](const FlatPoint& p) { return p.name == prefix + name || p.name == name; });
    if (found == flat.end()) return scale;
    scale.address = found->address;
    // The address is already set, so a factor that was not read, or reads as null, still shows
    // where it lies.
    if (auto value = values.find(found->name); value != values.end()) scale.exponent = whole_exponent(value->second);
  } else if (sf->is_number()) {
    scale.exponent = whole_exponent(*sf);
  }
  return scale;
}

// 10^exponent: an integer up to 10^18, else floating point.
Json power_of_ten(long long exponent) {
  // 10^19 would overflow int64, whose maximum is about 9.22 × 10^18. Negative exponents take the
  // floating-point path: -2 gives 0.01.
  if (exponent >= 0 && exponent <= 18) {
    std::int64_t value = 1;
    for (long long i = 0; i < exponent; ++i) value *= 10;
    return value;
  }
  return std::pow(10.0, static_cast<double>(exponent));
}

// Codes and bit patterns are not quantities, and a scale factor is itself an exponent.
bool never_scaled(std::string_view type) {
  return type == "enum16" || type == "enum32" || type == "bitfield16" || type == "bitfield32" || type == "sunssf";
}

// raw × scale, rounded to 6 decimals; an integer times an integer scale stays an integer.
Json scaled(const Json& raw, const Json& scale) {
  if (raw.is_number_integer() && scale.is_number_integer()) {
    // A 64-bit value times at most 10^18 fits in 128 bits, so the product is exact and the range
    // checks below can trust it. A product outside 64 bits falls through to floating point.
    Int128 product = (raw.is_number_unsigned() ? Int128(raw.get<std::uint64_t>()) : Int128(raw.get<std::int64_t>())) *
                     Int128(scale.get<std::int64_t>());
    if (product >= 0 && product <= Int128(std::numeric_limits<std::uint64_t>::max()))
      return Json(static_cast<std::uint64_t>(product));
    if (product >= std::numeric_limits<std::int64_t>::min() && product < 0)
      return Json(static_cast<std::int64_t>(product));
  }
  // Rounding removes binary noise: 3 × 0.1 gives 0.30000000000000004 and is reported as 0.3.
  return round_half_even(raw.get<double>() * scale.get<double>(), 6);
}

// The symbols of an enumerated or bitfield point as value texts or bit names: "Einspeisung
// (MPPT)" where the symbol has a German word (the symbol stays, as the device's manual and
// display name it), else the symbol's label or name.
void put_symbols(const Json& definition, const std::string& type, Json& out) {
  bool bits = type.starts_with("bitfield");
  if (!bits && !type.starts_with("enum")) return;
  auto symbols = definition.find("symbols");
  if (symbols == definition.end() || !symbols->is_array()) return;
  Json texts = Json::object();
  for (const Json& symbol : *symbols) {
    if (!symbol.is_object()) continue;
    auto value = symbol.find("value");
    if (value == symbol.end() || !value->is_number_integer()) continue;
    std::string name = text_member(symbol, "name");
    auto german = german_symbol(name);
    std::string label = text_member(symbol, "label");
    std::string text = german ? std::string(*german) + " (" + name + ")" : !label.empty() ? label : name;
    // Keys are the decimal values as text; if two symbols share a value, the later one stays.
    texts[std::to_string(value->get<long long>())] = text;
  }
  Json normal = bits ? register_data::normal_bit_names(texts) : register_data::normal_value_texts(texts);
  if (!normal.empty()) out[bits ? "bit_names" : "value_texts"] = std::move(normal);
}

}  // namespace

// The result points into `group`, which must outlive it.
std::vector<FlatPoint> _flatten(const Json& group, long long start, long long total_length, const ValueMap& values,
                                const std::string& prefix) {
  std::vector<FlatPoint> out;
  flatten_into(group, start, total_length, values, prefix, out);
  return out;
}

UInt128 _raw_int(std::span<const std::uint16_t> registers) {
  UInt128 raw = 0;
  // The first register is the most significant: 0x0001, 0x0002 gives 65538. Registers after the
  // eighth are ignored, since 128 bits are then full.
  for (std::uint16_t r : registers.first(std::min<std::size_t>(registers.size(), 8))) raw = (raw << 16) | r;
  return raw;
}

Json decode_point(std::string_view sunspec_type, std::span<const std::uint16_t> registers) {
  if (sunspec_type == "string") return decode_string(registers);
  if (sunspec_type == "float32" || sunspec_type == "float64") return decode_float(registers);
  UInt128 raw = _raw_int(registers);
  bool accumulator = sunspec_type == "acc16" || sunspec_type == "acc32" || sunspec_type == "acc64";
  if (accumulator && raw == 0) return nullptr;
  // The marker is a raw bit pattern, so it is compared before the sign is applied. Null is how the
  // callers learn that the point is not implemented.
  if (auto marker = not_implemented_raw(sunspec_type); marker && raw == *marker) return nullptr;
  return is_signed(sunspec_type) ? signed_json(raw, registers.size()) : integer_json(raw);
}

// Looks up the part after the last dot and takes the number from the part before the first:
// "module2.A" gives the text for "A" plus " (Modul 2)". Without a German text the fallback is
// returned with no number added.
std::string german_label(const std::string& name, const std::string& fallback) {
  std::size_t dot = name.rfind('.');
  auto text = german_text(dot == std::string::npos ? std::string_view(name) : std::string_view(name).substr(dot + 1));
  if (!text) return fallback;
  std::string label(*text);
  if (dot == std::string::npos) return label;
  std::string digits;
  for (char c : name.substr(0, name.find('.')))
    if (c >= '0' && c <= '9') digits += c;
  if (!digits.empty()) label += " (Modul " + digits + ")";
  return label;
}

Json _describe(const FlatPoint& point, const Json& raw, const std::vector<FlatPoint>& flat, const ValueMap& values) {
  const std::string& type = point_type(point);
  Scale sf = find_scale(point, flat, values);
  Json scale = sf.exponent ? power_of_ten(*sf.exponent) : Json(1);
  bool unit_scale = scale.is_number_integer() && scale.get<std::int64_t>() == 1;
  // With scale 1 the raw value keeps its JSON type and is not rounded. Null and text are not
  // numbers and pass through as they are.
  Json value = raw.is_number() && !never_scaled(type) && !unit_scale ? scaled(raw, scale) : raw;
  std::string label = text_member(*point.definition, "label");
  Json out{{"name", point.name},
           {"label", german_label(point.name, label.empty() ? point.name : label)},
           {"address", point.address},
           {"size", point.size},
           {"sunspec_type", type},
           {"data_type", data_type_of(type)},
           {"order", order_of(type, point.size)},
           {"scale", scale},
           {"scale_factor_address", sf.address},
           {"units", text_member(*point.definition, "units")},
           {"value", value},
           {"implemented", !raw.is_null()}};
  put_symbols(*point.definition, type, out);
  // Runs after put_symbols, since point_value_text gets the names through `out`. It takes the raw
  // value, because symbols are keyed by unscaled numbers.
  if (out.contains("bit_names") || out.contains("value_texts"))
    out["value_text"] = register_data::point_value_text(out, raw);
  return out;
}

}  // namespace brisel::sunspec
