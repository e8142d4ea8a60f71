/*
 * Runs the update check over real HTTP against servers on the local machine and compares the Json
 * it returns. Each test injects its server's address through an EnvLookup, so no outside service
 * is contacted. Canned lists cover version comparison and unusable answers, while a server that
 * withholds its list covers the time limit and the sharing of one request between callers.
 */
#include "app/update_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>

#include "testing/http_server.h"

namespace brisel::app {
namespace {

// An update server that sends the headers of the list at once and then a blank every 50 ms,
// which no per-read limit ends, until release(); then the list follows.
class TricklingServer {
 public:
  TricklingServer() {
    fake_.server().Get("/data/tools.json", [this](const httplib::Request&, httplib::Response& res) {
      // fetch_add returns the count before this request, so the latch goes down for the first
      // request alone; counting below zero would be undefined behaviour.
      if (requests_.fetch_add(1) == 0) first_request_.count_down();
      res.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
        std::unique_lock lock(mutex_);
        // The result is that of the predicate: true once a flag is set, false when 50 ms pass
        // without one, and then a blank goes out. Blanks before a JSON value are legal, so the
        // list still parses after them.
        if (changed_.wait_for(lock, std::chrono::milliseconds(50), [this] { return released_ || ending_; })) {
          // Returning false aborts the response, which lets the server's thread leave this
          // provider during teardown.
          if (ending_) return false;
          std::string list = R"([{"id":"modbus-brisel","version":"0.7.0"}])";
          sink.write(list.data(), list.size());
          sink.done();
          return true;
        }
        return sink.write(" ", 1);
      });
    });
  }
  // Wakes a waiting provider before the members are destroyed, since stopping fake_ with a
  // response still trickling could otherwise wait on it endlessly.
  ~TricklingServer() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
  }

  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  int requests() const { return requests_; }
  void wait_for_first_request() { first_request_.wait(); }
  EnvLookup env() const {
    // The address is copied into the lambda and returned whatever variable name is asked for.
    return [url = fake_.url()](const std::string&) -> std::optional<std::string> { return url; };
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  bool ending_ = false;
  // Incremented on server threads and read by the test's thread.
  std::atomic<int> requests_{0};
  std::latch first_request_{1};
  testing::LocalHttpServer fake_;  // stops first, while the members above still exist
};

TEST(UpdateCheckTest, VersionTuples) {
  using V = std::vector<unsigned long long>;
  EXPECT_EQ(_version_tuple("0.6.0"), (V{0, 6, 0}));
  EXPECT_EQ(_version_tuple("0.10.1"), (V{0, 10, 1}));
  EXPECT_EQ(_version_tuple("build 7"), (V{7}));
  // Dots alone separate numbers: "0-rc1" is one part and yields the single number 1, not 0 and 1.
  EXPECT_EQ(_version_tuple("1.0.0-rc1"), (V{1, 0, 1}));
  // An empty part and one without digits count as 0 here and keep their place.
  EXPECT_EQ(_version_tuple("1..x"), (V{1, 0, 0}));
  // {0, 6} is a prefix of {0, 6, 0}, and the shorter tuple sorts first.
  EXPECT_TRUE(version_less("0.6", "0.6.0"));
  // Compared as numbers, 6 < 10; as text "0.6.0" would sort after "0.10.0".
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
    // Any other name gets no value, so the check has to ask for exactly this variable.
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
  // A readable list without a usable entry still yields the download address; an unreadable one or
  // an HTTP error does not.
  Json missing = unchecked;
  missing["download_url"] = download;
  // Published "0.6" is older than the running "0.6.0", so no update is offered. A numeric version
  // 1.2 is taken as the text "1.2", and the 404 case shows that a valid body does not outweigh the
  // status.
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
    // Comparing the whole object also catches a surplus key, such as download_url in an unchecked
    // answer.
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
    // The matching entry lies well before the cut, yet must not be used: 600000 filler bytes
    // exceed the 524288 allowed and leave the string unterminated.
    std::string big = R"([{"id":"modbus-brisel","version":"0.7.0"},")" + std::string(600000, 'x') + "\"]";
    res.set_content(big, "application/json");
  });
  env = [&](const std::string&) -> std::optional<std::string> { return fake.url(); };
  EXPECT_EQ(update_check(http_send, env)["checked"], false);  // cut at 512 KiB: no JSON
}

// A trickle keeps every read alive; the limit for the whole exchange ends it as a time-out.
TEST(UpdateCheckTest, TricklingServerIsCutOffByTheTotalLimit) {
  TricklingServer server;
  try {
    // With a blank every 50 ms, about ten arrive before the 0.5 s limit strikes.
    _fetch_latest_version(UPDATE_TIMEOUT_S, http_send, server.env(), 0.5);
    ADD_FAILURE() << "no time-out";
  } catch (const HttpError& e) {
    EXPECT_TRUE(e.timed_out) << e.what();
  }
  // update_check turns the same time-out into an ordinary answer instead of throwing.
  EXPECT_EQ(update_check(http_send, server.env(), 0.5)["checked"], false);
}

TEST(UpdateCheckTest, ConcurrentChecksShareOneRequest) {
  TricklingServer server;
  // The 60 s limit keeps the withheld answer from timing out before release().
  UpdateChecker checker(http_send, server.env(), 60.0);
  std::shared_future<Json> first = checker.start();
  // Makes sure the first check has reached the server, so the second start meets a running
  // request.
  server.wait_for_first_request();
  std::shared_future<Json> second = checker.start();  // arrives while the first one runs
  server.release();
  EXPECT_EQ(first.get()["latest"], "0.7.0");
  EXPECT_EQ(second.get(), first.get());
  EXPECT_EQ(server.requests(), 1);
  // The server stays released, so this new request gets its list at once.
  EXPECT_EQ(checker.check()["latest"], "0.7.0");  // a finished check is not kept
  EXPECT_EQ(server.requests(), 2);
}

}  // namespace
}  // namespace brisel::app
