/*
 * Feeds JSON literals and texts to `_int` and `_float` and compares either the number or the full
 * German message. The tables separate two kinds of failure: input that is no number, and a number
 * outside the bounds. A last test repeats both with texts of 30000 digits.
 */
#include "request/numbers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/error_of.h"

namespace brisel::request {
namespace {

std::string failure_400(const std::function<void()>& run) { return testing::message_of_400(run, "(no failure)"); }

TEST(NumbersTest, IntConversions) {
  // `value` is JSON source, so a quoted entry reaches `_int` as a text. That is why 800.7 is cut
  // to 800 while the text "9600.0" is refused: texts must be whole numbers already.
  struct Case {
    const char* value;
    long long expected;  // when message is empty
    const char* message;
  };
  const Case cases[] = {
      {"800.7", 800, ""},
      {"-800.7", -800, ""},
      {"true", 1, ""},
      {"false", 0, ""},
      {R"(" 19200 ")", 19200, ""},
      {R"("+5")", 5, ""},
      {R"("-0")", 0, ""},
      {R"("9600.0")", 0, "Wert muss eine ganze Zahl sein."},
      {R"("12,5")", 0, "Wert muss eine ganze Zahl sein."},
      {R"("")", 0, "Wert muss eine ganze Zahl sein."},
      {R"("+-5")", 0, "Wert muss eine ganze Zahl sein."},
      {"null", 0, "Wert muss eine ganze Zahl sein."},
      {"[]", 0, "Wert muss eine ganze Zahl sein."},
      {"{}", 0, "Wert muss eine ganze Zahl sein."},
      {"1e30", 0, "Wert muss zwischen -1000 und 100000 liegen."},
      {R"("99999999999999999999")", 0, "Wert muss zwischen -1000 und 100000 liegen."},
      {"18446744073709551615", 0, "Wert muss zwischen -1000 und 100000 liegen."},
      {"-1001", 0, "Wert muss zwischen -1000 und 100000 liegen."},
      {"100000", 100000, ""},
  };
  // An empty `message` marks a case that must succeed; otherwise `expected` is ignored. The range
  // -1000 to 100000 includes its ends, as the cases 100000 and -1001 show.
  for (const Case& c : cases) {
    Json value = Json::parse(c.value);
    if (*c.message)
      EXPECT_EQ(failure_400([&] { _int(value, "Wert", -1000, 100000); }), c.message) << c.value;
    else
      EXPECT_EQ(_int(value, "Wert", -1000, 100000), c.expected) << c.value;
  }
}

TEST(NumbersTest, FloatConversionsAndBoundPrinting) {
  struct Case {
    const char* value;
    double expected;
    const char* message;
  };
  // The bounds are passed as doubles here and so print with a decimal point.
  const char* range = "Erwarteter Wert muss zwischen -1000000000000000.0 und 1000000000000000.0 liegen.";
  const char* not_number = "Erwarteter Wert muss eine Zahl sein.";
  const Case cases[] = {
      {R"("0.1")", 0.1, ""},    {R"(" 1e3 ")", 1000.0, ""},  {R"("-.5")", -0.5, ""},
      {R"("5.")", 5.0, ""},     {"true", 1.0, ""},           {"12", 12.0, ""},
      {"2e15", 0, range},       {R"("nan")", 0, range},      {R"("-Infinity")", 0, range},
      {R"("1e999")", 0, range}, {R"("1,5")", 0, not_number}, {R"("0x10")", 0, not_number},
      {R"("")", 0, not_number}, {"null", 0, not_number},     {"[1]", 0, not_number},
  };
  for (const Case& c : cases) {
    Json value = Json::parse(c.value);
    if (*c.message)
      EXPECT_EQ(failure_400([&] { _float(value, "Erwarteter Wert", -1e15, 1e15); }), c.message) << c.value;
    else
      EXPECT_EQ(_float(value, "Erwarteter Wert", -1e15, 1e15), c.expected) << c.value;
  }
  // Int bounds print without a decimal point even though the checked value is a real. The upper
  // bound itself is accepted.
  EXPECT_EQ(failure_400([] { _float(1000.5, "Toleranz", 0, 1000); }), "Toleranz muss zwischen 0 und 1000 liegen.");
  EXPECT_EQ(_float(1000, "Toleranz", 0, 1000), 1000.0);
}

// The number checks read texts by scanning: a digit string of any length is answered with
// the number messages instead of overflowing the stack.
TEST(NumbersTest, VeryLongNumberTexts) {
  std::string digits(30000, '1');
  EXPECT_EQ(failure_400([&] { _int(Json(digits), "Timeout", 50, 10000); }),
            "Timeout muss zwischen 50 und 10000 liegen.");
  // One trailing letter changes the answer from out of range to not a whole number, so the scan
  // has to reach the end of the text even when the digits overflow.
  EXPECT_EQ(failure_400([&] { _int(Json(digits + "x"), "Timeout", 50, 10000); }), "Timeout muss eine ganze Zahl sein.");
  // Leading zeros do not make a number huge; only its value counts.
  EXPECT_EQ(_int(Json(" " + std::string(30000, '0') + "800 "), "Timeout", 50, 10000), 800);
  EXPECT_EQ(failure_400([&] { _float(Json(digits), "Wert", 0, 10); }), "Wert muss zwischen 0 und 10 liegen.");
  EXPECT_EQ(failure_400([&] { _float(Json("1." + digits + ","), "Wert", 0, 10); }), "Wert muss eine Zahl sein.");
  // The value is far below the smallest double and becomes 0.0, which is within the range and no
  // failure.
  EXPECT_EQ(_float(Json("0." + std::string(30000, '0') + "1"), "Wert", 0, 10), 0.0);
}

}  // namespace
}  // namespace brisel::request
