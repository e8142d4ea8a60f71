// Fuzzes the route layer in-process: the input picks a route of the program and is its
// request body (JSON), handed to the route's operation as the dispatcher does, without
// sockets. Device traffic goes only to loopback: every host becomes 127.0.0.1, on the
// demo device for single exchanges and on a refusing port for scans; serial ports are
// never named, outside services point at the refusing port, and the stores live in a
// temporary folder. The operations' failures are answered by the dispatcher (BriselError
// as the envelope, others as the generic 500); the sanitizers report the findings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/route.h"
#include "demo_device/demo_server.h"
#include "fuzz/fuzz_input.h"
#include "request/brisel_error.h"
#include "util/json.h"
#include "util/text.h"

namespace {

using brisel::Json;
using brisel::app::Body;
using brisel::app::Route;

// A loopback port that is bound and never listened on: connects are refused at once.
int refusing_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);  // the socket stays open for the life of the process
}

struct World {
  int refusing = 0;
  int demo = 0;
  std::vector<Route> routes;
};

World& world() {
  static World w = [] {
    World w;
    w.refusing = refusing_port();
    std::string dead = "http://127.0.0.1:" + std::to_string(w.refusing);
    for (const char* name : {"DVMODBUS_UPDATE_URL", "DVMODBUS_ANTHROPIC_URL", "DVMODBUS_GEMINI_URL"})
      ::setenv(name, dead.c_str(), 1);
    ::unsetenv("DVMODBUS_ALLOW_PUBLIC");
    ::unsetenv("DVMODBUS_DEMO_PORT");
    char folder[] = "/tmp/brisel-fuzz-XXXXXX";
    std::string data = ::mkdtemp(folder);
    ::setenv("DVMODBUS_DATA_DIR", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (data + "/config").c_str(), 1);
    auto& demo = brisel::demo_device::demo_service();
    demo.start();
    w.demo = demo.status()["connection"]["port"].get<int>();
    // Every route but ending the process, switching the demo device and the test routes.
    for (auto& route : brisel::app::all_routes()) {
      if (route.path == "/api/shutdown" || route.path == "/api/demo-device" ||
          route.path.find("/_test/") != std::string::npos)
        continue;
      w.routes.push_back(std::move(route));
    }
    return w;
  }();
  return w;
}

bool is_scan(const std::string& path) { return path.find("scan") != std::string::npos; }

bool talks_to_devices(const std::string& path) {
  for (const char* p : {"/api/connect", "/api/rtu-probe", "/api/network-scan", "/api/unit-scan", "/api/read",
                        "/api/register-scan", "/api/poll", "/api/sunspec-scan", "/api/write"})
    if (path == p) return true;
  return false;
}

// Keeps a request's device traffic on loopback and short (a silent unit costs the shortest
// time limit); the other fields stay as the fuzzer made them.
void aim_at_loopback(Json& object, int port) {
  if (!object.is_object()) return;
  object["timeout_ms"] = 50;
  for (const char* pause : {"wait_ms", "delay_ms"})
    if (object.contains(pause)) object[pause] = 0;
  if (object.contains("host")) object["host"] = "127.0.0.1";
  if (object.contains("port")) object["port"] = port;
  object.erase("serial_port");
  auto transport = object.find("transport");
  if (transport != object.end() && transport->is_string() &&
      brisel::ascii_lower(transport->get<std::string>()).find("serial") != std::string::npos)
    *transport = "rtu_tcp";
}

std::string text_member(const Json& body, const char* key, const std::string& fallback) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& w = world();
  brisel::fuzz::Input in(data, size);
  const Route& route = w.routes[in.pick(w.routes.size())];
  auto parsed = brisel::parse_json(in.rest_text());
  brisel::app::Request request;
  if (route.body == Body::strict || route.body == Body::lenient) {
    if (!parsed) return 0;  // answered 400 (strict) or read as {} (lenient, seen elsewhere)
    request.body = brisel::truthy(*parsed) ? std::move(*parsed) : Json::object();
    if (!request.body.is_object()) return 0;  // the dispatcher's generic 500
  } else if (parsed && parsed->is_object()) {
    for (const auto& name : route.query_names) request.query[name] = text_member(*parsed, name.c_str(), "");
    if (route.path.find('{') != std::string::npos) request.params = {text_member(*parsed, "id", "x")};
  } else if (route.path.find('{') != std::string::npos) {
    request.params = {"x"};
  }
  request.remote_addr = "127.0.0.1";
  if (talks_to_devices(route.path)) {
    int port = is_scan(route.path) ? w.refusing : w.demo;
    aim_at_loopback(request.body, port);
    if (request.body.contains("connection")) aim_at_loopback(request.body["connection"], port);
  }
  if (route.path == "/api/network-scan") {
    request.body["cidr"] = "127.0.0.1/32";
    request.body["port"] = w.refusing;
  }
  try {
    route.run(request);
  } catch (const std::exception&) {
  }
  return 0;
}
