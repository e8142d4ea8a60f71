// Named bits and value texts of a point: `bit_names` ({"0": "Alarm", …}, bit 0 the least
// significant) for status and alarm words, `value_texts` ({"4": "Einspeisung", …}) for
// operating states; their normal form and the text a value shows with them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "util/json.h"

namespace brisel::register_data {

inline constexpr std::size_t MAX_BIT_NAMES = 64;
inline constexpr std::size_t MAX_VALUE_TEXTS = 1000;
inline constexpr std::size_t POINT_TEXT_CHARS = 160;

// The normal form of sent bit names: keys the bit numbers 0 to 63 as decimal text ("07" and
// 7.0 are not numbers of this form and are left out), texts cleaned to 160 characters, empty
// texts left out, in numeric order. An empty object for anything else.
Json normal_bit_names(const Json& sent);

// The normal form of sent value texts: keys integers between −2^53 and 2^53 as decimal text,
// texts cleaned to 160, at most MAX_VALUE_TEXTS in numeric order. An empty object for
// anything else.
Json normal_value_texts(const Json& sent);

// Adds the normal `bit_names` and `value_texts` of `from` to `to`, each only when not empty.
void put_point_texts(const Json& from, Json& to);

// What `value` means for `point`: its value text, then the names of its set bits joined by
// " · " (bits without a name as "Bit n"; a negative value counts the bits of its data type's
// width only); "" when the value is no whole number or the point has neither.
std::string point_value_text(const Json& point, const Json& value);

// The texts `point` carries, for lists and comments: "Werte: 1 = Aus · 4 = Einspeisung" and
// "Bits: 0 = Erdschluss · 7 = Übertemperatur", each only when present, in numeric order.
std::vector<std::string> point_text_lines(const Json& point);

}  // namespace brisel::register_data
