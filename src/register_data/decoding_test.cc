/*
 * Feeds hand-written register words through the decoding functions and compares the results with
 * literal values, so a change in byte order, number range or text trimming shows up as a changed
 * literal. The tests share no state and can run in any order. Most walk a table of cases and
 * stream the case into the failure message. Rejected input is checked by its exact German message,
 * so rewording a message breaks a test here.
 */
#include "register_data/decoding.h"

#include <gtest/gtest.h>

#include "request/brisel_error.h"
#include "testing/error_of.h"

namespace brisel::register_data {
namespace {

using Words = std::vector<std::uint16_t>;

// Each letter names a byte of the block in wire order, and the order string lists them as they
// come out. For 0x1234, 0x5678 the letters are A=12, B=34, C=56, D=78, so CDAB gives 56 78 12 34.
TEST(DecodingTest, BytesForEveryOrder) {
  struct Case {
    Words words;
    const char* order;
    std::vector<std::uint8_t> bytes;
  };
  Words two = {0x1234, 0x5678}, four = {0x1122, 0x3344, 0x5566, 0x7788};
  for (const Case& c : {Case{{0x1234}, "AB", {0x12, 0x34}}, Case{{0x1234}, "BA", {0x34, 0x12}},
                        Case{two, "ABCD", {0x12, 0x34, 0x56, 0x78}}, Case{two, "BADC", {0x34, 0x12, 0x78, 0x56}},
                        Case{two, "CDAB", {0x56, 0x78, 0x12, 0x34}}, Case{two, "DCBA", {0x78, 0x56, 0x34, 0x12}},
                        Case{four, "ABCDEFGH", {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
                        Case{four, "BADCFEHG", {0x22, 0x11, 0x44, 0x33, 0x66, 0x55, 0x88, 0x77}},
                        Case{four, "GHEFCDAB", {0x77, 0x88, 0x55, 0x66, 0x33, 0x44, 0x11, 0x22}},
                        Case{four, "HGFEDCBA", {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}}}) {
    EXPECT_EQ(_bytes_for_order(c.words, c.order), c.bytes) << c.order;
  }
  // Two registers make four bytes: "BA" is too short, "ABCDEFGH" too long, and "abcd" fails
  // because orders are case-sensitive.
  for (const char* order : {"abcd", "", "BA", "ABCDEFGH"})
    EXPECT_EQ(testing::message_of_400([&] { _bytes_for_order(two, order); }),
              "Byte-Reihenfolge " + std::string(order) + " passt nicht zum Datentyp.");
}

// Type names match in any case, and a missing order means high byte first. Bool accepts even a
// nonsense order, as the result does not depend on it.
TEST(DecodingTest, SelectedValues) {
  struct Case {
    Words words;
    const char* type;
    // An empty optional means that no order was given; an empty string counts as an order and is
    // rejected in SelectedFailures.
    std::optional<std::string_view> order;
    Json value;
  };
  // All bits set reads as 18446744073709551615 unsigned, which must become a string, but as -1
  // signed, which stays a number.
  Words ones = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  for (const Case& c : {
           Case{{0x3C00}, "float16", {}, 1.0},
           Case{{0x7C00}, "float16", {}, "inf"},
           Case{{0xFC00}, "float16", {}, "-inf"},
           Case{{0x7E00}, "float16", {}, "nan"},
           Case{{0xFE00}, "float16", {}, "nan"},
           Case{{0x0001}, "float16", {}, 5.960464477539063e-08},  // smallest subnormal
           Case{{0x03FF}, "float16", {}, 6.097555160522461e-05},  // largest subnormal
           Case{{0x7BFF}, "float16", {}, 65504.0},
           Case{{0xC000}, "float16", {}, -2.0},
           Case{{0x003C}, "float16", "BA", 1.0},
           Case{{0x4366, 0x0000}, "float32", {}, 230.0},
           Case{{0x0000, 0x4366}, "float32", "CDAB", 230.0},
           Case{{0x3DCC, 0xCCCD}, "float32", {}, 0.10000000149011612},  // widened exactly
           Case{{0x7FC0, 0x0000}, "float32", {}, "nan"},
           Case{ones, "uint64", {}, "18446744073709551615"},
           Case{ones, "int64", {}, -1},
           Case{{0x0020, 0, 0, 0}, "uint64", {}, "9007199254740992"},
           Case{{0x001F, 0xFFFF, 0xFFFF, 0xFFFF}, "uint64", {}, 9007199254740991},
           Case{{0xFFE0, 0, 0, 0}, "int64", {}, "-9007199254740992"},
           Case{{0xFFE0, 0, 0, 1}, "int64", {}, -9007199254740991},
           Case{{0x3FF0, 0, 0, 0}, "float64", {}, 1.0},
           Case{{0, 0, 0, 0x3FF0}, "float64", "GHEFCDAB", 1.0},
           Case{{0x0001, 0xE240}, "UINT32", {}, 123456},
           Case{{0xE240, 0x0001}, "uint32", "CDAB", 123456},
           Case{{0xFFFF, 0xFB2E}, "int32", {}, -1234},
           Case{{0xFFFF, 0x0001}, "int16", {}, -1},  // only the first register
           Case{{0x8000}, "uint16", "BA", 128},
           Case{{0}, "bool", {}, false},
           Case{{7}, "Bool", "nonsense", true},
           Case{{0x4142, 0x0043}, "string", {}, "AB"},
           Case{{0x4142, 0x0043}, "string", "BA", "BAC"},
       }) {
    // Streaming words[0] requires at least one register in every row of the table.
    EXPECT_EQ(decode_selected(c.words, c.type, c.order), c.value)
        << c.type << " " << c.order.value_or("-") << " " << c.words[0];
  }
  // -0.0 keeps its sign.
  EXPECT_TRUE(std::signbit(decode_selected(Words{0x8000}, "float16").get<double>()));
}

TEST(DecodingTest, SelectedFailures) {
  Words one = {1}, two = {1, 2};
  EXPECT_EQ(testing::message_of_400([&] { decode_selected(one, "UINT32"); }),
            "Zu wenige Register für den gewählten Datentyp.");
  EXPECT_EQ(testing::message_of_400([&] { decode_selected(two, "uint32", "cdab"); }),
            "Byte-Reihenfolge cdab passt nicht zum Datentyp.");
  EXPECT_EQ(testing::message_of_400([&] { decode_selected(two, "uint32", ""); }),
            "Byte-Reihenfolge  passt nicht zum Datentyp.");
  // The order must fit the type, not the block: uint16 takes two bytes, so four letters fail
  // although two registers are present.
  EXPECT_EQ(testing::message_of_400([&] { decode_selected(two, "uint16", "ABCD"); }),
            "Byte-Reihenfolge ABCD passt nicht zum Datentyp.");
  EXPECT_EQ(testing::message_of_400([&] { decode_selected(two, "Double"); }), "Unbekannter Datentyp: double");
}

// Text stops at the first zero byte, maps each byte to the character with that code, and loses
// white space at both ends only. The bytes 09 41 0D A0 85 42 lose the leading tab but keep the
// three white-space characters between A and B.
TEST(DecodingTest, StringsAndPrintableShare) {
  struct Case {
    Words words;
    std::optional<std::string_view> order;
    std::string text;
  };
  for (const Case& c : {Case{{0x4142}, {}, "AB"}, Case{{0x4142}, "BA", "BA"},
                        Case{{0x4142}, "ABCD", "AB"},  // any order but BA: high byte first
                        Case{{0x2041, 0x4220}, {}, "AB"}, Case{{0x0941, 0x0DA0, 0x8542}, {}, "A\r\u00a0\u0085B"},
                        Case{{0xA020, 0x1C1F}, {}, ""}, Case{{0x0041, 0x4243}, {}, ""},  // ends at the first zero byte
                        Case{{0xE4F6, 0xFC00}, {}, "äöü"}, Case{{}, {}, ""}}) {
    EXPECT_EQ(decode_string(c.words, c.order), c.text) << c.text;
  }
  EXPECT_EQ(_printable_ratio(""), 0.0);
  EXPECT_EQ(_printable_ratio("abcd"), 1.0);
  EXPECT_EQ(_printable_ratio("ab\x01\x7f"), 0.5);
  // The share counts characters, not UTF-8 bytes: a and ä are printable, the soft hyphen and the
  // no-break space are not, which gives 2 of 4.
  EXPECT_EQ(_printable_ratio("a\u00ad\u00a0\u00e4"), 0.5);
}

TEST(DecodingTest, OverviewGroups) {
  EXPECT_EQ(decode_registers(Words{}), (Json{{"raw_hex", Json::array()}, {"groups", Json::array()}}));

  Json one = decode_registers(Words{0x4142});
  EXPECT_EQ(one["raw_hex"], Json::array({"0x4142"}));
  ASSERT_EQ(one["groups"].size(), 2u);
  const Json& bits16 = one["groups"][0];
  EXPECT_EQ(bits16["label"], "16-Bit");
  EXPECT_EQ(bits16["count"], 1);
  // Three types times two orders, with the type changing fastest: rows 0 to 2 are AB, rows 3 to 5
  // are BA.
  ASSERT_EQ(bits16["rows"].size(), 6u);
  EXPECT_EQ(bits16["rows"][0], (Json{{"type", "UInt16"}, {"data_type", "uint16"}, {"order", "AB"}, {"value", 16706}}));
  EXPECT_EQ(bits16["rows"][4], (Json{{"type", "Int16"}, {"data_type", "int16"}, {"order", "BA"}, {"value", 16961}}));
  EXPECT_EQ(bits16["rows"][5]["type"], "Float16");
  EXPECT_EQ(one["groups"][1],
            (Json{{"label", "Text"},
                  {"count", 1},
                  {"rows",
                   {{{"type", "String"}, {"data_type", "string"}, {"order", "AB"}, {"value", "AB"}},
                    {{"type", "String"}, {"data_type", "string"}, {"order", "BA"}, {"value", "BA"}}}}}));

  // In AB order the bytes are 41 42 00 43 and the text ends after two; swapping gives 42 41 43 00,
  // so a third letter appears before the zero.
  Json text = decode_registers(Words{0x4142, 0x0043});
  EXPECT_EQ(text["groups"].back()["rows"][0]["value"], "AB");
  EXPECT_EQ(text["groups"].back()["rows"][1]["value"], "BAC");
  EXPECT_EQ(text["groups"].back()["count"], 2);

  Json three = decode_registers(Words{0x4366, 0x0000, 0x0001});
  // Three registers are too few for a 64-bit reading, so Text directly follows the 32-bit group.
  ASSERT_EQ(three["groups"].size(), 3u);
  EXPECT_EQ(three["groups"][1]["label"], "32-Bit");
  EXPECT_EQ(three["groups"][1]["rows"].size(), 12u);
  EXPECT_EQ(three["groups"][1]["rows"][2],
            (Json{{"type", "Float32"}, {"data_type", "float32"}, {"order", "ABCD"}, {"value", 230.0}}));
  EXPECT_EQ(three["groups"][1]["rows"][6]["order"], "CDAB");
  EXPECT_EQ(three["groups"][2]["label"], "Text");
  EXPECT_EQ(three["groups"][2]["rows"][0]["value"], "Cf");
  EXPECT_EQ(three["groups"][2]["rows"][1]["value"], "fC");

  // Four registers fill the 64-bit group; the zero in the fifth ends the text after eight
  // characters.
  Json ones = decode_registers(Words{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0});
  ASSERT_EQ(ones["groups"].size(), 4u);
  EXPECT_EQ(ones["groups"][3]["rows"][0]["value"], "ÿÿÿÿÿÿÿÿ");
  EXPECT_EQ(ones["groups"][2]["label"], "64-Bit");
  EXPECT_EQ(ones["groups"][2]["rows"][0]["value"], "18446744073709551615");
  EXPECT_EQ(ones["groups"][2]["rows"][1]["value"], -1);
  EXPECT_EQ(ones["groups"][2]["rows"][2]["value"], "nan");

  // Empty, blank and unprintable text each drop the Text group, leaving 16-Bit and 32-Bit.
  for (const Words& words : {Words{0, 0}, Words{0x2020, 0x2020}, Words{0x0102, 0x0304}})
    EXPECT_EQ(decode_registers(words)["groups"].size(), 2u) << words[0];
}

// Integers up to 9007199254740991 in magnitude stay numbers and larger ones become strings.
// INT64_MIN matters because its magnitude does not fit into the same type.
TEST(DecodingTest, SafeValue) {
  EXPECT_EQ(_safe_value(Json(9007199254740991LL)), Json(9007199254740991LL));
  EXPECT_EQ(_safe_value(Json(-9007199254740992LL)), Json("-9007199254740992"));
  EXPECT_EQ(_safe_value(Json(INT64_MIN)), Json("-9223372036854775808"));
  EXPECT_EQ(_safe_value(Json(-std::nan(""))), Json("nan"));
  EXPECT_EQ(_safe_value(Json(1.5)), Json(1.5));
  EXPECT_EQ(_safe_value(Json("x")), Json("x"));
  EXPECT_EQ(_safe_value(Json(true)), Json(true));
  // A register word keeps the low 16 bits: 70000 - 65536 = 4464, and -1 wraps to 65535.
  EXPECT_EQ(register_word(70000), 4464);
  EXPECT_EQ(register_word(-1), 65535);
}

}  // namespace
}  // namespace brisel::register_data
