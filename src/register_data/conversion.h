// Reading point and connection fields the way both exports do: numbers, booleans and
// numeric texts are accepted, and a field that cannot be converted fails the export.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "request/member.h"
#include "util/json.h"

namespace brisel::register_data {

// `value` as a whole number: a JSON integer unchanged, a real cut toward zero, true and
// false as 1 and 0, a text holding a decimal integer (optional sign, blanks around it).
// Anything else (null, lists, objects, "9600.0", "12,5") throws BriselError (400)
// "Feld «{key}»: «{value}» ist keine ganze Zahl."; numbers beyond 64 bits throw
// "Feld «{key}»: «{value}» ist als ganze Zahl zu gross."
std::int64_t to_int(const Json& value, std::string_view key);

// `value` as a real: JSON numbers, true and false as 1 and 0, a text in decimal or
// exponent notation or one of inf, infinity, nan (any case), with optional sign and blanks
// around it. None for anything else.
std::optional<double> read_float(const Json& value);

// As read_float; throws BriselError (400) "Feld «{key}»: «{value}» ist keine Zahl." where
// that gives none.
double to_float(const Json& value, std::string_view key);

// The text of a field as it is shown: absent (a null pointer) gives "", otherwise
// value_text (texts unchanged, null "None", true "True", numbers as the JSON writer).
std::string field_text(const Json* value);

// Lower-cased: ASCII letters, the German capitals Ä Ö Ü ẞ and Φ (as in "COS Φ").
std::string lower_text(std::string_view text);

using request::member;

}  // namespace brisel::register_data
