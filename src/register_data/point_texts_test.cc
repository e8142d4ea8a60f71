/*
 * Checks how a value is turned into its text and bit names, and how sent pairs are brought into
 * normal form. Points are built inline as JSON, so the first test reaches point_value_text without
 * normalising them.
 */
#include "register_data/point_texts.h"

#include <gtest/gtest.h>

namespace brisel::register_data {
namespace {

TEST(PointTextsTest, ValueShowsItsTextAndItsSetBits) {
  Json state = {{"data_type", "uint16"}, {"value_texts", {{"4", "Einspeisung"}, {"-1", "Unbekannt"}}}};
  Json alarms = {{"data_type", "int16"}, {"bit_names", {{"0", "Überspannung"}, {"3", "Erdschluss"}}}};
  Json both = {{"data_type", "uint32"}, {"value_texts", {{"0", "Kein Alarm"}}}, {"bit_names", {{"31", "Sammelalarm"}}}};
  // 9 sets bits 0 and 3, and 0b10010 sets the unnamed bits 1 and 4. 2147483648.0 is 2^31, a real
  // that sets bit 31 alone; the text "4" is not taken as a number.
  const std::tuple<Json, Json, std::string> CASES[] = {
      {state, 4, "Einspeisung"},
      {state, 4.0, "Einspeisung"},
      {state, 5, ""},
      {state, -1, "Unbekannt"},
      {state, 4.5, ""},
      {state, "4", ""},
      {alarms, 9, "Überspannung · Erdschluss"},
      {alarms, 0b10010, "Bit 1 · Bit 4"},
      {alarms, -1,
       "Überspannung · Bit 1 · Bit 2 · Erdschluss · Bit 4 · Bit 5 · Bit 6 · Bit 7 · Bit 8 · Bit 9 · "
       "Bit 10 · Bit 11 · Bit 12 · Bit 13 · Bit 14 · Bit 15"},
      {both, 0, "Kein Alarm"},
      {both, 2147483648.0, "Sammelalarm"},
      {Json{{"data_type", "uint16"}}, 4, ""},
  };
  for (const auto& [point, value, text] : CASES) EXPECT_EQ(point_value_text(point, value), text) << value.dump();
}

TEST(PointTextsTest, NormalFormKeepsCanonicalKeysInNumericOrder) {
  // Two entries survive: "02" and "1.0" are not canonical, 3 is no text and "4" has an empty one.
  Json sent = {{"10", "Zehn"}, {"2", " Zwei "}, {"02", "doppelt"}, {"1.0", "kein Schlüssel"}, {"3", 3}, {"4", ""}};
  EXPECT_EQ(normal_value_texts(sent).dump(), R"({"2":"Zwei","10":"Zehn"})");
  EXPECT_EQ(normal_bit_names({{"63", "oben"}, {"64", "zu hoch"}, {"-1", "negativ"}}), (Json{{"63", "oben"}}));
  EXPECT_EQ(normal_bit_names(Json::array({"a"})), Json::object());
  Json many = Json::object();
  for (int i = 0; i < 1200; ++i) many[std::to_string(i)] = "t";
  EXPECT_EQ(normal_value_texts(many).size(), MAX_VALUE_TEXTS);
}

}  // namespace
}  // namespace brisel::register_data
