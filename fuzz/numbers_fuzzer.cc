// Fuzzes the checks of numeric request fields: `_int` and `_float` on any JSON value (and on
// the raw input as a text), with bounds from the input. A result outside its bounds, or a
// failure other than BriselError, is a finding.
#include <cmath>
#include <limits>

#include "fuzz/fuzz_input.h"
#include "request/brisel_error.h"
#include "request/numbers.h"
#include "util/json.h"

namespace {

using brisel::Json;

void check_int(const Json& value, long long minimum, long long maximum) {
  try {
    long long v = brisel::request::_int(value, "Wert", minimum, maximum);
    if (v < minimum || v > maximum) __builtin_trap();
  } catch (const brisel::BriselError& e) {
    if (e.status_code() != 400) __builtin_trap();
  }
}

void check_float(const Json& value, double minimum, double maximum) {
  try {
    double v = brisel::request::_float(value, "Wert", minimum, maximum);
    if (!std::isfinite(v) || v < minimum || v > maximum) __builtin_trap();
  } catch (const brisel::BriselError& e) {
    if (e.status_code() != 400) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brisel::fuzz::Input in(data, size);
  static const long long INT_BOUNDS[] = {std::numeric_limits<long long>::min(), -1000000, -1, 0, 1, 50, 65535, 10000,
                                         std::numeric_limits<long long>::max()};
  static const double FLOAT_BOUNDS[] = {-1e15, -1, 0, 0.5, 1, 100, 1e15, 1e308};
  long long a = INT_BOUNDS[in.pick(std::size(INT_BOUNDS))], b = INT_BOUNDS[in.pick(std::size(INT_BOUNDS))];
  double c = FLOAT_BOUNDS[in.pick(std::size(FLOAT_BOUNDS))], d = FLOAT_BOUNDS[in.pick(std::size(FLOAT_BOUNDS))];
  std::string text = in.rest_text();
  Json as_text = text;
  check_int(as_text, std::min(a, b), std::max(a, b));
  check_float(as_text, std::min(c, d), std::max(c, d));
  if (auto parsed = brisel::parse_json(text)) {
    check_int(*parsed, std::min(a, b), std::max(a, b));
    check_float(*parsed, std::min(c, d), std::max(c, d));
  }
  return 0;
}
