// Numbers in text, read by scanning: no pattern matching with backtracking, so a text of any
// length costs linear time and constant stack.
#pragma once

#include <optional>
#include <string_view>

namespace brisel {

// A whole number written in decimal: an optional sign, then one or more digits "0"–"9",
// nothing else (no blanks, no point). Too large or too small for a long long gives `huge`.
struct WholeText {
  long long value = 0;
  bool huge = false;
};
std::optional<WholeText> scan_whole(std::string_view text);

// A decimal number: an optional sign, digits with an optional point and more digits (or a
// point and digits), and an optional exponent "e" or "E" with an optional sign and digits.
// Nothing else: no blanks, no comma, no "inf" or "nan". Read as the nearest double; a
// magnitude beyond the range of a double reads as infinity, one below it as zero.
std::optional<double> scan_decimal(std::string_view text);

// `scan_decimal`, and in addition "inf", "infinity" and "nan" in any case, with an optional
// sign.
std::optional<double> scan_real(std::string_view text);

}  // namespace brisel
