#include "app/app.h"
#include "app/http_server.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "request/brisel_error.h"
#include "testing/http_server.h"
#include "testing/temp_dir.h"
#include "util/lazy_store.h"

namespace brisel::app {
namespace {

using testing::LocalHttpServer;

// The application with a few test routes and its own template and static folders.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = program_dir_.path();
    std::filesystem::create_directories(dir / "templates");
    std::filesystem::create_directories(dir / "static" / "js");
    std::ofstream(dir / "templates" / "index.html") << "<p>Version {{ app_version }}</p>";
    std::ofstream(dir / "static" / "js" / "app.js") << "export const x = 1;";
    std::ofstream(dir / "secret.txt") << "outside";
    std::filesystem::create_symlink(dir / "secret.txt", dir / "static" / "link.txt");

    RouteTable routes;
    add_shell_routes(routes, [this] { shutdowns_ += 1; });
    routes.push_back({"POST", "/api/echo", Body::strict, [](const Request& r) {
                        return Json{{"ok", true}, {"body", r.body}};
                      }});
    routes.push_back({"POST", "/api/lenient", Body::lenient, [](const Request& r) {
                        return Json{{"ok", true}, {"body", r.body}};
                      }});
    routes.push_back({"GET",
                      "/api/fail",
                      Body::query,
                      [](const Request& r) -> Json {
                        if (r.query_value("kind") == "brisel") throw BriselError("Kaputt.");
                        if (r.query_value("kind") == "gone") throw BriselError("Nicht da.", 404);
                        throw std::runtime_error("boom");
                      },
                      {"kind"}});
    routes.push_back({"GET", "/api/items/{id}", Body::none, [](const Request& r) {
                        return Json{{"ok", true}, {"id", r.params.at(0)}};
                      }});
    Route local{"POST", "/api/local", Body::strict, [](const Request&) { return Json{{"ok", true}}; }};
    local.local_only = "Nur lokal.";
    routes.push_back(local);
    Route local_lenient{"POST", "/api/local-lenient", Body::lenient, [](const Request& r) {
                          return Json{{"ok", true}, {"body", r.body}};
                        }};
    local_lenient.local_only = "Nur lokal lenient.";
    local_lenient.body_before_check = true;
    routes.push_back(local_lenient);

    int port = testing::free_port();
    server_ = std::make_unique<LocalHttpServer>(build_app(port, dir, routes), port);
  }

  // `headers` is taken by value because Content-Length may be added to it. The body is sent as
  // given, which lets tests post broken JSON.
  httplib::Result post(const std::string& path, const std::string& body, httplib::Headers headers = {}) {
    auto client = server_->client();
    // httplib's client sends no Content-Length for an empty body; browsers send 0.
    if (body.empty()) headers.emplace("Content-Length", "0");
    return client.Post(path.c_str(), headers, body, "application/json");
  }

  // ASSERT_TRUE returns from the function on failure, so the helper must return void, and the
  // header reads below never touch an empty result.
  static void expect_security_headers(const httplib::Result& res) {
    ASSERT_TRUE(res) << "error " << int(res.error());
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY");
  }

  testing::TempDir program_dir_;
  std::atomic<int> shutdowns_{0};  // calls of the shutdown function the shell routes were given
  std::unique_ptr<LocalHttpServer> server_;
};

TEST_F(AppTest, HealthAndPage) {
  auto client = server_->client();
  auto res = client.Get("/api/health");
  expect_security_headers(res);
  EXPECT_EQ(res->status, 200);
  // The version is written out here and in the page check below, while the program takes it from
  // BRISEL_APP_VERSION; a new version number means changing both.
  EXPECT_EQ(Json::parse(res->body),
            (Json{{"ok", true}, {"service", "Zelta Modbus Brisel"}, {"version", "0.6.0"}, {"read_only", true}}));
  res = client.Get("/");
  expect_security_headers(res);
  EXPECT_EQ(res->body, "<p>Version 0.6.0</p>");
}

TEST_F(AppTest, StrictAndLenientBodies) {
  struct Case {
    const char* path;
    std::string body;
    int status;
    const char* answer;
  };
  // Answers are compared as text, which also pins the formatting: 1.0 must not turn into 1, and
  // umlauts must come back unescaped. The broken body "{nope" shows the difference between the
  // modes: 400 when strict, {} when lenient. Lenient does not rescue "true", because that parses
  // and is not an object.
  for (const Case& c : {
           Case{"/api/echo", "", 400, R"({"ok":false,"error":"Ungültige Anfrage."})"},
           {"/api/echo", "{nope", 400, R"({"ok":false,"error":"Ungültige Anfrage."})"},
           {"/api/echo", "null", 200, R"({"ok":true,"body":{}})"},
           {"/api/echo", "0", 200, R"({"ok":true,"body":{}})"},
           {"/api/echo", "[]", 200, R"({"ok":true,"body":{}})"},
           {"/api/echo", R"({"a":1.0,"ü":"ä"})", 200, R"({"ok":true,"body":{"a":1.0,"ü":"ä"}})"},
           // Operations get objects only; any other truthy body fails as unexpected.
           {"/api/echo", "[1]", 500, R"({"ok":false,"error":"Interner Fehler im lokalen Connector."})"},
           {"/api/lenient", "true", 500, R"({"ok":false,"error":"Interner Fehler im lokalen Connector."})"},
           {"/api/lenient", "{nope", 200, R"({"ok":true,"body":{}})"},
           {"/api/lenient", "", 200, R"({"ok":true,"body":{}})"},
       }) {
    auto res = post(c.path, c.body);
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->status, c.status) << c.body;
    EXPECT_EQ(res->body, c.answer) << c.body;
  }
}

