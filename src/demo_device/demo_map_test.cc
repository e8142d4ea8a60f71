// The demo device's register map: which addresses answer, what they hold, writes that read
// back, and SunSpec discovery over unit 2.
#include "demo_device/demo_map.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "sunspec/model_image_test_util.h"
#include "sunspec/scan.h"
#include "testing/manual_clock.h"

namespace brisel::demo_device {
namespace {

// A 16-bit field goes out high byte first, so address 40000 becomes 0x9C 0x40. The casts drop
// whatever lies above the low 16 bits.
Bytes read_pdu(int function, int address, int count) {
  return {static_cast<std::uint8_t>(function), static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(count >> 8), static_cast<std::uint8_t>(count)};
}

// The exception code of an answer, 0 for a normal answer.
int exception_of(const std::optional<Bytes>& answer) {
  // Silence and an empty PDU give -1, which matches neither a normal answer nor a real exception
  // code.
  if (!answer || answer->empty()) return -1;
  // An exception answer is the function code with its top bit set, then the code: {0x83, 2} yields
  // 2.
  return ((*answer)[0] & 0x80) ? (*answer)[1] : 0;
}

// The clock starts at 1000 s and moves only when a test advances it, so reads without an advance
// between them see the same instant. `map` takes its arguments from `clock` and `models`, so both
// must stay declared above it; members are built in that order.
class DemoMapTest : public ::testing::Test {
 protected:
  // Reads with FC03 and joins the answer bytes into registers. A refused read fails the test and
  // returns no registers, as an exception answer is only two bytes long.
  std::vector<std::uint16_t> holding(int address, int count, int unit = METER_UNIT) {
    auto answer = map.answer(unit, read_pdu(3, address, count));
    EXPECT_EQ(exception_of(answer), 0) << address;
    std::vector<std::uint16_t> regs;
    // Register data starts at index 2, after the function code and the byte count.
    for (std::size_t i = 2; answer && i + 1 < answer->size(); i += 2)
      regs.push_back(static_cast<std::uint16_t>((*answer)[i] << 8 | (*answer)[i + 1]));
    return regs;
  }
  float float32(int address) {
    auto r = holding(address, 2);
    // The first register is the high word: 230.0 arrives as {0x4366, 0x0000}.
    return std::bit_cast<float>(static_cast<std::uint32_t>(r[0] << 16 | r[1]));
  }
  // Here the low word comes first, so 2300 arrives as {0x08FC, 0x0000} and with exponent -1 gives
  // 230.0. The exponent must be read as signed, since -1 travels as 0xFFFF.
  double int32_cdab(int address, int sf_address) {
    auto r = holding(address, 2);
    auto sf = static_cast<std::int16_t>(holding(sf_address, 1)[0]);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(r[1]) << 16 | r[0]) * std::pow(10.0, sf);
  }
  std::vector<bool> bits(int function, int address, int count) {
    auto answer = map.answer(METER_UNIT, read_pdu(function, address, count));
    EXPECT_EQ(exception_of(answer), 0);
    std::vector<bool> out;
    // Bits are packed eight to a byte, lowest first: the relays off, on, off, off arrive as 0x02.
    for (int i = 0; answer && i < count; ++i) out.push_back(((*answer)[2 + i / 8] >> (i % 8)) & 1);
    return out;
  }

