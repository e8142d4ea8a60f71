/*
 * Pins down the exact output of the text helpers, along with a few checks of the clock, UUID and
 * JSON truth helpers. Most tests run a table of inputs and expected results through one function
 * and name the failing case in the message. The tables gather values at the edges where a function
 * changes its behaviour, such as the switch to exponent form or the step from two to three UTF-8
 * bytes. The tests share no state and can run in any order.
 */
#include "util/text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "util/clock.h"
#include "util/uuid.h"

namespace brisel {
namespace {

TEST(TextTest, FloatReprIsShortestRoundTrip) {
  struct Case {
    double value;
    const char* text;
  };
  // 1e15 and 1e16, and 0.0001 and 1e-05, sit on either side of the two switches between positional
  // and exponent form.
  for (Case c : {Case{1234.0, "1234.0"},
                 {0.1, "0.1"},
                 {1e-05, "1e-05"},
                 {0.0001, "0.0001"},
                 {1e16, "1e+16"},
                 {1e15, "1000000000000000.0"},
                 {-0.0, "-0.0"},
                 {0.30000000000000004, "0.30000000000000004"},
                 {2.5e-308, "2.5e-308"},
                 {std::nan(""), "nan"},
                 {INFINITY, "inf"},
                 {-INFINITY, "-inf"}}) {
    // Comparing text also works for NaN, which would not equal itself as a double.
    EXPECT_EQ(float_repr(c.value), c.text) << c.text;
  }
  // The largest double and the smallest subnormal are among these; equality is exact, since a
  // shortest form that lost one bit would be wrong.
  for (double v : {123.456, 1e22, 5e-324, 1.7976931348623157e308, 0.001, 12345678901234567.0})
    EXPECT_EQ(std::strtod(float_repr(v).c_str(), nullptr), v);
  EXPECT_EQ(float_repr(1e22), "1e+22");
  EXPECT_EQ(float_repr(123456789012345680.0), "1.2345678901234568e+17");
  // The JSON writer prints doubles in a shortest round-trip form too.
  EXPECT_EQ(Json(1234.0).dump(), "1234.0");
  EXPECT_EQ(Json(1e-05).dump(), "1e-05");
}

TEST(TextTest, RoundingIsHalfToEven) {
  EXPECT_EQ(round_half_even(0.5), 0.0);
  EXPECT_EQ(round_half_even(1.5), 2.0);
  EXPECT_EQ(round_half_even(2.5), 2.0);
  EXPECT_EQ(round_half_even(-2.5), -2.0);
  struct Case {
    double value;
    int decimals;
    double expected;
  };
  // 0.125, 0.375 and 1.25 are exact in binary and so are true ties. 2.675 and 1.0005 are stored
  // slightly below their decimal form and round down for that reason, not by the tie rule.
  for (Case c : {Case{0.125, 2, 0.12},
                 {0.375, 2, 0.38},
                 {2.675, 2, 2.67},
                 {1.0005, 3, 1.0},
                 {1.25, 1, 1.2},
                 {12.3456, 1, 12.3},
                 {-0.125, 2, -0.12}}) {
    EXPECT_EQ(round_half_even(c.value, c.decimals), c.expected) << c.value;
  }
  EXPECT_EQ(fixed(0.1, 3), "0.100");
}

TEST(TextTest, CleanTextCountsCodePoints) {
  struct Case {
    Json value;
    std::size_t limit;
    const char* expected;
  };
  // The limit counts characters, not bytes: "€€" is six bytes long. In the last case the cut
  // leaves "a" and two blanks, which the second trim removes.
  for (const Case& c : {Case{nullptr, 5, ""},
                        {false, 5, ""},
                        {0, 5, ""},
                        {0.0, 5, ""},
                        {"", 5, ""},
                        {"  Zähler  ", 80, "Zähler"},
                        {"Grösse", 3, "Grö"},
                        {"\u00a0 x \u3000", 5, "x"},
                        {true, 10, "True"},
                        {1.5, 10, "1.5"},
                        {42, 10, "42"},
                        {"€€€€", 2, "€€"},
                        {"a   b", 3, "a"}}) {
    EXPECT_EQ(clean_text(c.value, c.limit), c.expected) << c.value.dump();
  }
}

TEST(TextTest, Utf8Helpers) {
  EXPECT_EQ(utf8_length("Grüsse"), 6u);
  // The literal is split because "\xffb" would be read as one longer hex escape.
  EXPECT_EQ(utf8_sanitize(std::string("a\xff") + "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(ascii_lower("ÄBC"), "Äbc");
}

TEST(ClockTest, TimestampsAndUuids) {
  EXPECT_EQ(utc_timestamp(1740820542), "2025-03-01T09:15:42+00:00");
  EXPECT_EQ(utc_timestamp(0), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(utc_timestamp().size(), 25u);
  std::string id = uuid4();
  ASSERT_EQ(id.size(), 36u);
  // Counting hyphens, index 14 opens the third group and holds the version; index 19 opens the
  // fourth and holds the variant.
  EXPECT_EQ(id[14], '4');
  EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
  EXPECT_NE(uuid4(), id);
}

TEST(JsonTest, Truthiness) {
  for (const Json& falsy : {Json(nullptr), Json(false), Json(0), Json(0.0), Json(""), Json::array(), Json::object()})
    EXPECT_FALSE(truthy(falsy)) << falsy.dump();
  // The text "0" and an array holding a zero are true: content is not looked into.
  for (const Json& value : {Json(true), Json(1), Json(-0.5), Json("0"), Json::array({0}), Json{{"a", 1}}})
    EXPECT_TRUE(truthy(value)) << value.dump();
}

}  // namespace
// One to four bytes, at each boundary of the encoding.
TEST(TextTest, AppendUtf8) {
  struct Case {
    char32_t cp;
    const char* utf8;
  };
  for (Case c : {Case{0x41, "A"}, Case{0x7F, "\x7F"}, Case{0xE9, "\xC3\xA9"}, Case{0x7FF, "\xDF\xBF"},
                 Case{0x20AC, "\xE2\x82\xAC"}, Case{0xFFFD, "\xEF\xBF\xBD"}, Case{0x1F600, "\xF0\x9F\x98\x80"}}) {
    // The leading "x" shows that the function appends and does not overwrite.
    std::string out = "x";
    append_utf8(c.cp, out);
    EXPECT_EQ(out, std::string("x") + c.utf8) << static_cast<unsigned>(c.cp);
  }
}

}  // namespace brisel