TEST_F(AppTest, ErrorHandlersAnswerTheEnvelope) {
  auto client = server_->client();
  struct Case {
    const char* path;
    int status;
    const char* answer;
  };
  // A BriselError's own text reaches the caller, with 400 unless it names a status. The
  // runtime_error's "boom" must not appear; the general message replaces it.
  for (const Case& c : {
           Case{"/api/fail?kind=brisel", 400, R"({"ok":false,"error":"Kaputt."})"},
           {"/api/fail?kind=gone", 404, R"({"ok":false,"error":"Nicht da."})"},
           {"/api/fail", 500, R"({"ok":false,"error":"Interner Fehler im lokalen Connector."})"},
       }) {
    auto res = client.Get(c.path);
    expect_security_headers(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->body, c.answer);
  }
}

TEST_F(AppTest, NotFoundAndMethodNotAllowed) {
  auto client = server_->client();
  struct Case {
    const char* method;
    const char* path;
    int status;
  };
  // A path that exists under another method gives 405, an unknown path 404. The {id} pattern takes
  // exactly one segment, so /api/items has too few and /api/items/a/b too many.
  for (Case c : {Case{"GET", "/api/echo", 405},
                 {"DELETE", "/api/health", 405},
                 {"POST", "/", 405},
                 {"GET", "/api/nothing", 404},
                 {"GET", "/api/items", 404},
                 {"GET", "/api/items/a/b", 404},
                 {"PUT", "/nowhere", 404}}) {
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    auto res = client.send(req);
    expect_security_headers(res);
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
  }
}

TEST_F(AppTest, PathParametersAreDecodedSegments) {
  auto client = server_->client();
  // The path must be split before it is decoded. Decoding first would turn a%2Fb into two
  // segments, and the route would no longer match.
  auto res = client.Get("/api/items/a%2Fb%20c");
  ASSERT_TRUE(res);
  EXPECT_EQ(Json::parse(res->body)["id"], "a/b c");
}

TEST_F(AppTest, StaticFilesStayInsideTheirFolder) {
  auto client = server_->client();
  auto res = client.Get("/static/js/app.js");
  expect_security_headers(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "export const x = 1;");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  // These try plain and encoded parent steps, the symlink, absolute paths after an extra slash, a
  // folder, a missing name and an encoded NUL byte. Each must end in the same 404, still with the
  // frame header.
  for (const char* path :
       {"/static/../secret.txt", "/static/%2e%2e/secret.txt", "/static/js/..%2f..%2fsecret.txt", "/static/link.txt",
        "/static//etc/passwd", "/static/%2fetc%2fpasswd", "/static/js", "/static/missing.js", "/static/js/%00app.js"}) {
    res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY") << path;
  }
}

