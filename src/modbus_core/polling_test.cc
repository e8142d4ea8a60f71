/*
 * Tests how a stored JSON point becomes a PollPoint: which keys are refused with which message,
 * what is derived when keys are absent, and how values are rounded. The refusal cases go through
 * point_error, which turns the exception into text so that accepted and refused points share one
 * table. The other tests call the functions directly.
 */
#include "modbus_core/polling.h"

#include <gtest/gtest.h>

#include "app/brisel_error.h"

namespace brisel::modbus_core {
namespace {

// Gives the refusal message, or an empty text when the point is accepted. Any other exception type
// escapes and fails the test.
std::string point_error(const Json& point) {
  try {
    _poll_point(point);
  } catch (const BriselError& error) {
    return error.what();
  }
  return "";
}

TEST(PollingTest, PointKeysAndBlockRules) {
  struct Case { Json point; const char* error; };
  for (const Case& c : {
           // The float32 at 104 fills registers 104 and 105, the last two of the block 100 to 105,
           // and its offset is 104 - 100 = 4. Further down, a uint32 at 103 would need 104 as
           // well, but its block ends at 103.
           Case{{{"address", 104}, {"read_start", 100}, {"read_count", 6}, {"value_offset", 4},
                 {"data_type", "float32"}}, ""},
           {{{"function", 5}}, "Funktionscode muss zwischen 1 und 4 liegen."},
           {{{"address", "x"}}, "Registeradresse muss eine ganze Zahl sein."},
           {{{"unit_id", 248}}, "Unit-ID muss zwischen 0 und 247 liegen."},
           {{{"data_type", "string"}, {"length", 126}}, "Textlänge (Register) muss zwischen 1 und 125 liegen."},
           {{{"function", 1}, {"data_type", "string"}, {"length", 126}}, ""},  // length only for registers
           {{{"read_start", 65536}}, "Abfrage-Startadresse muss zwischen 0 und 65535 liegen."},
           {{{"read_count", 126}}, "Abfrageanzahl muss zwischen 1 und 125 liegen."},
           {{{"function", 2}, {"read_count", 2000}, {"value_offset", 0}}, ""},
           {{{"address", 10}, {"read_start", 12}}, "Wert-Offset muss zwischen 0 und 0 liegen."},
           {{{"address", 65535}, {"read_start", 65534}, {"read_count", 4}, {"value_offset", 1}},
            "Der gespeicherte Abfrageblock überschreitet die letzte Modbus-Adresse."},
           {{{"address", 103}, {"read_start", 100}, {"read_count", 4}, {"value_offset", 2}},
            "Registeradresse und gespeicherter Wert-Offset passen nicht zusammen."},
           {{{"address", 103}, {"read_start", 100}, {"read_count", 4}, {"data_type", "uint32"}},
            "Der Datenpunkt liegt nicht vollständig im gespeicherten Abfrageblock."},
       }) {
    EXPECT_EQ(point_error(c.point), c.error) << c.point.dump();
  }
}

// With only an address and a type, the block starts at the value and is as long as the type: four
// registers for a float64. The numeric id becomes text and the type name lower case.
TEST(PollingTest, DefaultsDeriveTheBlockFromTheValue) {
  PollPoint p = _poll_point(Json{{"id", 7}, {"address", 30}, {"data_type", "Float64"}});
  EXPECT_EQ(p.id, "7");
  EXPECT_EQ(p.data_type, "float64");
  EXPECT_EQ(p.read_start, 30);
  EXPECT_EQ(p.read_count, 4);
  EXPECT_EQ(p.value_offset, 0);
  EXPECT_EQ(_poll_point(Json{{"data_type", "nonsense"}}).read_count, 1);  // decoding reports it
  EXPECT_EQ(_point_id(Json{{"id", "a-1"}}), "a-1");
  EXPECT_EQ(_point_id(Json::object()), "");
}

// A float widened to double shows digits it never held, such as 229.8000030517578; seven
// significant digits bring back 229.8. Whole numbers are rounded too, so the eighth digit of
// 12345678 is lost.
TEST(PollingTest, SevenSignificantDigits) {
  EXPECT_EQ(_seven_digits(229.8000030517578), 229.8);
  EXPECT_EQ(_seven_digits(0.1f), 0.1);
  EXPECT_EQ(_seven_digits(12345678.0), 12345680.0);
}

}  // namespace
}  // namespace brisel::modbus_core
