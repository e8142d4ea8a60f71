#include "device/sunspec_scan.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sunspec/model_image_test_util.h"
#include "testing/device_test_util.h"
#include "testing/fake_modbus.h"

namespace brisel::device {
namespace {

using sunspec::ImageDevice;
using sunspec::ModelImage;
using testing::device_request;
using testing::error_of;
using testing::FakeModbusDevice;
using testing::FakeReply;
using testing::FakeRequest;

const std::string FAILED = "SunSpec-Abfrage fehlgeschlagen: ";

// A fake device on loopback whose unit `unit_id` holds the marker at 40000 and models 1 and
// 103 (headers at 40002 and 40070, end marker at 40122).
class SunSpecScanEntryTest : public ::testing::Test {
 protected:
  // Lays the chain out without gaps: 2 marker registers at 40000, then 2 + 66 for model 1 from
  // 40002, then 2 + 50 for model 103 from 40070, which puts the end marker at 40122. Skipping here
  // also keeps the test body from running without definitions.
  void SetUp() override {
    auto models = sunspec::published_models();
    if (!models) GTEST_SKIP() << "no published SunSpec definitions in this build";
    ModelImage common(*sunspec::model_group(*models, 1), 1, 66);
    common.set_text("Mn", "Zelta").set_text("Md", "WR 10").set_text("SN", "A1B2");
    ModelImage inverter(*sunspec::model_group(*models, 103), 103, 50);
    // The raw current 1234 with scale factor -2 must come out as 1234 * 10^-2 = 12.34. The cast
    // stores -2 as its 16-bit two's complement, the way a register carries it.
    inverter.set("A", 1234).set("A_SF", static_cast<std::uint16_t>(-2));
    ImageDevice image;
    image.put_chain(40000, {common.registers, inverter.registers});
    std::vector<std::uint16_t> registers;
    // Only the values are copied and the addresses are dropped, so this relies on the image
    // yielding them in ascending order without gaps from 40000 on.
    for (const auto& [address, value] : image.image) registers.push_back(value);
    device_.set_holding(unit_id, 40000, registers);
  }

  // The fixture's unit is filled in only when the test gave none, so a test can pass another or an
  // invalid `unit_id`.
  Json request(Json extra = Json::object()) {
    if (!extra.contains("unit_id")) extra["unit_id"] = unit_id;
    return device_request(device_, extra);
  }

  static constexpr int unit_id = 3;
  FakeModbusDevice device_;
  connection_pool::ConnectionPool pool_{modbus::_client};
};

TEST_F(SunSpecScanEntryTest, WalksTheDeviceInOneSession) {
  Json answer = sunspec_scan(request(), pool_);
  std::vector<std::string> keys;
  for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "unit_id", "duration_ms", "found", "base", "models", "device"}));
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["unit_id"], unit_id);
  EXPECT_TRUE(answer["duration_ms"].is_number_integer());
  EXPECT_EQ(answer["base"], 40000);
  ASSERT_EQ(answer["models"].size(), 2u);
  EXPECT_EQ(answer["models"][1]["points"][0]["value"], 12.34);
  // `Opt` and `Vr` were not set in the image and must appear as null rather than be left out.
  EXPECT_EQ(answer["device"].dump(), R"({"Mn":"Zelta","Md":"WR 10","Opt":null,"Vr":null,"SN":"A1B2"})");

  // Each model costs two reads: its 2-register header, then the whole block from the same address
  // with the header included. Model 1 is thus read as 2 and then 68 registers at 40002, and the
  // last read finds the end marker.
  std::vector<std::pair<int, int>> expected = {{40000, 2}, {40002, 2},  {40002, 68},
                                               {40070, 2}, {40070, 52}, {40122, 2}};
  EXPECT_EQ(testing::address_counts(device_), expected);
  for (const FakeRequest& r : device_.requests()) {
    EXPECT_EQ(r.unit_id, unit_id);
    EXPECT_EQ(r.function, 3);
  }
  EXPECT_EQ(device_.connects(), 1);
  std::vector<Json> status = pool_.status();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["users"], Json::array({"SunSpec"}));
}

