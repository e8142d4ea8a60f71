/*
 * Pins down which JSON values the field conversion accepts and the exact German messages for those
 * it refuses. The integer and real tests run tables of JSON literals through the parser first, so
 * each value arrives with the JSON type that a real document would give it. The failing integers
 * go through a helper that turns the exception into its text, and the last test covers
 * lower-casing.
 */
#include "register_data/conversion.h"

#include <cmath>

#include <gtest/gtest.h>

#include "request/brisel_error.h"

namespace brisel::register_data {
namespace {

// Gives "" when nothing is thrown, so a wrongly accepted value fails the comparison with its
// expected message.
std::string int_error(const Json& value) {
  try {
    to_int(value, "port");
  } catch (const BriselError& e) {
    return e.what();
  }
  return "";
}

TEST(ConversionTest, IntegersFromNumbersBooleansAndTexts) {
  struct Case {
    const char* json;
    std::int64_t expected;
  };
  // "-800.7" giving -800 shows the cut toward zero rather than down. "1e2" is a real to the JSON
  // parser although its value is whole.
  for (Case c : {Case{"19200", 19200},
                 {"800.7", 800},
                 {"-800.7", -800},
                 {"true", 1},
                 {"false", 0},
                 {"\" 19200 \"", 19200},
                 {"\"+5\"", 5},
                 {"\"-5\"", -5},
                 {"1e2", 100},
                 {"9223372036854775807", 9223372036854775807}}) {
    EXPECT_EQ(to_int(Json::parse(c.json), "port"), c.expected) << c.json;
  }
}

TEST(ConversionTest, NonIntegersFailWithTheirValueInTheMessage) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The three numbers that are too large take different paths: 1e300 is a real,
  // 18446744073709551615 still fits an unsigned integer, and the quoted one overflows while its
  // text is read. The real appears as the JSON writer formats it, "1e+300".
  for (Case c : {Case{"\"abc\"", "Feld «port»: «abc» ist keine ganze Zahl."},
                 {"\"9600.0\"", "Feld «port»: «9600.0» ist keine ganze Zahl."},
                 {"\"12,5\"", "Feld «port»: «12,5» ist keine ganze Zahl."},
                 {"\"\"", "Feld «port»: «» ist keine ganze Zahl."},
                 {"\"+-5\"", "Feld «port»: «+-5» ist keine ganze Zahl."},
                 {"null", "Feld «port»: «null» ist keine ganze Zahl."},
                 {"[1]", "Feld «port»: «[1]» ist keine ganze Zahl."},
                 {"1e300", "Feld «port»: «1e+300» ist als ganze Zahl zu gross."},
                 {"18446744073709551615", "Feld «port»: «18446744073709551615» ist als ganze Zahl zu gross."},
                 {"\"99999999999999999999\"", "Feld «port»: «99999999999999999999» ist als ganze Zahl zu gross."},
                 {"\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\"",
                  "Feld «port»: «aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa…» ist keine ganze Zahl."}}) {
    EXPECT_EQ(int_error(Json::parse(c.json)), c.message) << c.json;
  }
}

TEST(ConversionTest, RealsFromNumbersBooleansAndTexts) {
  struct Case {
    const char* json;
    double expected;
  };
  // The comparison is exact, so a text must give the same double as the literal beside it.
  for (Case c : {Case{"0.1", 0.1},
                 {"\" 0.1 \"", 0.1},
                 {"\"1e3\"", 1000},
                 {"\"-.5\"", -0.5},
                 {"\"5.\"", 5},
                 {"\"+2E-2\"", 0.02},
                 {"true", 1},
                 {"7", 7},
                 {"\"-Infinity\"", -INFINITY},
                 {"\"1e999\"", INFINITY}}) {
    EXPECT_EQ(read_float(Json::parse(c.json)), c.expected) << c.json;
  }
  // NaN differs from itself and needs isnan. The argument becomes a JSON string directly, without
  // being parsed.
  EXPECT_TRUE(std::isnan(*read_float("NaN")));
  // The texts fail for a comma, a hexadecimal prefix, an exponent without digits, a point without
  // digits and no content at all.
  for (const char* json : {"\"0,1\"", "\"0x10\"", "\"1e\"", "\".\"", "\"\"", "null", "{}"})
    EXPECT_EQ(read_float(Json::parse(json)), std::nullopt) << json;
  EXPECT_THROW(to_float("0,1", "scale"), BriselError);
}

// "°" and "³" pass through unchanged; just the letters beside them are folded.
TEST(ConversionTest, LowerTextFoldsGermanCapitals) { EXPECT_EQ(lower_text("ÄÖÜ ẞ COS Φ °C M³"), "äöü ß cos φ °c m³"); }

}  // namespace
}  // namespace brisel::register_data
