// KNX datapoint-type suggestions and plausibility hints for a point's value, from its
// unit, name and quantity kind.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace brisel::register_data {

// One suggestion: KNX DPT number, German description, German note ("" when none).
struct DptRow {
  std::string_view unit;  // key: the point's unit, trimmed and lower-cased
  std::string_view dpt;
  std::string_view label;
  std::string_view note;
};

// DPT by unit.
extern const std::array<DptRow, 25> UNIT_DPTS;

// Words that mark a power factor, searched in the lower-cased point name.
extern const std::array<std::string_view, 4> POWER_FACTOR_WORDS;

// Usual range of a unit's values, bounds inclusive, and the quantity's German label.
struct PlausibleRange {
  std::string_view unit;  // trimmed, lower-cased unit
  double lowest;
  double highest;
  std::string_view label;
};
extern const std::array<PlausibleRange, 5> PLAUSIBLE;

struct Dpt {
  std::string dpt;
  std::string label;
  std::string note;
};

// The point's read function: `function` as an integer, where absent, null, 0 and the empty
// text count as 3. Throws BriselError (400) when it is not an integer.
std::int64_t point_function(const Json& point);

// The DPT suggestion for `point` (keys `function`, `data_type`, `name`, `unit`,
// `quantity_kind`). Throws BriselError (400) when `function` is not an integer.
Dpt knx_dpt(const Json& point);

// German hints on `value` read for `point` (keys `name`, `unit`), in rule order; empty when
// the value looks usual or is no number (null, booleans, texts, lists and objects).
// Stateless, safe from any thread.
std::vector<std::string> plausibility(const Json& point, const Json& value);

// A number in six significant digits without trailing zeros, in exponent form below 1e-4
// and from 1e6 ("1200", "1.23457e+06", "-7000.5").
std::string hint_number(double value);

}  // namespace brisel::register_data
