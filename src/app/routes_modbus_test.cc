// The statistics routes through the HTTP application, against a fake device on loopback.
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/app.h"
#include "app/http_server.h"
#include "connection_pool/shared_client.h"
#include "testing/device_test_util.h"
#include "testing/fake_modbus.h"
#include "testing/http_server.h"

namespace brisel::app {
namespace {

using testing::device_request;
using testing::FakeFault;
using testing::FakeModbusDevice;
using testing::FakeReply;
using testing::FakeRequest;

// The address doubles as the id, so the points of one poll need different addresses to stay
// distinct.
Json point(int unit_id, int address) { return {{"id", address}, {"unit_id", unit_id}, {"address", address}}; }

TEST(StatisticsRoutesTest, CountsOfPollsReadAndReset) {
  FakeModbusDevice device;
  device.set_holding(1, 0, {1, 2, 3});
  // Only address 2 gets a damaged reply. For the rest, nullopt leaves the answer to the fake
  // device's normal behaviour, including exceptions for addresses it does not hold.
  device.set_rule([](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.address == 2) return FakeReply::with(FakeFault::truncated);
    return std::nullopt;
  });
  int port = testing::free_port();
  testing::LocalHttpServer server(build_app(port, "."), port);
  httplib::Client client = server.client();
  // This is the display form of the connection; `key` further down is the short form. The test
  // asks with both, since the route accepts either.
  const std::string label = "127.0.0.1:" + std::to_string(device.port()) + " · Modbus TCP";
  auto get = [&](const std::string& name) {
    // The label contains spaces and a character outside ASCII, so it must be encoded to arrive as
    // one intact parameter.
    return client.Get("/api/statistics?connection=" + httplib::detail::encode_query_param(name));
  };

  // Asked before the first poll: the server has not yet seen a request to this device, so the name
  // is unknown, although the device is already listening.
  auto unknown = get(label);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(Json::parse(unknown->body)["error"],
            "Keine Verbindung «" + label +
                "» bekannt. Die Statistik beginnt mit der ersten Anfrage an das Gerät; eine geschlossene Verbindung "
                "wird nach 5 min ohne Anfrage vergessen.");
  // No name at all is a faulty request (400), unlike a name that matches nothing (404).
  auto missing = client.Get("/api/statistics");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 400);
  auto broken = client.Get("/api/statistics?connection=%FF%FE");  // no UTF-8: named with U+FFFD
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 404);

  // An answer, exception 2 twice, a truncated answer (which drops the connection on TCP);
  // then, reconnected, an answer and a unit that stays silent.
  for (const Json& points :
       {Json{point(1, 0), point(1, 50), point(1, 51), point(1, 2)}, Json{point(1, 1), point(9, 0)}}) {
    // A poll answers 200 even when single points fail, so the faults are visible in the statistics
    // and not in this status.
    auto polled = client.Post("/api/poll", Json{{"connection", device_request(device)}, {"points", points}}.dump(),
                              "application/json");
    ASSERT_TRUE(polled);
    EXPECT_EQ(polled->status, 200) << polled->body;
  }
  auto counted = get(label);
  ASSERT_TRUE(counted);
  ASSERT_EQ(counted->status, 200) << counted->body;
  Json stats = Json::parse(counted->body);
  EXPECT_EQ(stats["ok"], true);
  EXPECT_EQ(stats["connection"], label);
  // The first poll sends four requests and the second two, which makes 6. Addresses 0 and 1 are
  // answered (2), 50 and 51 raise exceptions (2), address 2 is truncated (1 error) and unit 9
  // stays silent (1 timeout): 2 + 2 + 1 + 1 = 6. The one reconnect follows the connection dropped
  // after the truncated answer.
  for (auto [key, count] :
       {std::pair{"requests", 6}, {"answers", 2}, {"timeouts", 1}, {"errors", 1}, {"reconnects", 1}})
    EXPECT_EQ(stats[key], count) << key;
  // The member name is the exception code as text, the value how often it came: code 2, twice.
  EXPECT_EQ(stats["exceptions"], Json({{"2", 2}}));
  EXPECT_GT(stats["response_ms"]["max"].get<double>(), 0.0);
  // Real times vary from run to run, so only relations that hold for any timing are tested.
  EXPECT_LE(stats["response_ms"]["median"].get<double>(), stats["response_ms"]["p95"].get<double>());

  // The reset changes state: another site's page may not ask for it.
  const std::string key = "127.0.0.1:" + std::to_string(device.port()) + ":tcp";
  std::string body = Json{{"connection", key}}.dump();
  auto foreign = client.Post("/api/statistics/reset", {{"Origin", "http://evil.example"}}, body, "application/json");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  // Still 6: the refused reset changed nothing, and reading the statistics does not count as a
  // request to the device.
  EXPECT_EQ(Json::parse(get(label)->body)["requests"], 6);

  // The server's own address as Origin is accepted, so it is the foreign site that was refused
  // above and not the header as such.
  auto reset = client.Post("/api/statistics/reset", {{"Origin", server.url()}}, body, "application/json");
  ASSERT_TRUE(reset);
  ASSERT_EQ(reset->status, 200) << reset->body;
  Json zero = Json::parse(reset->body);
  EXPECT_EQ(zero["requests"], 0);
  EXPECT_EQ(zero["exceptions"], Json::object());
  // With no response times left the median is null, which keeps "no data" apart from a time of 0
  // ms.
  EXPECT_EQ(zero["response_ms"]["median"], nullptr);
  // The reset clears the counters but keeps the connection known: the short key still finds it and
  // gives 0, not the 404 of an unknown name.
  EXPECT_EQ(Json::parse(get(key)->body)["requests"], 0);

  struct Refused {
    std::string body;
    int status;
  };
  // A missing name and one that is not text are 400; a well-formed but unknown name and an
  // overlong one are 404. These requests carry no Origin header, which is accepted too.
  for (const Refused& r : {Refused{"{}", 400},
                           {R"({"connection": 5})", 400},
                           {R"({"connection": "192.168.1.99:502:tcp"})", 404},
                           {R"({"connection": ")" + std::string(500, 'x') + "\"}", 404}}) {
    auto refused = client.Post("/api/statistics/reset", r.body, "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, r.status) << r.body;
    EXPECT_EQ(Json::parse(refused->body)["ok"], false);
    // The name in the last case has 500 characters, so an answer below 400 bytes proves that it is
    // not repeated in full.
    EXPECT_LT(refused->body.size(), 400u);
  }
  // Empties the process-wide pool so that this connection and its counters do not reach another
  // test.
  connection_pool::POOL.reset();
}

}  // namespace
}  // namespace brisel::app
