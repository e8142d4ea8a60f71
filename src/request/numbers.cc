// Numbers in request fields: `_int`, `_float` and the bounds they check against.
#include "request/numbers.h"

#include <climits>
#include <cmath>

#include "request/brisel_error.h"
#include "util/number_text.h"
#include "util/text.h"

namespace brisel::request {

namespace {

[[noreturn]] void out_of_range(const std::string& name, const std::string& minimum, const std::string& maximum) {
  throw BriselError(name + " muss zwischen " + minimum + " und " + maximum + " liegen.");
}

// A request value read as a whole number. `huge`: beyond any bound we use.
struct Whole {
  // These defaults are what `return {}` yields: not a whole number at all. `huge` comes together
  // with `valid`, so an oversized value gets the range message and not the type message.
  bool valid = false;
  bool huge = false;
  long long value = 0;
};

Whole whole_from_text(const std::string& raw) {
  std::optional<WholeText> whole = scan_whole(strip(raw));
  if (!whole) return {};
  return {true, whole->huge, whole->value};
}

Whole whole_number(const Json& value) {
  if (value.is_boolean()) return {true, false, value.get<bool>() ? 1 : 0};
  // Must come before the general integer test, which is also true for unsigned values. Above
  // LLONG_MAX the cast would turn negative and could land inside a range.
  if (value.is_number_unsigned()) {
    auto u = value.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(LLONG_MAX)) return {true, true, 0};
    return {true, false, static_cast<long long>(u)};
  }
  if (value.is_number_integer()) return {true, false, value.get<long long>()};
  if (value.is_number_float()) {
    double d = value.get<double>();
    if (!std::isfinite(d)) return {};
    d = std::trunc(d);
    // 9.0e18 lies just below 2^63 (about 9.22e18), so whatever passes this test fits the cast to
    // long long.
    if (std::fabs(d) >= 9.0e18) return {true, true, 0};
    return {true, false, static_cast<long long>(d)};
  }
  if (value.is_string()) return whole_from_text(value.get<std::string>());
  return {};
}

// Empty only for what is no number. A text such as "nan" or "1e999" yields a non-finite value,
// which `_float` then answers with the range message.
std::optional<double> real_number(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  return scan_real(strip(value.get_ref<const std::string&>()));
}

}  // namespace

double Bound::number() const {
  return std::holds_alternative<long long>(value) ? static_cast<double>(std::get<long long>(value))
                                                  : std::get<double>(value);
}

// Follows the alternative held, not the size: the int 1000 prints as 1000, the double 1e15 as
// 1000000000000000.0.
std::string Bound::text() const {
  return std::holds_alternative<long long>(value) ? std::to_string(std::get<long long>(value))
                                                  : float_repr(std::get<double>(value));
}

long long _int(const Json& value, const std::string& name, long long minimum, long long maximum) {
  Whole whole = whole_number(value);
  if (!whole.valid) throw BriselError(name + " muss eine ganze Zahl sein.");
  // `huge` has to be tested by itself: `value` is then not the number sent, and its 0 could lie
  // within the range.
  if (whole.huge || whole.value < minimum || whole.value > maximum)
    out_of_range(name, std::to_string(minimum), std::to_string(maximum));
  return whole.value;
}

double _float(const Json& value, const std::string& name, Bound minimum, Bound maximum) {
  std::optional<double> number = real_number(value);
  if (!number) throw BriselError(name + " muss eine Zahl sein.");
  if (!std::isfinite(*number) || !(*number >= minimum.number() && *number <= maximum.number()))
    out_of_range(name, minimum.text(), maximum.text());
  return *number;
}

}  // namespace brisel::request
