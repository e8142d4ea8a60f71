/*
 * Holds the number scanners to tables of accepted and refused texts, and the JSON reader to its
 * nesting limit and to the library's own parse. Decimal results are compared with `std::strtod`
 * and documents with `Json::parse`, so much of the expected behaviour comes from a reference
 * rather than from literals. Very long inputs run through the same functions as short ones, to
 * show that length alone changes neither result nor stack use. The tests share no state and may
 * run in any order.
 */
#include "util/number_text.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "util/json.h"

namespace brisel {
namespace {

TEST(NumberTextTest, WholeNumbersAcceptedAndRefused) {
  struct Case {
    std::string text;
    std::optional<long long> value;
  };
  // Magnitude, not length, decides what fits: 30000 zeros before a 5 still read as 5. A text such
  // as "12.0" is refused although its value is whole.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+5", 5},
      {"-17", -17},
      {"0019200", 19200},
      {"9223372036854775807", 9223372036854775807LL},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"12.0", std::nullopt},
      {"12,5", std::nullopt},
      {"1e3", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"1_000", std::nullopt},
      {"0x10", std::nullopt},
      {"\xef\xbc\x91", std::nullopt},  // a full-width digit one
      {std::string(30000, '0') + "5", 5},
  };
  for (const Case& c : cases) {
    auto whole = scan_whole(c.text);
    // Presence is asserted first because `*c.value` below may only be read when the case expects a
    // number.
    ASSERT_EQ(whole.has_value(), c.value.has_value()) << c.text;
    if (whole) {
      EXPECT_FALSE(whole->huge) << c.text;
      EXPECT_EQ(whole->value, *c.value) << c.text;
    }
  }
  // The first two lie one step outside the range of a long long. Such texts still count as whole
  // numbers, so a result is present and only `huge` tells them apart.
  for (std::string huge : {std::string("9223372036854775808"), std::string("-9223372036854775809"),
                           std::string(30000, '9'), "-" + std::string(30000, '1')}) {
    auto whole = scan_whole(huge);
    ASSERT_TRUE(whole) << huge.substr(0, 30);
    EXPECT_TRUE(whole->huge);
  }
}

TEST(NumberTextTest, DecimalNumbersAcceptedAndRefused) {
  const char* accepted[] = {"0",
                            "-0.0",
                            "+1",
                            "0.1",
                            "5.",
                            ".5",
                            "-.5",
                            "+.5e1",
                            "1e3",
                            "1E+3",
                            "2.5e-3",
                            "1.e5",
                            "007.50",
                            "1e-320",
                            "1e400",
                            "-1e400",
                            "1e-400",
                            "4.9e-324",
                            "1.7976931348623157e308"};
  for (const char* text : accepted) {
    auto value = scan_decimal(text);
    ASSERT_TRUE(value) << text;
    EXPECT_EQ(*value, std::strtod(text, nullptr)) << text;
    // -0.0 equals 0.0, so the comparison above cannot notice a lost minus sign; the sign bit can.
    EXPECT_EQ(std::signbit(*value), std::signbit(std::strtod(text, nullptr))) << text;
  }
  // `strtod` would accept a leading part of some of these, such as the 1 of "1d", so here only the
  // absence of a result is checked.
  const char* refused[] = {"",   ".",   "+",   "-",    "e5",    ".e5",   "1e",  "1e+", "1.5e-",    "1,5", "1 5", " 1",
                           "1 ", "--1", "+-1", "0x10", "1.2.3", "1e5.0", "inf", "nan", "infinity", "1d",  "١"};
  for (const char* text : refused) EXPECT_FALSE(scan_decimal(text)) << text;
}

