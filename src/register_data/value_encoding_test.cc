/*
 * Checks the encoder from three sides: whole preview requests with their JSON answers, direct
 * calls for single values and bit patterns, and random round trips through the decoder. The
 * request tests go through `encode_preview`, so they also cover its defaults and its own checks.
 * Cases that those defaults would hide call `encode_value` directly. Refusals are split by error
 * type, because a BriselError carries a message for the user while the other exceptions end in a
 * generic answer.
 */
#include "register_data/value_encoding.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "register_data/decoding.h"
#include "request/brisel_error.h"
#include "testing/error_of.h"

namespace brisel::register_data {
namespace {

using Words = std::vector<std::uint16_t>;

// Compares the entire answer object, so an extra or missing key fails as well as a wrong word.
TEST(ValueEncodingTest, PreviewExamples) {
  struct Case {
    Json request;
    Json registers;
    const char* hex;
    const char* function;
  };
  // Some cases rest on conversions worth knowing. 230 as float32 is 0x43660000, so "CDAB" sends
  // 0x0000 first and 0x4366 (17254) second. -2.5 as int32 rounds to the even -2, which is
  // 0xFFFFFFFE. A `scale` of 0 counts as absent and leaves 7 unchanged, and `function` may be the
  // text "3".
  for (const Case& c : {
           Case{{{"value", 230.3}, {"scale", 0.1}}, {2303}, "0x08FF", "FC06"},
           Case{{{"value", 230.3}, {"scale", 0.1}, {"prefer_fc16", true}}, {2303}, "0x08FF", "FC16"},
           Case{{{"value", -1}, {"data_type", "int16"}}, {65535}, "0xFFFF", "FC06"},
           Case{{{"value", 123456}, {"data_type", "uint32"}, {"order", "CDAB"}}, {57920, 1}, "0xE240 0x0001", "FC16"},
           Case{{{"value", 230}, {"data_type", "float32"}, {"order", "CDAB"}}, {0, 17254}, "0x0000 0x4366", "FC16"},
           Case{{{"value", 12.5}}, {12}, "0x000C", "FC06"},
           Case{{{"value", 13.5}}, {14}, "0x000E", "FC06"},
           Case{{{"value", "AB"}, {"data_type", "string"}, {"length", 2}}, {16706, 0}, "0x4142 0x0000", "FC16"},
           Case{{{"value", "AB"}, {"data_type", "STRING"}, {"length", 2}, {"order", "BA"}},
                {16961, 0},
                "0x4241 0x0000",
                "FC16"},
           Case{{{"value", 7}, {"scale", 0}}, {7}, "0x0007", "FC06"},
           Case{{{"value", "1e3"}, {"scale", "10"}, {"offset", " 500 "}}, {50}, "0x0032", "FC06"},
           Case{{{"value", 25}, {"offset", 5}, {"scale", 2}}, {10}, "0x000A", "FC06"},
           Case{{{"value", -2.5}, {"data_type", "int32"}, {"function", "3"}}, {65535, 65534}, "0xFFFF 0xFFFE", "FC16"},
       }) {
    Json answer = encode_preview(c.request);
    EXPECT_EQ(answer, (Json{{"ok", true}, {"function", c.function}, {"registers", c.registers}, {"hex", c.hex}}))
        << c.request.dump();
  }
}

TEST(ValueEncodingTest, PreviewOfACoil) {
  // JSON true and 1 are matched through their text forms, "true" and "1".
  for (Json value : {Json("Ein"), Json(" TRUE "), Json(true), Json(1), Json("on"), Json("an")})
    EXPECT_EQ(encode_preview({{"function", 1}, {"value", value}})["hex"], "EIN (0xFF00)") << value.dump();
  // False and 0 are falsy yet valid, so the preview must hand `value` on without a truthiness
  // test.
  for (Json value : {Json(false), Json(0), Json("aus"), Json("AUS"), Json(" False "), Json("0"), Json("off")})
    EXPECT_EQ(encode_preview({{"function", 1}, {"value", value}})["hex"], "AUS (0x0000)") << value.dump();
  // A nonzero number is not simply on: 2 and 1.5 have to be refused like any unknown word.
  for (Json value : {Json("2"), Json("15"), Json("abc"), Json("yes"), Json(1.5), Json(2)})
    EXPECT_NE(testing::message_of_400([&] {
                encode_preview({{"function", 1}, {"value", value}});
              }).find("ist ungültig: EIN oder AUS eingeben"),
              std::string::npos)
        << value.dump();
  // A missing value gets its own message instead of an empty quotation.
  EXPECT_EQ(testing::message_of_400([] {
              encode_preview({{"function", 1}, {"value", nullptr}});
            }),
            "Kein Coil-Wert angegeben: EIN oder AUS eingeben.");
  // The coil answer keeps the same four keys as a register answer, with an empty `registers`
  // array.
  EXPECT_EQ(encode_preview({{"function", 1}, {"value", "ein"}}),
            (Json{{"ok", true}, {"function", "FC05"}, {"registers", Json::array()}, {"hex", "EIN (0xFF00)"}}));
}

TEST(ValueEncodingTest, Refusals) {
  struct Case {
    Json request;
    std::string message;
  };
  // The expected messages show the value after rounding. 18446744073709551615 has no exact double
  // and becomes 2^64, so the text ends in 616, and 32767.5 appears as 32768. "ABCD" fails without
  // a `data_type` because the default uint16 has two bytes.
  for (const Case& c : {
           Case{{{"value", 70000}}, "Rohwert 70000 liegt ausserhalb von UINT16 (0 … 65535)."},
           Case{{{"value", -1}, {"data_type", "uint64"}},
                "Rohwert -1 liegt ausserhalb von UINT64 (0 … 18446744073709551615)."},
           Case{{{"value", 18446744073709551615ULL}, {"data_type", "uint64"}},
                "Rohwert 18446744073709551616 liegt ausserhalb von UINT64 (0 … 18446744073709551615)."},
           Case{{{"value", 32767.5}, {"data_type", "int16"}},
                "Rohwert 32768 liegt ausserhalb von INT16 (-32768 … 32767)."},
           Case{{{"value", "ABCDE"}, {"data_type", "string"}, {"length", 2}}, "Der Text ist länger als 4 Zeichen."},
           Case{{{"value", "12,5"}}, "Der Wert muss eine Zahl sein."},
           Case{{{"value", nullptr}}, "Der Wert muss eine Zahl sein."},
           Case{{{"value", 1}, {"data_type", "bool"}}, "Schreiben für Datentyp bool wird nicht unterstützt."},
           Case{{{"value", 1}, {"data_type", "uint32"}, {"order", "abcd"}},
                "Byte-Reihenfolge abcd passt nicht zum Datentyp."},
           Case{{{"value", 1}, {"order", "ABCD"}}, "Byte-Reihenfolge ABCD passt nicht zum Datentyp."},
           Case{{{"value", 1}, {"function", 2}}, "Discrete Inputs (FC02) und Input Register (FC04) sind nur lesbar."},
           Case{{{"value", 1}, {"function", 4}}, "Discrete Inputs (FC02) und Input Register (FC04) sind nur lesbar."},
           Case{{{"value", true}, {"data_type", "string"}}, "Der Wert muss ein Text sein."},
           Case{{{"data_type", "string"}}, "Der Wert muss ein Text sein."},
           Case{{{"value", "x"}, {"data_type", "string"}, {"length", 100000}},
                "Textlänge (Register) muss zwischen 1 und 65535 liegen."},
       }) {
    EXPECT_EQ(testing::message_of_400([&] { encode_preview(c.request); }), c.message) << c.request.dump();
  }
  // Called directly because the preview replaces a factor of 0 by 1 before encoding.
  EXPECT_EQ(testing::message_of_400([] { encode_value(5, "uint16", std::nullopt, 0); }),
            "Der Faktor darf nicht 0 sein.");
  // Not representable: the generic internal-error answer, nothing sent.
  for (Json request :
       {Json{{"value", "10 €"}, {"data_type", "string"}, {"length", 4}}, Json{{"value", "nan"}},
        Json{{"value", "-inf"}, {"data_type", "int64"}}, Json{{"value", 65520}, {"data_type", "float16"}},
        Json{{"value", 1e39}, {"data_type", "float32"}}})
    EXPECT_THROW(encode_preview(request), NotRepresentable) << request.dump();
  // Malformed parameters rather than bad values: a `function` that is present but null gets no
  // default, the text "2.0" is no whole number although a JSON 2.0 would be, and the last request
  // is an array instead of an object.
  for (Json request : {Json{{"value", 1}, {"function", "drei"}}, Json{{"value", 1}, {"function", nullptr}},
                       Json{{"value", 1}, {"scale", "x"}}, Json{{"value", 1}, {"offset", Json::array({1})}},
                       Json{{"value", "a"}, {"data_type", "string"}, {"length", "2.0"}}, Json::array({1})})
    EXPECT_THROW(encode_preview(request), std::invalid_argument) << request.dump();
}

TEST(ValueEncodingTest, TextsAndOrders) {
  EXPECT_EQ(encode_value("ABC", "string"), Words({0x4142, 0x4300}));  // no length: even number of bytes
  // The two characters take four UTF-8 bytes but only E4 and F6 in ISO 8859-1, so they fit one
  // register; "BA" puts the second character in the high byte.
  EXPECT_EQ(encode_value("äö", "string", "BA", 1, 0, 1), Words({0xF6E4}));
  // A number is accepted as text and written digit by digit, not as a binary value.
  EXPECT_EQ(encode_value(12.5, "string", std::nullopt, 1, 0, 2), Words({0x3132, 0x2E35}));  // "12.5"
  EXPECT_EQ(encode_value("", "string", std::nullopt, 1, 0, 2), Words({0, 0}));
  EXPECT_EQ(encode_value(1, "uint32", ""), Words({0, 1}));  // an empty order is the default when writing
  EXPECT_EQ(encode_value("nan", "float32"), Words({0x7FC0, 0}));
  // Negative infinity is FF F0 followed by six zero bytes; fully reversed, the last register holds
  // F0 FF.
  EXPECT_EQ(encode_value(-INFINITY, "float64", "HGFEDCBA"), Words({0, 0, 0, 0xF0FF}));
  // "BADC" swaps the bytes inside each register and keeps the register order.
  EXPECT_EQ(_registers_for_order({0x12, 0x34, 0x56, 0x78}, "BADC"), Words({0x3412, 0x7856}));
}

// Covers the borders where the conversion changes its path: signed zero, the subnormal range, ties
// on both sides, the carry into the exponent and the largest finite value. As a plain case, 0.1 is
// 1.6 × 2^-4, so the exponent field is 11 and the mantissa 614.4 rounds to 614, together 0x2E66.
TEST(ValueEncodingTest, HalfPrecisionRounding) {
  struct Case {
    double value;
    std::uint16_t bits;
  };
  for (Case c : {Case{1.0, 0x3C00},
                 {-2.0, 0xC000},
                 {65504.0, 0x7BFF},
                 {65519.0, 0x7BFF},
                 {0.1, 0x2E66},
                 {-0.0, 0x8000},
                 {std::ldexp(1.0, -24), 0x0001},
                 {std::ldexp(1.0, -25), 0x0000},        // half the smallest subnormal: to even
                 {std::ldexp(3.0, -26), 0x0001},        // above half: up
                 {std::ldexp(3.0, -25), 0x0002},        // 1.5 units: to even
                 {std::ldexp(1023.5, -24), 0x0400},     // carries into the smallest normal
                 {1.0 + std::ldexp(1.0, -11), 0x3C00},  // tie: to even
                 {1.0 + std::ldexp(3.0, -11), 0x3C02},  // tie: to even (up)
                 {1e-9, 0x0000},
                 {INFINITY, 0x7C00},
                 {-INFINITY, 0xFC00},
                 {NAN, 0x7E00}})
    EXPECT_EQ(double_to_half(c.value), c.bits) << c.value;
  // 65520 is refused only by the rounding carry, 1e6 already by the exponent test, so both
  // throwing paths are exercised.
  EXPECT_THROW(double_to_half(65520.0), NotRepresentable);
  EXPECT_THROW(double_to_half(1e6), NotRepresentable);
}

// encode(decode(words)) gives the words back for every type and order; texts likewise.
TEST(ValueEncodingTest, RoundTripEveryTypeAndOrder) {
  // The fixed seed makes the generator yield the same sequence on every run, so a failing register
  // pattern can be reproduced.
  std::mt19937_64 random(7);
  for (const auto& format : PACK_FORMATS) {
    for (std::string_view order : orders_for_bytes(format.bytes)) {
      for (int round = 0; round < 300; ++round) {
        Words words(static_cast<std::size_t>(format.bytes / 2));
        // Random words rather than random values reach every kind of bit pattern, subnormals and
        // negative numbers included.
        for (auto& w : words) w = static_cast<std::uint16_t>(random());
        Json value = decode_selected(words, format.data_type, order);
        // These cannot come back bit for bit: a NaN is packed as one fixed pattern, and
        // `number_of` reads text into a double, where 2^53 + 1 would become 2^53.
        if (value.is_string()) continue;  // NaN, or 64-bit integers beyond 2^53 (text)
        EXPECT_EQ(encode_value(value, format.data_type, order), words)
            << format.data_type << " " << order << " " << value.dump();
      }
    }
  }
  std::uniform_int_distribution<int> letter(0x21, 0xFF);
  for (int round = 0; round < 200; ++round) {
    std::string text;
    // Lengths run from 1 to 9, so both odd and even counts occur and at least one of the ten bytes
    // encoded below is padding.
    for (int i = 0, n = round % 9 + 1; i < n; ++i) {
      int c = letter(random);
      // DEL, the C1 control characters and the no-break space are replaced by a plain letter;
      // blanks are already excluded by the lower bound 0x21.
      if (c >= 0x7F && c <= 0xA0) c = 'x';
      if (c < 0x80) {
        text += static_cast<char>(c);
      } else {
        // Builds the two-byte UTF-8 form that `latin1` takes apart: 0xE4 becomes C3 A4.
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    for (std::string_view order : {"AB", "BA"}) {
      auto words = encode_value(text, "string", order, 1, 0, 5);
      // Equality also requires the decoder to drop the zero padding. In "BA" order the padding
      // byte of an odd text sits in the high half of its register.
      EXPECT_EQ(decode_string(words, order), text);
    }
  }
}

}  // namespace
}  // namespace brisel::register_data
