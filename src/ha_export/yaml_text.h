// Pieces of the Home Assistant YAML: scalars, entity id slugs, display precision and the
// hub timeout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace brisel::ha_export {

// A value as a YAML scalar: booleans true/false, integers as digits, reals in shortest
// round-trip form without a final ".0" ("0.1", "10", "1e-05"), anything else as the JSON
// string literal of its text (non-ASCII kept; control characters, DEL and the C1 range
// escaped, so the text stays valid YAML).
std::string _quote(const Json& value);

// `text` fit for a YAML comment: line breaks (CR, LF, NEL, U+2028, U+2029) and characters
// YAML does not allow unescaped become blanks, so the comment cannot end early.
std::string comment_text(std::string_view text);

// An entity-id part: lower-cased, ä ö ü ß as a o u s, every run of other characters than
// a–z and 0–9 as one "_", no "_" at the ends; "modbus" when nothing is left.
std::string _slug(std::string_view text);

// Display precision of a sensor: the decimals of its `scale` (default 1; 0 when it is no
// number), at least 2 for float types. None when it is 0.
std::optional<int> _precision(const Json& point, std::string_view data_type);

// The hub timeout in whole seconds from `timeout_ms`: rounded half to even, at least 1.
std::int64_t _timeout_seconds(std::int64_t timeout_ms);

}  // namespace brisel::ha_export
