#include "app/update_check.h"

#include <gtest/gtest.h>

#include "testing/http_server.h"

namespace brisel::app {
namespace {

TEST(UpdateCheckTest, VersionTuples) {
  using V = std::vector<unsigned long long>;
  EXPECT_EQ(_version_tuple("0.6.0"), (V{0, 6, 0}));
  EXPECT_EQ(_version_tuple("0.10.1"), (V{0, 10, 1}));
  EXPECT_EQ(_version_tuple("build 7"), (V{7}));
  EXPECT_EQ(_version_tuple("1.0.0-rc1"), (V{1, 0, 1}));
  EXPECT_EQ(_version_tuple("1..x"), (V{1, 0, 0}));
  EXPECT_TRUE(version_less("0.6", "0.6.0"));
  EXPECT_TRUE(version_less("0.6.0", "0.10.0"));
  EXPECT_FALSE(version_less("0.6.0", "0.6.0"));
}

// The update check against a real local HTTP server with canned answers.
TEST(UpdateCheckTest, AnswersForPublishedLists) {
  testing::LocalHttpServer fake;
  std::string body;
  int status = 200;
  std::string user_agent;
  fake.server().Get("/data/tools.json", [&](const httplib::Request& req, httplib::Response& res) {
    user_agent = req.get_header_value("User-Agent");
    res.status = status;
    res.set_content(body, "application/json");
  });
  EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
    if (name == UPDATE_URL_ENV) return fake.url();
    return std::nullopt;
  };
  const std::string download = fake.url() + "/tools/modbus-brisel/#download";
  struct Case {
    int status;
    std::string body;
    Json expected;
  };
  auto found = [&](const char* latest, bool newer) {
    return Json{{"ok", true},       {"checked", true},           {"current", "0.6.0"},
                {"latest", latest}, {"update_available", newer}, {"download_url", download}};
  };
  const Json unchecked = {
      {"ok", true}, {"checked", false}, {"current", "0.6.0"}, {"latest", nullptr}, {"update_available", false}};
  Json missing = unchecked;
  missing["download_url"] = download;
  for (const Case& c : {
           Case{200, R"([{"id":"other","version":"9"},{"id":"modbus-brisel","version":"0.6.1"}])",
                found("0.6.1", true)},
           {200, R"([{"id":"modbus-brisel","version":"0.10.0"}])", found("0.10.0", true)},
           {200, R"([{"id":"modbus-brisel","version":"0.6.0"}])", found("0.6.0", false)},
           {200, R"([{"id":"modbus-brisel","version":"0.6"}])", found("0.6", false)},
           {200, R"([{"id":"modbus-brisel","version":1.2}])", found("1.2", true)},
           {200, R"([1, "x", {"id":"modbus-brisel"}])", missing},
           {200, R"([{"id":"modbus-brisel","version":""}])", missing},
           {200, R"({"id":"modbus-brisel","version":"9.9"})", missing},
           {200, R"([])", missing},
           {404, R"([{"id":"modbus-brisel","version":"9.9"}])", unchecked},
           {200, "<html>not json</html>", unchecked},
           {200, "[\"\xff\"]", unchecked},
       }) {
    status = c.status;
    body = c.body;
    EXPECT_EQ(update_check(http_send, env), c.expected) << c.body;
  }
  EXPECT_EQ(user_agent, "Zelta-Modbus-Brisel/0.6.0");
}

TEST(UpdateCheckTest, UnreachableServerAndOversizedBody) {
  int port = testing::free_port();
  EnvLookup env = [&](const std::string&) -> std::optional<std::string> {
    return "http://127.0.0.1:" + std::to_string(port);
  };
  EXPECT_EQ(update_check(http_send, env)["checked"], false);
  EXPECT_FALSE(update_check(http_send, env).contains("download_url"));

  testing::LocalHttpServer fake;
  fake.server().Get("/data/tools.json", [](const httplib::Request&, httplib::Response& res) {
    std::string big = R"([{"id":"modbus-brisel","version":"0.7.0"},")" + std::string(600000, 'x') + "\"]";
    res.set_content(big, "application/json");
  });
  env = [&](const std::string&) -> std::optional<std::string> { return fake.url(); };
  EXPECT_EQ(update_check(http_send, env)["checked"], false);  // cut at 512 KiB: no JSON
}

}  // namespace
}  // namespace brisel::app
