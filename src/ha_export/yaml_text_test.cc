/*
 * Checks the scalar, comment, slug, precision and timeout functions of the YAML export against
 * fixed inputs and expected results. Four of the tests walk a local table and add the row's input
 * to the failure text, so a failing row can be told from its neighbours. No state is shared, so
 * the tests can run in any order.
 */
#include "ha_export/yaml_text.h"

#include <gtest/gtest.h>

namespace brisel::ha_export {
namespace {

TEST(YamlTextTest, QuoteWritesScalars) {
  struct Case {
    Json value;
    const char* text;
  };
  // Strings that look like numbers stay quoted ("0.1"), while real numbers stay bare. 10.0 loses
  // its ".0", and 1e15 against 1e16 marks where the output changes to exponent form.
  const Case cases[] = {
      {true, "true"},
      {false, "false"},
      {10, "10"},
      {-40, "-40"},
      {Json::parse("18446744073709551615"), "18446744073709551615"},
      {0.1, "0.1"},
      {10.0, "10"},
      {-40.0, "-40"},
      {1e-05, "1e-05"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000"},
      {2.5, "2.5"},
      {"W", "\"W\""},
      {"0.1", "\"0.1\""},
      {"Zähler «Keller» €", "\"Zähler «Keller» €\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"x\ny\rz\t\b\f", "\"x\\ny\\rz\\t\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"\x7f\xc2\x80\xc2\x85\xe2\x80\xa8", "\"\\u007f\\u0080\\u0085\\u2028\""},
      {nullptr, "\"None\""},
      {Json::array({1, "a"}), "\"[1,\\\"a\\\"]\""},
  };
  for (const Case& c : cases) EXPECT_EQ(_quote(c.value), c.text) << c.value.dump();
}

TEST(YamlTextTest, CommentTextStaysOnOneLine) {
  // CR and LF each become a blank, hence two blanks after "b". The literal is split because
  // "\xa9d" would be read as one hex escape.
  EXPECT_EQ(comment_text("a\nb\r\nc\x01\xe2\x80\xa9"
                         "d «e»"),
            "a b  c  d «e»");
}

TEST(YamlTextTest, Slugs) {
  struct Case {
    const char* text;
    const char* slug;
  };
  // "ÄÖÜ" works only if lower-casing covers umlauts, since the folding table holds the small
  // letters alone. "é" is not folded and counts as a gap, which is dropped at the start.
  for (Case c : {Case{"Modbus 192.168.1.50", "modbus_192_168_1_50"},
                 {"Gesamtzähler Bezug", "gesamtzahler_bezug"},
                 {"Straße", "strase"},
                 {"€", "modbus"},
                 {"", "modbus"},
                 {"  --Wirk--Leistung L1!  ", "wirk_leistung_l1"},
                 {"ÄÖÜ", "aou"},
                 {"Zähler Keller", "zahler_keller"},
                 {"é1", "1"}}) {
    EXPECT_EQ(_slug(c.text), c.slug) << c.text;
  }
}

TEST(YamlTextTest, PrecisionFromScaleDecimals) {
  struct Case {
    const char* point;
    const char* data_type;
    std::optional<int> precision;
  };
  // 1.5e-7 has one fraction digit and exponent -7, so 1 + 7 = 8 decimals. Float types get 2 even
  // when the scale is unreadable.
  const Case cases[] = {
      {"{}", "int32", std::nullopt},
      {R"({"scale": 10})", "int32", std::nullopt},
      {R"({"scale": 100.0})", "uint16", std::nullopt},
      {R"({"scale": 0.1})", "int32", 1},
      {R"({"scale": 0.5})", "int32", 1},
      {R"({"scale": 2.5})", "int32", 1},
      {R"({"scale": 0.01})", "int32", 2},
      {R"({"scale": 0.25})", "int32", 2},
      {R"({"scale": 0.00001})", "int32", 5},
      {R"({"scale": 0.001})", "int32", 3},
      {R"({"scale": "0.10"})", "int32", 1},
      {R"({"scale": "abc"})", "int32", std::nullopt},
      {R"({"scale": null})", "int32", std::nullopt},
      {R"({"scale": 1e16})", "int32", std::nullopt},
      {R"({"scale": 1.5e-7})", "int32", 8},
      {R"({"scale": -0.1})", "int32", 1},
      {"{}", "float32", 2},
      {R"({"scale": 0.1})", "FLOAT64", 2},
      {R"({"scale": 0.001})", "float16", 3},
      {R"({"scale": "x"})", "float32", 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_precision(Json::parse(c.point), c.data_type), c.precision) << c.point << c.data_type;
}

TEST(YamlTextTest, TimeoutRoundsHalfToEvenAtLeastOne) {
  struct Case {
    std::int64_t ms;
    std::int64_t seconds;
  };
  // 2500 ms is 2.5 and goes to the even 2, 3500 ms goes to 4; 500 ms rounds to 0 and is raised to
  // 1.
  for (Case c : {Case{500, 1}, {800, 1}, {1500, 2}, {2500, 2}, {3000, 3}, {3500, 4}, {0, 1}, {-5000, 1}, {10499, 10}}) {
    EXPECT_EQ(_timeout_seconds(c.ms), c.seconds) << c.ms;
  }
}

}  // namespace
}  // namespace brisel::ha_export
