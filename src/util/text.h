// Text and number formatting helpers shared by every module.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/json.h"

namespace brisel {

// A double written the way the JSON writer and Python's repr write it: the shortest text
// that reads back as the same double, whole values with ".0" (1234.0, 0.1, 1e-05, 1e+16),
// "nan", "inf" and "-inf" for the non-finite values.
std::string float_repr(double value);

// Rounds half to even to a whole number.
double round_half_even(double value);

// Rounds half to even to `decimals` decimals, deciding on the exact binary value
// (2.675 → 2.67, 0.125 → 0.12).
double round_half_even(double value, int decimals);

// `value` with exactly `decimals` decimals, rounded half to even ("%.3f").
std::string fixed(double value, int decimals);

// A JSON value as text: strings as they are, numbers as the JSON writer prints them,
// booleans "True"/"False", null as "None".
std::string value_text(const Json& value);

// Cleaning to `limit` characters: the value as text (absent, null, false, 0 and "" give
// ""), white space at both ends removed, cut to its first `limit` code points and, where the
// cut falls within blanks, trimmed once more.
std::string clean_text(const Json& value, std::size_t limit);

// White space trimmed at both ends (ASCII and the Unicode white space of Python's strip).
std::string strip(std::string_view text);

// The first `limit` code points of UTF-8 `text`.
std::string utf8_prefix(std::string_view text, std::size_t limit);

// Number of code points of UTF-8 `text`.
std::size_t utf8_length(std::string_view text);

// Appends code point `cp` (at most U+10FFFF) to `out` in UTF-8.
void append_utf8(char32_t cp, std::string& out);

// `text` with invalid UTF-8 sequences replaced by U+FFFD.
std::string utf8_sanitize(std::string_view text);

// Lower-cases ASCII letters only.
std::string ascii_lower(std::string_view text);

}  // namespace brisel