TEST(NumberTextTest, RealsAddInfinityAndNan) {
  EXPECT_EQ(scan_real("inf"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(scan_real("-Infinity"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(scan_real("+INF"), std::numeric_limits<double>::infinity());
  // NaN is unequal even to itself, hence `isnan` instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(*scan_real("NaN")));
  EXPECT_TRUE(std::isnan(*scan_real("-nan")));
  EXPECT_EQ(scan_real("2.5"), 2.5);
  // "infinityy" has nine characters, more than the eight that are compared with the words, and
  // falls through to `scan_decimal`, which refuses it.
  for (const char* text : {"infinit", "infinityy", "nanx", "in f", "+-inf", "--nan", " inf"})
    EXPECT_FALSE(scan_real(text)) << text;
}

// Digit strings far longer than any real value cost neither stack nor time: the former
// pattern matching recursed once per character.
TEST(NumberTextTest, VeryLongTextsAreScannedFlat) {
  std::string digits(2'000'000, '7');
  EXPECT_TRUE(scan_whole(digits)->huge);
  EXPECT_EQ(scan_decimal(digits), std::numeric_limits<double>::infinity());
  // The first non-zero digit stands 2000001 places after the point, so the magnitude is negative
  // and the result is zero, not infinity.
  EXPECT_EQ(scan_decimal("0." + std::string(2'000'000, '0') + "1"), 0.0);
  EXPECT_EQ(scan_decimal(std::string(2'000'000, '0') + "1.5"), 1.5);
  // Reading the exponent stops at its tenth digit, when 7777777777 passes the cap of 1000000000;
  // the sum therefore cannot overflow.
  EXPECT_EQ(scan_decimal("1e" + digits), std::numeric_limits<double>::infinity());
  EXPECT_EQ(scan_decimal("1e-" + digits), 0.0);
  EXPECT_FALSE(scan_decimal(digits + "x"));
  EXPECT_FALSE(scan_whole(digits + "."));
}

TEST(JsonDepthTest, NestingBeyondTheLimitIsRefused) {
  auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_TRUE(parse_json(nested(MAX_JSON_DEPTH, '[', ']')));
  EXPECT_FALSE(parse_json(nested(MAX_JSON_DEPTH + 1, '[', ']')));
  EXPECT_FALSE(parse_json(nested(200000, '[', ']')));
  std::string objects;
  for (std::size_t i = 0; i < MAX_JSON_DEPTH; ++i) objects += R"({"a":)";
  // The innermost 1 is no container and adds no depth: 64 objects around it are still accepted.
  EXPECT_TRUE(parse_json(objects + "1" + std::string(MAX_JSON_DEPTH, '}')));
  EXPECT_FALSE(parse_json(R"({"a":)" + objects + "1" + std::string(MAX_JSON_DEPTH + 1, '}')));
  // Unclosed nesting is refused before anything deep is built.
  EXPECT_FALSE(parse_json(std::string(100000, '[')));
  // Results equal the library's own parse, duplicate keys and key order included.
  const char* text = R"({"b":1,"a":[true,null,{"x":"ü"}],"b":2.5,"c":18446744073709551615})";
  // Comparing the dumped text also checks key order, which puts "b" first with its later value
  // 2.5.
  EXPECT_EQ(parse_json(text)->dump(), Json::parse(text).dump());
  for (const char* invalid : {"", "{", "[1,]", "1 2", "\"\xff\"", "nul"}) EXPECT_FALSE(parse_json(invalid)) << invalid;
}

// Objects with many keys go through an index; repeated keys keep their first place and take
// their last value, before and after the index is built, as the library's own parse does.
TEST(JsonDepthTest, LargeObjectsAndRepeatedKeys) {
  for (int keys : {5, 31, 32, 33, 200}) {
    std::string text = "{";
    for (int i = 0; i < keys; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // Repeats the first and the last key, then adds a new one. With 5 keys, k0 becomes "erster",
    // k4 the array, and the object ends with six members.
    text += R"("k0":"erster","k)" + std::to_string(keys - 1) + R"(":[{"k":1,"k":{"x":[]}}],"neu":null})";
    EXPECT_EQ(parse_json(text)->dump(), Json::parse(text).dump()) << keys;
  }
}

TEST(JsonDepthTest, ReleaseEmptiesEveryLevel) {
  Json doc = *parse_json(R"({"a":[1,[2,[3,{"b":[4]}]]],"c":{"d":{}},"e":"f"})");
  release_json(doc);
  // The root itself ends as null, not as an empty object.
  EXPECT_TRUE(doc.is_null());
  Json scalar = 5;
  release_json(scalar);
  EXPECT_TRUE(scalar.is_null());
}

}  // namespace
}  // namespace brisel
