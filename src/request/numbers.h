// Numbers in request fields: `_int` and `_float` read a JSON value as a whole number or a
// real and check it against a range; the failures are BriselError 400 with a German message.
#pragma once

#include <string>
#include <variant>

#include "util/json.h"

namespace brisel::request {

// A range bound as the caller gave it: whole numbers print without a decimal point (50),
// reals with one (1000000000000000.0).
struct Bound {
  Bound(int v) : value(static_cast<long long>(v)) {}
  Bound(long long v) : value(v) {}
  Bound(double v) : value(v) {}
  std::variant<long long, double> value;
  double number() const;
  std::string text() const;
};

// `value` as a whole number within [`minimum`, `maximum`]: JSON integers as they are, reals
// cut toward zero, true/false as 1/0, texts holding a decimal whole number. Throws
// BriselError 400 "{name} muss eine ganze Zahl sein." or "{name} muss zwischen {minimum} und
// {maximum} liegen.".
long long _int(const Json& value, const std::string& name, long long minimum, long long maximum);

// `value` as a real within [`minimum`, `maximum`]: JSON numbers, true/false, texts in decimal
// or exponent notation. NaN and the infinities fail the range test. Throws BriselError 400
// "{name} muss eine Zahl sein." or the range message of `_int`.
double _float(const Json& value, const std::string& name, Bound minimum, Bound maximum);

}  // namespace brisel::request
