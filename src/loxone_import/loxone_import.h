// Conversion of Loxone Modbus XML templates into one catalog entry document.
#pragma once

#include <stdexcept>
#include <string>

#include "util/json.h"

namespace brisel::loxone_import {

inline constexpr std::size_t MAX_TEMPLATE_CHARS = 2000000;
inline constexpr const char* SOURCE_NOTE =
    "Loxone-Vorlage (lokal importiert, nicht weitergeben ohne Erlaubnis des Erstellers)";

// A template that cannot be converted; its message is the German text for the user.
class LoxoneImportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The catalog entry document for `xml` (UTF-8) loaded from `filename` (may be empty).
// Commands that cannot be used are skipped and counted in the notes. A document type
// declaration anywhere, or a command whose correction is not a finite number, never gives
// a point. Throws LoxoneImportError.
Json convert(const std::string& xml, const std::string& filename);

// The general number format of the offset caveat: six significant digits, no trailing
// zeros, exponent form below 1e-4 and from 1e6 ("1.23457e+06").
std::string general_number(double value);

}  // namespace brisel::loxone_import