  testing::ManualClock clock{1000.0};
  std::shared_ptr<const Json> models = sunspec::published_models();
  DemoMap map{clock.clock(), models.get()};
};

TEST_F(DemoMapTest, AnswersTheMappedGroupsAndRefusesGapsAndOtherFunctions) {
  // The rows sit on the edges of the groups. A range that leaves its group is refused whole, as
  // with 19+2. A count over the protocol limit gives 3 even where the range is unmapped too, as
  // with 0+126, so the count has to be checked before the address. Unit 2 spans 124 registers:
  // marker 2, models 2+66 and 2+50, end marker 2.
  struct Case {
    int unit, function, address, count, exception;
  } cases[] = {
      {1, 3, 0, 20, 0},      {1, 4, 0, 20, 0},    {1, 3, 0, 21, 2},    {1, 3, 19, 2, 2},    {1, 3, 20, 1, 2},
      {1, 3, 100, 23, 0},    {1, 3, 99, 2, 2},    {1, 3, 200, 2, 0},   {1, 3, 202, 1, 2},   {1, 3, 300, 8, 0},
      {1, 3, 400, 16, 0},    {1, 3, 416, 1, 2},   {1, 3, 1000, 4, 0},  {1, 3, 1000, 5, 2},  {1, 4, 1000, 1, 2},
      {1, 3, 65535, 2, 2},   {1, 3, 0, 126, 3},   {1, 3, 0, 0, 3},     {1, 1, 0, 4, 0},     {1, 1, 3, 2, 2},
      {1, 2, 0, 4, 0},       {1, 2, 4, 1, 2},     {1, 1, 0, 2001, 3},  {1, 8, 0, 0, 1},     {2, 3, 40000, 124, 0},
      {2, 3, 40000, 125, 2}, {2, 3, 39999, 2, 2}, {2, 4, 40000, 2, 1}, {2, 3, 40122, 2, 0}, {2, 3, 40123, 2, 2},
      {2, 3, 0, 2, 2},
  };
  for (const Case& c : cases) {
    auto answer = map.answer(c.unit, read_pdu(c.function, c.address, c.count));
    EXPECT_EQ(exception_of(answer), c.exception) << c.unit << " FC" << c.function << " " << c.address << "+" << c.count;
    if (c.exception) {
      EXPECT_EQ((*answer)[0], c.function | 0x80);
    }
  }
  EXPECT_FALSE(map.answer(3, read_pdu(3, 0, 1))) << "no such unit: silent";
  EXPECT_FALSE(map.answer(0, read_pdu(3, 0, 1)));
}

TEST_F(DemoMapTest, MalformedRequestsGetExceptionThree) {
  // In order: a read cut short, a read with a byte too many, a single write without its value, a
  // byte count of 3 for two registers, a byte count of 4 with two bytes following, two bytes
  // declared for four coils, and a coil value that is neither 0xFF00 nor 0x0000.
  const Bytes cases[] = {{3, 0, 0},
                         {3, 0, 0, 0, 1, 9},
                         {6, 3, 232},
                         {16, 3, 232, 0, 2, 3, 0, 1, 0},
                         {16, 3, 232, 0, 2, 4, 0, 1},
                         {15, 0, 0, 0, 4, 2, 1},
                         {5, 0, 0, 0x12, 0x34}};
  for (const Bytes& pdu : cases)
    EXPECT_EQ(exception_of(map.answer(METER_UNIT, pdu)), 3) << int(pdu[0]) << " " << pdu.size();
  // With no function code to echo, an empty PDU gets silence instead of an exception.
  EXPECT_FALSE(map.answer(METER_UNIT, {}));
}

TEST_F(DemoMapTest, MeterValuesAgreeAcrossEncodingsAndMoveSmoothly) {
  using namespace meter;
  for (int phase = 0; phase < 3; ++phase) {
    float volts = float32(FLOAT_VOLTAGE + 2 * phase);
    float amps = float32(FLOAT_CURRENT + 2 * phase);
    EXPECT_NEAR(volts, 230, 3);
    EXPECT_GT(amps, 2.9);
    // The integer map rounds to its step, so each tolerance is half a step plus a little for float
    // error: 0.05 V at exponent -1, 0.0005 A at -3 and 0.5 W at 0.
    EXPECT_NEAR(int32_cdab(INT_VOLTAGE + 2 * phase, VOLTAGE_SF), volts, 0.051);
    EXPECT_NEAR(int32_cdab(INT_CURRENT + 2 * phase, CURRENT_SF), amps, 0.00051);
    EXPECT_NEAR(int32_cdab(INT_POWER + 2 * phase, POWER_SF), float32(FLOAT_POWER + 2 * phase), 0.51);
  }
  EXPECT_NEAR(float32(FLOAT_POWER_TOTAL), float32(FLOAT_POWER) + float32(FLOAT_POWER + 2) + float32(FLOAT_POWER + 4),
              0.01);
  EXPECT_NEAR(holding(FREQUENCY, 1)[0] * 0.01, 50, 0.05);
  EXPECT_NEAR(static_cast<std::int16_t>(holding(POWER_FACTOR, 1)[0]) * 0.001, 0.95, 0.031);

  // The name as ISO 8859-1 ("ä" is one byte 0xE4), zero-padded.
  auto name = holding(NAME, NAME_SIZE);
  std::string text;
  // Each register holds two characters, high byte first; zero bytes are padding and are skipped.
  for (auto r : name)
    for (int b : {r >> 8, r & 0xFF})
      if (b) text += static_cast<char>(b);
  EXPECT_EQ(text, "Demo-Z\xE4hler ZMB-3");

  auto energy_wh = [&] {
    auto r = holding(ENERGY_IMPORT_WH, 2);
    return static_cast<std::uint32_t>(r[0] << 16 | r[1]);
  };
  auto energy_kwh = [&] {
    auto r = holding(ENERGY_IMPORT_KWH, 4);
    std::uint64_t raw = 0;
    for (auto x : r) raw = raw << 16 | x;
    return std::bit_cast<double>(raw);
  };
  std::uint32_t wh_before = energy_wh();
  double kwh_before = energy_kwh();
  // The Wh counter holds whole numbers while the kWh value keeps its fraction, so they may differ
  // by up to 1 Wh.
  EXPECT_NEAR(kwh_before * 1000, wh_before, 1.0);
  float volts_before = float32(FLOAT_VOLTAGE);
  clock.advance(1.0);
  EXPECT_NEAR(float32(FLOAT_VOLTAGE), volts_before, 0.5) << "smooth from one second to the next";
  // Together with the second above this makes 3600 s, so the Wh gained equal the mean power in W,
  // about 3933.
  clock.advance(3599.0);
  EXPECT_NEAR(energy_wh() - wh_before, 3933, 2) << "one hour at the mean power";
  EXPECT_GT(energy_kwh(), kwh_before + 3.9);
  // Somewhere within a minute the voltage moves visibly.
  float low = 1000, high = 0;
  // Twelve samples at 0 to 55 s; the clock moves after each one. The starting bounds lie outside
  // the voltage range, so the first sample replaces both.
  for (int s = 0; s < 60; s += 5, clock.advance(5)) {
    low = std::min(low, float32(FLOAT_VOLTAGE));
    high = std::max(high, float32(FLOAT_VOLTAGE));
  }
  EXPECT_GT(high - low, 2.0);
}

TEST_F(DemoMapTest, SettingsAndRelaysReadBackWhatWasWritten) {
  using namespace meter;
  EXPECT_EQ(map.answer(1, {6, 0x03, 0xE9, 0x00, 0x2A}), (Bytes{6, 0x03, 0xE9, 0x00, 0x2A}));  // 1001 := 42
  EXPECT_EQ(holding(SETTINGS + 1, 1), (std::vector<std::uint16_t>{42}));
  // 0x03EA is 1002. A multiple write is answered with address and count only, whereas the single
  // write above is echoed whole.
  EXPECT_EQ(map.answer(1, {16, 0x03, 0xEA, 0, 2, 4, 0x12, 0x34, 0xAB, 0xCD}), (Bytes{16, 0x03, 0xEA, 0, 2}));
  // 100 is the initial value of the first setting, which no write touched.
  EXPECT_EQ(holding(SETTINGS, 4), (std::vector<std::uint16_t>{100, 42, 0x1234, 0xABCD}));
  EXPECT_EQ(exception_of(map.answer(1, {6, 0, 0, 0, 1})), 2) << "measurements are read-only";
  EXPECT_EQ(exception_of(map.answer(1, {16, 0x03, 0xEB, 0, 2, 4, 0, 1, 0, 2})), 2) << "past the last setting";
  // 0x9C40 is 40000, an address that exists, so the refusal concerns the function and not the
  // address.
  EXPECT_EQ(exception_of(map.answer(2, {6, 0x9C, 0x40, 0, 1})), 1) << "the inverter takes no writes";

  EXPECT_EQ(bits(1, 0, 4), (std::vector<bool>{false, true, false, false}));
  EXPECT_EQ(map.answer(1, {5, 0, 0, 0xFF, 0}), (Bytes{5, 0, 0, 0xFF, 0}));
  EXPECT_EQ(map.answer(1, {5, 0, 1, 0, 0}), (Bytes{5, 0, 1, 0, 0}));
  EXPECT_EQ(bits(1, 0, 4), (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(bits(2, 2, 1), (std::vector<bool>{true})) << "relay 1 feedback follows coil 0";
  // Starts at coil 2 with two bits, so coils 0 and 1 must keep their state.
  EXPECT_EQ(map.answer(1, {15, 0, 2, 0, 2, 1, 0b11}), (Bytes{15, 0, 2, 0, 2}));
  EXPECT_EQ(bits(1, 0, 4), (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(exception_of(map.answer(1, {5, 0, 4, 0xFF, 0})), 2);
}

TEST_F(DemoMapTest, SunSpecDiscoveryFindsTheCommonAndInverterModels) {
  if (!models) GTEST_SKIP() << "built without the SunSpec definitions";
  // Lets the scanner read straight from the map, without a socket. Any answer but a normal one,
  // silence included, is passed on as a refusal without registers.
  sunspec::ReadRegisters read = [&](int address, int count) -> std::optional<sunspec::RegisterAnswer> {
    auto answer = map.answer(INVERTER_UNIT, read_pdu(3, address, count));
    if (exception_of(answer) != 0) return sunspec::RegisterAnswer{true, {}};
    sunspec::RegisterAnswer out;
    for (std::size_t i = 2; i + 1 < answer->size(); i += 2)
      out.registers.push_back(static_cast<std::uint16_t>((*answer)[i] << 8 | (*answer)[i + 1]));
    return out;
  };
  Json result = sunspec::scan(read, sunspec::published_library());
  ASSERT_TRUE(result["found"]);
  EXPECT_EQ(result["base"], 40000);
  ASSERT_EQ(result["models"].size(), 2u);
  EXPECT_EQ(result["models"][0]["id"], 1);
  // The marker fills 40000 and 40001. Model 1 takes two header registers and 66 more, which puts
  // model 103 at 40002 + 2 + 66 = 40070.
  EXPECT_EQ(result["models"][0]["address"], 40002);
  EXPECT_EQ(result["models"][0]["length"], 66);
  EXPECT_EQ(result["models"][1]["id"], 103);
  EXPECT_EQ(result["models"][1]["address"], 40070);
  EXPECT_EQ(result["models"][1]["length"], 50);
  EXPECT_EQ(result["device"]["Mn"], inverter::MANUFACTURER);
  EXPECT_EQ(result["device"]["Md"], inverter::MODEL);
  EXPECT_EQ(result["device"]["SN"], inverter::SERIAL);
  std::map<std::string, Json> points;
  for (const Json& p : result["models"][1]["points"]) points[p["name"]] = p;
  EXPECT_NEAR(points["Hz"]["value"].get<double>(), 50, 0.05);
  EXPECT_NEAR(points["Hz"]["scale"].get<double>(), 0.01, 1e-12);
  double watts = points["W"]["value"].get<double>();
  EXPECT_GT(watts, 2000);
  // `A` is the current of all three phases together, hence total watts over one phase voltage:
  // 2300 W would be 10 A.
  EXPECT_NEAR(points["A"]["value"].get<double>(), watts / 230, 1.0);
  EXPECT_NEAR(points["PhVphA"]["value"].get<double>(), 230, 3);
  EXPECT_FALSE(points["TmpTrns"]["implemented"]);
  EXPECT_EQ(points["St"]["value"], 4);
  // The enumerated state and the event bits come with the texts of their definitions.
  EXPECT_EQ(points["St"]["value_texts"]["7"], "Fehler (FAULT)");
  EXPECT_EQ(points["St"]["value_text"], "Einspeisung (MPPT)");
  EXPECT_EQ(points["Evt1"]["bit_names"]["0"], "Erdschluss (GROUND_FAULT)");
  EXPECT_EQ(points["Evt1"]["bit_names"]["7"], "Übertemperatur (OVER_TEMP)");
  EXPECT_EQ(points["Evt1"]["value_text"], "");
  EXPECT_FALSE(points["W"].contains("value_texts") || points["W"].contains("bit_names"));
}

TEST(DemoMapWithoutDefinitions, InverterKeepsMarkerAndEndMarker) {
  testing::ManualClock clock;
  DemoMap map(clock.clock(), nullptr);
  auto answer = map.answer(INVERTER_UNIT, read_pdu(3, 40000, 4));
  // Eight data bytes: "SunS", then the end marker, model id 0xFFFF with length 0.
  EXPECT_EQ(answer, (Bytes{3, 8, 0x53, 0x75, 0x6E, 0x53, 0xFF, 0xFF, 0, 0}));
}

}  // namespace
}  // namespace brisel::demo_device
