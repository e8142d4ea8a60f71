// The device routes through the HTTP application, against a fake device on loopback.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/app.h"
#include "app/http_server.h"
#include "connection_pool/shared_client.h"
#include "sunspec/definitions.h"
#include "sunspec/model_image_test_util.h"
#include "testing/device_test_util.h"
#include "testing/fake_modbus.h"
#include "testing/http_server.h"

namespace brisel::app {
namespace {

using testing::device_request;
using testing::FakeModbusDevice;
using testing::FakeRequest;

// The pause between requests holds across two HTTP requests of the page.
TEST(DeviceRoutesTest, WaitMsSeparatesRequestsOfTwoHttpCalls) {
  FakeModbusDevice device;
  // Unit 1 answers four registers from address 0, so the read in each HTTP call finds data and
  // succeeds.
  device.set_holding(1, 0, {1, 2, 3, 4});
  // The port is chosen first because the application and the server around it must be given the
  // same one.
  int port = testing::free_port();
  testing::LocalHttpServer server(build_app(port, "."), port);
  httplib::Client client = server.client();
  // Both calls send the same body and so name the same device connection; the pause can only be
  // seen between requests that share one.
  std::string body = device_request(device, {{"wait_ms", 100}}).dump();
  for (int i = 0; i < 2; ++i) {
    auto result = client.Post("/api/read", body, "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200) << result->body;
  }
  std::vector<FakeRequest> requests = device.requests();
  // Exactly two device requests means one per HTTP call, so the entries 0 and 1 compared below
  // come from different calls. The ASSERT also keeps the indexing within range.
  ASSERT_EQ(requests.size(), 2u);
  // `at` counts in seconds, so wait_ms 100 is a distance of at least 0.1. Only a lower bound is
  // tested, which a slow machine cannot break.
  EXPECT_GE(requests[1].at - requests[0].at, 0.1);
  // The pool belongs to the process and outlives the local server and device, so it is emptied for
  // the tests that follow.
  connection_pool::POOL.reset();
}

TEST(DeviceRoutesTest, SunSpecScan) {
  auto models = sunspec::published_models();
  if (!models) GTEST_SKIP() << "no published SunSpec definitions in this build";
  // Unit 3 holds the marker at 40000 and models 1 and 103.
  constexpr int unit_id = 3;
  sunspec::ModelImage common(*sunspec::model_group(*models, 1), 1, 66);
  common.set_text("Mn", "Zelta").set_text("Md", "WR 10").set_text("SN", "A1B2");
  sunspec::ModelImage inverter(*sunspec::model_group(*models, 103), 103, 50);
  // A register holds 16 unsigned bits, so the scale factor -2 is stored as 65534, its two's
  // complement form.
  inverter.set("A", 1234).set("A_SF", static_cast<std::uint16_t>(-2));
  sunspec::ImageDevice image;
  image.put_chain(40000, {common.registers, inverter.registers});
  std::vector<std::uint16_t> registers;
  // Only the values are kept, and set_holding lays them out one after another from 40000. This
  // relies on the image running through ascending addresses without a gap.
  for (const auto& [address, value] : image.image) registers.push_back(value);
  FakeModbusDevice device;
  device.set_holding(unit_id, 40000, registers);

  int port = testing::free_port();
  testing::LocalHttpServer server(build_app(port, "."), port);
  httplib::Client client = server.client();
  auto found =
      client.Post("/api/sunspec-scan", device_request(device, {{"unit_id", unit_id}}).dump(), "application/json");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, 200) << found->body;
  Json answer = Json::parse(found->body);
  EXPECT_EQ(answer["device"]["Mn"], "Zelta");
  // Index 1 is the second model of the chain, the inverter; index 0 is the common model that
  // supplies the device texts.
  EXPECT_EQ(answer["models"][1]["name"], "Wechselrichter dreiphasig");

  // -1 lies just below the accepted range of 0 to 247. The whole answer is compared, so an extra
  // member would fail the test too.
  auto refused = client.Post("/api/sunspec-scan", device_request(device, {{"unit_id", -1}}).dump(), "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
  EXPECT_EQ(Json::parse(refused->body), Json({{"ok", false}, {"error", "Unit-ID muss zwischen 0 und 247 liegen."}}));
  connection_pool::POOL.reset();
}

}  // namespace
}  // namespace brisel::app
