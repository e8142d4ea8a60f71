#include "device/polling.h"

#include <gtest/gtest.h>

#include "register_data/plausibility.h"
#include "request/brisel_error.h"
#include "testing/device_test_util.h"

namespace brisel::device {

using connection_pool::ConnectionPool;
using modbus::_client;
using testing::address_counts;
using testing::device_request;
using testing::error_of;
using testing::fault_reply;

namespace {

// An empty result means the point was accepted. Only BriselError is caught, so an exception of
// another kind fails the test instead of passing for a message.
std::string point_error(const Json& point) {
  try {
    _poll_point(point);
  } catch (const BriselError& error) {
    return error.what();
  }
  return "";
}

// The cases give only the keys they need and leave the rest to the defaults. Exact messages are
// compared, so a case also pins which rule fires first when several could.
TEST(PollingTest, PointKeysAndBlockRules) {
  struct Case {
    Json point;
    const char* error;
  };
  // The last three cases break one block rule each. Four registers from 65534 would end at 65537.
  // Start 100 plus offset 2 is 102, not address 103. A uint32 at 103 has offset 3 and needs
  // registers 103 and 104, but the block ends at 103.
  for (const Case& c : {
           // The tightest fit that passes: float32 takes registers 104 and 105, and offset 4 plus
           // 2 registers equals the block length of 6.
           Case{{{"address", 104},
                 {"read_start", 100},
                 {"read_count", 6},
                 {"value_offset", 4},
                 {"data_type", "float32"}},
                ""},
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

// Without block keys the block is the value itself: it starts at the point's address, has offset 0
// and is as long as the type, four 16-bit registers for a float64.
TEST(PollingTest, DefaultsDeriveTheBlockFromTheValue) {
  PollPoint p = _poll_point(Json{{"id", 7}, {"address", 30}, {"data_type", "Float64"}});
  EXPECT_EQ(p.id, "7");
  EXPECT_EQ(p.data_type, "float64");
  EXPECT_EQ(p.read_start, 30);
  EXPECT_EQ(p.read_count, 4);
  EXPECT_EQ(p.value_offset, 0);
  // An unknown type must not fail here. It gets a width of one register, so the block can still be
  // read and the error belongs to this point alone.
  EXPECT_EQ(_poll_point(Json{{"data_type", "nonsense"}}).read_count, 1);  // decoding reports it
  EXPECT_EQ(_point_id(Json{{"id", "a-1"}}), "a-1");
  EXPECT_EQ(_point_id(Json::object()), "");
}

TEST(PollingTest, SevenSignificantDigits) {
  EXPECT_EQ(_seven_digits(229.8000030517578), 229.8);
  // The float 0.1f widens to about 0.10000000149 as a double, and seven digits bring back 0.1.
  EXPECT_EQ(_seven_digits(0.1f), 0.1);
  // The limit applies before the decimal point too: the eighth digit of 12345678 is rounded away,
  // giving 12345680.
  EXPECT_EQ(_seven_digits(12345678.0), 12345680.0);
}

using testing::FakeModbusDevice;
using testing::FakeReply;
using testing::FakeRequest;

// All points made here name the block 100 to 105. The offset follows from the address, so
// `address` must lie between 100 and 104 for the two registers to fit.
Json float32_point(const char* id, int address) {
  return Json{{"id", id},          {"address", address}, {"data_type", "float32"},
              {"read_start", 100}, {"read_count", 6},    {"value_offset", address - 100},
              {"unit", "V"}};
}

TEST(PollingTest, PointsOfOneStoredBlockShareOneRequest) {
  FakeModbusDevice device;
  // 229.8 V as float32 (0x4365CCCD), then 230.0 and 231.5.
  device.set_holding(1, 100, {0x4365, 0xCCCD, 0x4366, 0x0000, 0x4367, 0x8000});
  ConnectionPool pool(_client);
  Json request =
      device_request(device, {{"points", {float32_point("a", 100), float32_point("b", 102), float32_point("c", 104)}}});
  Json answer = poll_points(request, pool);
  EXPECT_EQ(address_counts(device), (std::vector<std::pair<int, int>>{{100, 6}}));
  std::vector<double> values;
  for (const Json& point : answer["points"]) {
    EXPECT_EQ(point["ok"], true) << point.dump();
    EXPECT_EQ(point["read_start"], 100);
    EXPECT_EQ(point["read_count"], 6);
    EXPECT_EQ(point["hints"], Json::array());
    values.push_back(point["value"]);
  }
  EXPECT_EQ(values, (std::vector<double>{229.8, 230.0, 231.5}));
  EXPECT_EQ(answer["points"][1]["raw"], Json({0x4366, 0}));
  EXPECT_EQ(answer["points"][2]["value_offset"], 4);
  EXPECT_TRUE(answer["timestamp"].is_number_float());
  EXPECT_TRUE(answer["duration_ms"].is_number_integer());
  EXPECT_GE(answer["duration_ms"].get<long long>(), 0);
}

TEST(PollingTest, ShortAnswerFailsThePointsOfTheBlock) {
  FakeModbusDevice device;
  // The whole block exists on the device, so the error below can come only from the shortened
  // answer.
  device.set_holding(1, 100, {0x4366, 0, 0x4366, 0, 0x4366, 0});
  device.set_rule([](const FakeRequest&) { return std::optional(fault_reply(testing::FakeFault::short_answer)); });
  ConnectionPool pool(_client);
  Json answer = poll_points(device_request(device, {{"points", {float32_point("a", 100)}}}), pool);
  // The whole object is compared, so a failed point must not carry further keys such as a value or
  // hints.
  EXPECT_EQ(answer["points"][0], (Json{{"id", "a"}, {"ok", false}, {"error", "Unvollständige Modbus-Antwort"}}));
}

TEST(PollingTest, RefusedBlockFailsEveryPointOfIt) {
  FakeModbusDevice device;
  // The unit exists but has no registers, so the device answers with exception 2 instead of
  // staying silent.
  device.add_unit(1);
  ConnectionPool pool(_client);
  Json answer =
      poll_points(device_request(device, {{"points", {float32_point("a", 100), float32_point("b", 102)}}}), pool);
  // The refusal is kept for the block as well: the second point gets the same error without a
  // second request, and no smaller block is tried.
  EXPECT_EQ(device.requests().size(), 1u);
  for (const Json& point : answer["points"])
    EXPECT_EQ(point, (Json{{"id", point["id"]}, {"ok", false}, {"error", "Ausnahme 2 – unzulässige Datenadresse"}}));
}

TEST(PollingTest, ValuesAreDecodedRoundedAndScaled) {
  FakeModbusDevice device;
  // Register 0 holds 1234, registers 1 and 2 form a float32 NaN, register 3 holds 60000, and
  // register 4 holds the letters "A" (0x41) and "a" (0x61).
  device.set_holding(1, 0, {1234, 0x7FC0, 0x0000, 60000, 0x4161});
  device.set_coils(1, 0, {true});
  ConnectionPool pool(_client);
  Json points = {
      {{"id", 1}, {"address", 0}, {"scale", 0.1}},
      {{"id", 2}, {"address", 0}},
      {{"id", 3}, {"address", 1}, {"data_type", "float32"}, {"scale", 10}, {"unit", "V"}},
      {{"id", 4}, {"function", 1}, {"address", 0}, {"scale", "x"}},
      {{"id", 5}, {"address", 0}, {"scale", "x"}},
      {{"id", 6}, {"address", 3}, {"unit", "V"}},
      {{"id", 7}, {"address", 4}, {"data_type", "string"}},
      {{"id", 8}, {"address", 0}, {"data_type", "int32"}, {"order", "ABCD"}, {"read_count", 1}},
      {{"id", 9}, {"address", 0}, {"data_type", "wort"}},
      {{"id", 10}, {"address", 0}, {"data_type", "int16"}, {"order", "ABCD"}},
      {{"id", 11}, {"address", 50}},
  };
  Json answer = poll_points(device_request(device, {{"points", points}}), pool);
  const Json& r = answer["points"];
  EXPECT_EQ(r[0]["value"], 123.4);
  // The text form shows that an unscaled integer is still delivered as a floating-point number.
  EXPECT_EQ(r[1]["value"].dump(), "1234.0");
  EXPECT_EQ(r[1]["id"], "2");
  // JSON has no number for NaN, so the value is given as text, and the scale of 10 leaves it
  // unchanged.
  EXPECT_EQ(r[2]["value"], "nan");
  EXPECT_EQ(r[2]["hints"], Json(register_data::plausibility(points[2], "nan")));
  // The same scale "x" makes point 5 fail, but a coil is not scaled, so it does no harm here.
  EXPECT_EQ(r[3]["value"], true);
  EXPECT_EQ(r[3]["raw"], Json({true}));
  EXPECT_EQ(r[4]["error"], "Skalierung muss eine Zahl sein.");
  EXPECT_EQ(r[5]["hints"], Json(register_data::plausibility(points[5], 60000.0)));
  // The line above compares against the same function that polling uses, so two empty lists would
  // pass it; this makes sure that a hint exists.
  EXPECT_FALSE(r[5]["hints"].empty());
  EXPECT_EQ(r[6]["value"], "Aa");
  EXPECT_EQ(r[7]["error"], "Der Datenpunkt liegt nicht vollständig im gespeicherten Abfrageblock.");
  EXPECT_EQ(r[8]["error"], "Unbekannter Datentyp: wort");
  EXPECT_EQ(r[9]["error"], "Byte-Reihenfolge ABCD passt nicht zum Datentyp.");
  EXPECT_EQ(r[10]["error"], "Ausnahme 2 – unzulässige Datenadresse");
  // Points 1, 2, 5, 9 and 10 name the block (0, 1): one request serves them.
  EXPECT_EQ(device.requests().size(), 6u);
}

TEST(PollingTest, DroppedConnectionEndsTheCall) {
  FakeModbusDevice device;
  device.set_holding(1, 0, {1, 2, 3});
  // Only address 0 drops the connection. The point at address 2 would be readable, so the 503
  // shows that a lost connection ends the whole call and is not noted at one point.
  device.set_rule([](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.address == 0) return fault_reply(testing::FakeFault::close_mid_answer);
    return std::nullopt;
  });
  ConnectionPool pool(_client);
  Json request = device_request(device, {{"points", {{{"address", 0}}, {{"address", 2}}}}});
  auto [status, message] = error_of([&] { poll_points(request, pool); });
  EXPECT_EQ(status, 503);
  EXPECT_EQ(message, "Verbindung zu 127.0.0.1:" + std::to_string(device.port()) + " · Modbus TCP wurde getrennt.");
}

TEST(PollingTest, PointListLimits) {
  FakeModbusDevice device;
  ConnectionPool pool(_client);
  struct Case {
    Json points;
    const char* message;
  };
  // A null list is treated like an empty one, and 101 points exceed the limit by just one.
  for (const Case& c :
       {Case{Json::array(), "Es wurden keine Monitorpunkte übergeben."},
        {nullptr, "Es wurden keine Monitorpunkte übergeben."},
        {Json(std::vector<Json>(101, Json::object())), "Pro Abfrage sind höchstens 100 Monitorpunkte erlaubt."}}) {
    EXPECT_EQ(error_of([&] {
                poll_points(device_request(device, {{"points", c.points}}), pool);
              }),
              (std::pair<int, std::string>{400, c.message}));
  }
  // The list is checked before anything is read, so a rejected call leaves no trace on the device.
  EXPECT_TRUE(device.requests().empty());
}

Json device_of(const FakeModbusDevice& device, int unit_id) {
  return Json{{"host", "127.0.0.1"}, {"port", device.port()}, {"timeout_ms", 300}, {"unit_id", unit_id}};
}

TEST(PollingTest, PointsOfSeveralDevicesAreReadPerDevice) {
  FakeModbusDevice meter;
  FakeModbusDevice inverter;
  meter.set_holding(1, 10, {230});
  inverter.set_holding(2, 10, {5000});
  inverter.set_holding(3, 10, {42});
  ConnectionPool pool(_client);
  Json unreachable{{"host", "127.0.0.1"}, {"port", 1}, {"timeout_ms", 300}};
  Json points = {
      {{"id", "m"}, {"address", 10}, {"unit_id", 7}, {"device", device_of(meter, 1)}},
      {{"id", "i"}, {"address", 10}, {"device", device_of(inverter, 2)}},
      {{"id", "own"}, {"address", 10}, {"unit_id", 3}},  // the request's connection: the inverter
      {{"id", "gone"}, {"address", 10}, {"device", unreachable}},
      {{"id", "bad"}, {"device", {{"host", "127.0.0.1"}, {"port", 502}, {"unit_id", 300}}}},
      {{"id", "nested"}, {"device", {{"connection", 5}}}},
  };
  Json answer = poll_points(device_request(inverter, {{"points", points}}), pool);
  const Json& r = answer["points"];
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[0]["value"], 230.0);
  EXPECT_EQ(r[0]["unit_id"], 1);  // the device's unit, not the point's
  EXPECT_EQ(r[1]["value"], 5000.0);
  EXPECT_EQ(r[2]["value"], 42.0);
  EXPECT_EQ(r[3]["ok"], false);
  EXPECT_NE(r[3]["error"].get<std::string>().find("127.0.0.1:1"), std::string::npos) << r[3];
  EXPECT_EQ(r[4]["error"], "Unit-ID des Geräts muss zwischen 0 und 247 liegen.");
  EXPECT_EQ(r[5]["error"], "Ungültiges Gerät des Datenpunkts.");
  const Json& devices = answer["devices"];
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0]["connection"], "127.0.0.1:" + std::to_string(meter.port()) + " · Modbus TCP");
  EXPECT_EQ(devices[1]["points"], 2);  // the inverter's own point and the one without device
  EXPECT_EQ(devices[2]["ok"], false);
  EXPECT_EQ(devices[2]["error"], r[3]["error"]);
  EXPECT_EQ(meter.requests().size(), 1u);
}

TEST(PollingTest, DeviceLimits) {
  FakeModbusDevice device;
  ConnectionPool pool(_client);
  auto on_port = [&](int port) {
    return Json{{"address", 0}, {"device", {{"host", "127.0.0.1"}, {"port", port}, {"timeout_ms", 300}}}};
  };
  std::vector<Json> seventeen;
  for (int port = 1; port <= 17; ++port) seventeen.push_back(on_port(port));
  struct Case {
    std::vector<Json> points;
    std::string message;
  };
  for (const Case& c : {
           Case{seventeen, "Pro Abfrage sind höchstens 16 Geräte erlaubt."},
           Case{std::vector<Json>(101, on_port(device.port())),
                "Pro Gerät sind höchstens 100 Monitorpunkte erlaubt: 127.0.0.1:" + std::to_string(device.port()) +
                    " · Modbus TCP."},
           Case{std::vector<Json>(1601, on_port(device.port())),
                "Pro Abfrage sind höchstens 1600 Monitorpunkte erlaubt."},
       }) {
    EXPECT_EQ(error_of([&] {
                poll_points(Json{{"points", c.points}}, pool);
              }),
              (std::pair<int, std::string>{400, c.message}));
  }
  EXPECT_TRUE(device.requests().empty());
}

}  // namespace
}  // namespace brisel::device
