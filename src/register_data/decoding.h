// Register decoding: data types and their register counts, register orders in letter
// notation, and turning 16-bit register words into typed values and text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace brisel::register_data {

// Data type → number of registers, in the order used everywhere (requests, rows, search).
// `string` is not a key: text takes any number of registers.
struct TypeCount {
  std::string_view data_type;
  int registers;
};
inline constexpr std::array<TypeCount, 10> TYPE_COUNTS{{{"bool", 1},
                                                        {"uint16", 1},
                                                        {"int16", 1},
                                                        {"float16", 1},
                                                        {"uint32", 2},
                                                        {"int32", 2},
                                                        {"float32", 2},
                                                        {"uint64", 4},
                                                        {"int64", 4},
                                                        {"float64", 4}}};

// Register orders per value width. An order lists, most significant byte first, the
// letter of the layout byte that goes there (A = high byte of the first register read).
// The first order of each width is its default.
inline constexpr std::string_view ORDERS_2[] = {"AB", "BA"};
inline constexpr std::string_view ORDERS_4[] = {"ABCD", "BADC", "CDAB", "DCBA"};
inline constexpr std::string_view ORDERS_8[] = {"ABCDEFGH", "BADCFEHG", "GHEFCDAB", "HGFEDCBA"};
struct OrderWidth {
  int bytes;
  std::span<const std::string_view> orders;
};
inline constexpr std::array<OrderWidth, 3> ORDERS{{{2, ORDERS_2}, {4, ORDERS_4}, {8, ORDERS_8}}};

// Labels of the data types in search results and decoding rows; none for bool and string.
struct TypeLabel {
  std::string_view data_type;
  std::string_view label;
};
inline constexpr std::array<TypeLabel, 9> MATCH_LABELS{{{"uint16", "UInt16"},
                                                        {"int16", "Int16"},
                                                        {"float16", "Float16"},
                                                        {"uint32", "UInt32"},
                                                        {"int32", "Int32"},
                                                        {"float32", "Float32"},
                                                        {"uint64", "UInt64"},
                                                        {"int64", "Int64"},
                                                        {"float64", "Float64"}}};
// Visualisation type names; none for bool, float16 and string.
inline constexpr std::array<TypeLabel, 8> VISU_TYPES{{{"uint16", "UINT16"},
                                                      {"int16", "SINT16"},
                                                      {"uint32", "UINT32"},
                                                      {"int32", "SINT32"},
                                                      {"float32", "FLOAT32"},
                                                      {"uint64", "UINT64"},
                                                      {"int64", "SINT64"},
                                                      {"float64", "FLOAT64"}}};

// Index of `data_type` (exact, lower case) in TYPE_COUNTS; none for other names.
std::optional<int> type_index(std::string_view data_type);
// Register count of `data_type` (exact, lower case); none for names outside TYPE_COUNTS.
std::optional<int> type_count(std::string_view data_type);
// The orders of a value `bytes` wide (2, 4 or 8); empty for other widths.
std::span<const std::string_view> orders_for_bytes(int bytes);
// Label from MATCH_LABELS / VISU_TYPES; empty when the table has none.
std::string_view match_label(std::string_view data_type);
std::string_view visu_type(std::string_view data_type);

// The low 16 bits of `value`: larger or negative integers are taken modulo 65536.
inline std::uint16_t register_word(std::int64_t value) {
  return static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) & 0xFFFF);
}

// One interpretation of `registers`: `data_type` is matched case-insensitively; an absent
// order takes the width's default, an empty one is refused. Registers beyond the type's
// count are ignored. Returns the JSON-safe value (bool, integer, double or text).
// Throws BriselError 400: "Unbekannter Datentyp: {data_type}", "Zu wenige Register für den
// gewählten Datentyp.", "Byte-Reihenfolge {order} passt nicht zum Datentyp.".
Json decode_selected(std::span<const std::uint16_t> registers, std::string_view data_type,
                     std::optional<std::string_view> order = std::nullopt);

// The overview of `registers` in every type and order: {"raw_hex": [...], "groups": [...]}
// with the groups 16-Bit, 32-Bit, 64-Bit and Text as far as the registers allow. Never throws.
Json decode_registers(std::span<const std::uint16_t> registers);

// Text, two ISO 8859-1 characters per register (high byte first unless `order` is exactly
// "BA"), ending at the first zero byte, white space trimmed; returned as UTF-8.
std::string decode_string(std::span<const std::uint16_t> registers,
                          std::optional<std::string_view> order = std::nullopt);

// JSON-safe form: NaN → "nan", ±infinity → "inf"/"-inf", integers beyond 2^53 − 1 in
// magnitude → decimal text; everything else unchanged.
Json _safe_value(const Json& value);

// The value's bytes, most significant first, for 1, 2 or 4 registers arranged by `order`.
// Throws BriselError 400 "Byte-Reihenfolge {order} passt nicht zum Datentyp." when `order`
// is not an order of that width.
std::vector<std::uint8_t> _bytes_for_order(std::span<const std::uint16_t> registers, std::string_view order);

// Share of printable characters of UTF-8 `text`, 0 to 1 (0 for the empty text).
double _printable_ratio(std::string_view text);

// A decoded number before it becomes JSON; for callers that decode many interpretations.
struct RawNumber {
  enum class Kind : std::uint8_t { boolean, signed_integer, unsigned_integer, floating };
  Kind kind = Kind::floating;
  std::int64_t signed_value = 0;  // boolean (0 or 1) and signed integers
  std::uint64_t unsigned_value = 0;
  double float_value = 0;  // floating types, widened exactly
  Json json() const;       // the plain JSON value, not yet made safe
};

// Decodes `words` as TYPE_COUNTS[`type`] in order `order` (an index into the width's
// orders). Requires: `words` holds at least the type's register count; valid indexes.
RawNumber decode_number(const std::uint16_t* words, int type, int order);

// IEEE 754 binary16 bits → double (normal, subnormal, infinities, NaN).
double half_to_double(std::uint16_t bits);

}  // namespace brisel::register_data