// Each case lets one read, picked by address and count, go wrong while the others are answered
// normally. A header that cannot be read ends the scan, because the walk needs it to find the next
// model, but a refused block costs only that model's points. Silence on a block is a communication
// failure and ends the scan too.
TEST_F(SunSpecScanEntryTest, DeviceFailures) {
  struct Case {
    int address;  // the request that misbehaves
    int count;
    FakeReply reply;
    int status;
    std::string message;  // the whole message, or its start when it ends in ": "
  };
  const Case cases[] = {
      {40070, 2, testing::exception_reply(2), 502, FAILED + "Register 40070–40071 nicht lesbar"},
      {40002, 68, testing::fault_reply(testing::FakeFault::silent), 502, FAILED},
      {40070, 2, testing::fault_reply(testing::FakeFault::garbage), 502, FAILED},
      {40002, 68, testing::exception_reply(3), 0, ""},  // refused block: a record with error
  };
  for (const Case& c : cases) {
    // The case is captured by value, so the rule stored in the device does not depend on the loop
    // variable. Returning nullopt leaves the request to the device's own registers.
    device_.set_rule([c](const FakeRequest& r) -> std::optional<FakeReply> {
      if (r.address == c.address && r.count == c.count) return c.reply;
      return std::nullopt;
    });
    Json answer;
    auto [status, message] = error_of([&] { answer = sunspec_scan(request(), pool_); });
    EXPECT_EQ(status, c.status) << c.address << " " << message;
    if (c.message.ends_with(": "))
      EXPECT_TRUE(message.starts_with(c.message) && message.size() > c.message.size()) << message;
    else
      EXPECT_EQ(message, c.message);
    // Status 0 stands for a scan that threw nothing. The refused block is model 1, the one with
    // the name plate, so `device` is empty, while model 103 after it is still read in full.
    if (c.status == 0) {
      EXPECT_EQ(answer["models"][0]["error"], "Register 40002–40069 nicht lesbar");
      EXPECT_EQ(answer["models"][1]["points"].size(), 43u);
      EXPECT_EQ(answer["device"], Json::object());
    }
  }
}

TEST_F(SunSpecScanEntryTest, NoMarker) {
  device_.add_unit(9);
  Json answer = sunspec_scan(request({{"unit_id", 9}}), pool_);
  EXPECT_EQ(answer["unit_id"], 9);
  EXPECT_EQ(answer["found"], false);
  EXPECT_EQ(answer["base"], nullptr);
  EXPECT_EQ(answer["models"], Json::array());
  EXPECT_TRUE(answer["hint"].get<std::string>().starts_with("Keine SunSpec-Kennung «SunS» an 40000, 0 oder 50000"));
  EXPECT_EQ(device_.requests().size(), 6u);

  // A time-out drops the connection, so the remaining base addresses fail without traffic.
  device_.clear_requests();
  device_.set_rule([](const FakeRequest&) { return std::optional(testing::fault_reply(testing::FakeFault::silent)); });
  EXPECT_EQ(sunspec_scan(request(), pool_)["found"], false);
  EXPECT_EQ(device_.requests().size(), 1u);
}

// Covers failures outside the walk: request values are refused with 400, definitions that cannot
// be loaded give 502, and a refused connect gives 503.
TEST_F(SunSpecScanEntryTest, RequestAndConnectionFailures) {
  EXPECT_EQ(error_of([&] {
              sunspec_scan(request({{"unit_id", 248}}), pool_);
            }),
            std::pair(400, std::string("Unit-ID muss zwischen 0 und 247 liegen.")));
  EXPECT_EQ(error_of([&] {
              sunspec_scan(request({{"unit_id", "x"}}), pool_);
            }),
            std::pair(400, std::string("Unit-ID muss eine ganze Zahl sein.")));
  EXPECT_EQ(error_of([&] { sunspec_scan(request({{"port", 0}}), pool_); }).first, 400);

  // The device must still answer here, since the definitions are needed only once a marker has
  // been found.
  sunspec::ModelLibrary missing("/nonexistent/sunspec_models.json");
  EXPECT_EQ(error_of([&] { sunspec_scan(request(), pool_, missing); }),
            std::pair(502, FAILED + "Die Definitionsdatei data/sunspec_models.json fehlt oder ist nicht lesbar."));

  device_.set_refuse_connects(true);
  // A new pool holds no connection left from the scan above, so this scan has to connect and meets
  // the refusal.
  connection_pool::ConnectionPool fresh_pool(modbus::_client);
  EXPECT_EQ(error_of([&] { sunspec_scan(request(), fresh_pool); }).first, 503);
}

}  // namespace
}  // namespace brisel::device