TEST_F(AppTest, ForeignHostIsRefused) {
  auto client = server_->client();
  const std::string port = std::to_string(server_->port());
  for (const std::string& host : std::vector<std::string>{"evil.example", "evil.example:" + port, "127.0.0.2",
                                                          "localhost:1", "127.0.0.1.evil.example"}) {
    auto res = client.Get("/api/health", {{"Host", host}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << host;
    EXPECT_EQ(res->body, R"({"ok":false,"error":"Zugriff nur über 127.0.0.1 oder localhost erlaubt."})");
  }
  // The port may be left out, letter case is ignored, and the IPv6 loopback is accepted in
  // brackets.
  for (const std::string& host :
       std::vector<std::string>{"127.0.0.1", "localhost:" + port, "LOCALHOST", "[::1]:" + port}) {
    auto res = client.Get("/api/health", {{"Host", host}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << host;
  }
}

TEST_F(AppTest, LocalOnlyRoutesCheckTheOrigin) {
  const std::string own = "http://127.0.0.1:" + std::to_string(server_->port());
  struct Case {
    std::string origin;
    int status;
  };
  // An empty origin here means that no Origin header is sent, which passes. The text "null" is
  // what browsers send for an opaque origin, and it counts as foreign. Another port on the same
  // address is foreign too.
  for (const Case& c : {Case{"", 200},
                        {own, 200},
                        {"http://localhost:" + std::to_string(server_->port()), 200},
                        {"http://evil.example", 403},
                        {"null", 403},
                        {"http://127.0.0.1:1", 403}}) {
    httplib::Headers headers;
    if (!c.origin.empty()) headers.emplace("Origin", c.origin);
    auto res = post("/api/local", "{}", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.origin;
    if (c.status == 403) {
      EXPECT_EQ(res->body, R"({"ok":false,"error":"Nur lokal."})");
    }
  }
  // The local check comes before the body: a foreign origin with a broken body gets 403.
  auto res = post("/api/local", "{nope", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(res->status, 403);
  // body_before_check does not change the outcome for a foreign origin, and the answer carries the
  // route's own local_only message.
  res = post("/api/local-lenient", "{nope", {{"Origin", "http://evil.example"}});
  EXPECT_EQ(res->status, 403);
  EXPECT_EQ(res->body, R"({"ok":false,"error":"Nur lokal lenient."})");
}

// The shutdown function runs inside the request, before the answer leaves: once a refused
// request is answered, a call it caused would already be counted.
TEST_F(AppTest, RefusedShutdownDoesNotEndTheProgram) {
  for (const char* origin : {"http://evil.example", "null", "http://127.0.0.1:1"}) {
    auto res = post("/api/shutdown", "", {{"Origin", origin}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403) << origin;
    EXPECT_EQ(res->body, R"({"ok":false,"error":"Beenden ist nur lokal erlaubt."})") << origin;
  }
  // A caller from another loopback address is no local caller.
  auto client = server_->client();
  client.set_interface("127.0.0.2");
  auto peer = client.Post("/api/shutdown", {{"Content-Length", "0"}}, "", "application/json");
  ASSERT_TRUE(peer) << "error " << int(peer.error());
  EXPECT_EQ(peer->status, 403);
  EXPECT_EQ(shutdowns_, 0);
  auto res = post("/api/shutdown", "", {{"Origin", "http://127.0.0.1:" + std::to_string(server_->port())}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(shutdowns_, 1);
}

// A request that is still running holds up no other. The running request waits on a latch
// that the test opens only after the health requests are answered, so nothing depends on
// the speed of the machine.
TEST_F(AppTest, RunningRequestDoesNotDelayOthers) {
  // A promise can be set only once, so /api/held may be requested just once in this test.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  RouteTable routes;
  add_shell_routes(routes);
  routes.push_back({"GET", "/api/held", Body::none, [&](const Request&) {
                      entered.set_value();
                      released.wait();
                      return Json{{"ok", true}};
                    }});
  int port = testing::free_port();
  // Declared after the promises that the handler captures by reference, so the server is destroyed
  // before them.
  LocalHttpServer server(build_app(port, program_dir_.path(), routes), port);
  auto held = std::async(std::launch::async, [&] { return server.client().Get("/api/held"); });
  // The 60 seconds are only an upper limit for failure; the wait ends as soon as the handler is
  // entered. If it never is, the loop below is skipped.
  bool running = entered.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  std::vector<int> statuses;
  for (int i = 0; running && i < 50; ++i) {
    auto res = server.client().Get("/api/health");
    statuses.push_back(res ? res->status : -1);
  }
  // A zero wait only polls. It must come before the release, since afterwards the held request may
  // finish at any moment.
  bool still_held = held.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  // Released before any ASSERT can leave the test: the destructor of `held` waits for its request,
  // which would otherwise still be blocked in the handler.
  release.set_value();
  ASSERT_TRUE(running);
  EXPECT_EQ(statuses, std::vector<int>(50, 200));
  EXPECT_TRUE(still_held);
  EXPECT_EQ(held.get()->status, 200);
}

TEST(LazyStoreTest, ConcurrentFirstUseBuildsOnce) {
  std::atomic<int> built{0}, seeded{0};
  LazyStore<int> slot(
      [&] {
        // The pause keeps the first build running long enough for other threads to call get()
        // meanwhile. Without it they might all arrive after the build and prove nothing.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++built;
        return std::make_shared<int>(7);
      },
      [&](int&) { ++seeded; });
  std::vector<std::future<std::shared_ptr<int>>> users;
  for (int i = 0; i < 8; ++i) users.push_back(std::async(std::launch::async, [&] { return slot.get(); }));
  std::shared_ptr<int> first = users[0].get();
  // Comparing the pointers shows that all eight users share one object; equal values of 7 would
  // not. Collecting every result also ensures that the counters are final when read.
  for (std::size_t i = 1; i < users.size(); ++i) EXPECT_EQ(users[i].get(), first);
  EXPECT_EQ(built, 1);
  EXPECT_EQ(seeded, 1);
}

TEST(LazyStoreTest, FailedConstructionIsRetriedFailedSeedingIsNot) {
  int attempts = 0, seeds = 0;
  LazyStore<int> slot(
      [&] {
        // The counter rises before the throw, so failed attempts count. The first get() leaves
        // attempts 1 and seeds 0, the second 2 and 1, and the third changes neither.
        if (++attempts == 1) throw std::runtime_error("disk full");
        return std::make_shared<int>(1);
      },
      [&](int&) {
        ++seeds;
        throw std::runtime_error("seed broken");
      });
  EXPECT_THROW(slot.get(), std::runtime_error);  // construction failed
  EXPECT_THROW(slot.get(), std::runtime_error);  // built, seeding failed
  EXPECT_NO_THROW(slot.get());                   // store stays, no second seeding
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(seeds, 1);
}

}  // namespace
}  // namespace brisel::app
