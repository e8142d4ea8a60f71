// Live polling and the register scan end to end: HTTP requests to the application on
// loopback, which reads from the libmodbus benchmark server, next to a plain libmodbus loop
// that sends the same reads; the poll also with and without the traffic record and the
// statistics.
//
// Usage: device_bench [ROUNDS]   (default 30)
#include <modbus.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "app/app.h"
#include "app/http_server.h"
#include "connection_pool/shared_client.h"
#include "platform/network.h"
#include "server_process.h"
#include "util/clock.h"
#include "util/json.h"

using namespace brisel;

namespace {

constexpr int POINTS = 100;
constexpr int STRIDE = 10;  // point i reads registers i*10 and i*10+1: 100 distinct blocks
constexpr int SCAN_ADDRESSES = 512;

// The same 100 reads as one poll call, on one libmodbus connection.
double libmodbus_round(int port) {
  static modbus_t* ctx = nullptr;
  if (!ctx) {
    ctx = modbus_new_tcp("127.0.0.1", port);
    if (!ctx || modbus_connect(ctx) != 0) std::exit(1);
  }
  std::uint16_t registers[2];
  double start = monotonic_seconds();
  for (int i = 0; i < POINTS; ++i)
    if (modbus_read_registers(ctx, i * STRIDE, 2, registers) != 2) std::exit(1);
  return monotonic_seconds() - start;
}

Json connection(int port) { return Json{{"host", "127.0.0.1"}, {"port", port}, {"timeout_ms", 1000}}; }

std::string poll_body(int port) {
  Json points = Json::array();
  for (int i = 0; i < POINTS; ++i)
    points.push_back({{"id", i}, {"address", i * STRIDE}, {"data_type", "uint32"}, {"scale", 0.1}});
  return Json{{"connection", connection(port)}, {"points", points}}.dump();
}

double post_round(httplib::Client& client, const char* path, const std::string& body, Json* answer = nullptr) {
  double start = monotonic_seconds();
  auto result = client.Post(path, body, "application/json");
  double seconds = monotonic_seconds() - start;
  if (!result || result->status != 200) {
    std::fprintf(stderr, "%s failed: %s\n", path, result ? result->body.c_str() : "no answer");
    std::exit(1);
  }
  if (answer) *answer = Json::parse(result->body);
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  int modbus_port = platform::free_loopback_port();
  std::optional<ModbusServerProcess> modbus;
  modbus.emplace(BENCH_SERVER, modbus_port);

  int http_port = platform::free_loopback_port();
  std::unique_ptr<httplib::Server> server = app::build_app(http_port, ".");
  std::thread serving([&] { app::serve(*server, http_port); });
  httplib::Client client("127.0.0.1", http_port);
  client.set_keep_alive(true);
  // Headers and body go out in two writes: without this the body waits for a delayed ACK.
  client.set_tcp_nodelay(true);
  client.set_read_timeout(60, 0);
  while (!client.Get("/api/health")) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  std::string poll = poll_body(modbus_port);
  Json answer;
  post_round(client, "/api/poll", poll, &answer);  // warm-up; opens the pooled connection
  for (const Json& point : answer["points"])
    if (point["ok"] != true) std::exit(1);
  libmodbus_round(modbus_port);
  std::vector<double> polls, loops;
  for (int r = 0; r < rounds; ++r) {
    polls.push_back(post_round(client, "/api/poll", poll));
    loops.push_back(libmodbus_round(modbus_port));
  }
  double poll_us = median(polls) * 1e6 / POINTS;
  double loop_us = median(loops) * 1e6 / POINTS;
  std::printf("/api/poll, %d points in %d blocks, %d rounds, median round\n", POINTS, POINTS, rounds);
  std::printf("libmodbus loop (same 100 reads)  %8.2f us/request\n", loop_us);
  std::printf("/api/poll over HTTP              %8.2f us/request  ratio %.3f\n", poll_us, poll_us / loop_us);

  // The traffic record's cost: the same poll with and without it, alternating round by
  // round. Each round starts on a new connection (the pool records from the connect on), so
  // both sides pay one connect.
  std::vector<double> recorded, unrecorded;
  for (int r = 0; r < 2 * rounds; ++r) {
    bool record = r % 2 == 0;
    connection_pool::POOL.set_recording(record);
    connection_pool::POOL.reset();
    (record ? recorded : unrecorded).push_back(post_round(client, "/api/poll", poll));
  }
  connection_pool::POOL.set_recording(true);
  double with_us = median(recorded) * 1e6 / POINTS;
  double without_us = median(unrecorded) * 1e6 / POINTS;
  std::printf("/api/poll with traffic record    %8.2f us/request\n", with_us);
  std::printf("/api/poll without traffic record %8.2f us/request  cost %+.1f %%\n", without_us,
              (with_us / without_us - 1) * 100);

  // The statistics' cost: the same poll with and without counting on the open connection
  // (counting needs no new client), in the order with, without, without, with, … so that
  // neither side always comes first.
  std::vector<double> counted, uncounted;
  for (int r = 0; r < 2 * rounds; ++r) {
    bool count = r % 4 == 0 || r % 4 == 3;
    connection_pool::POOL.set_statistics(count);
    (count ? counted : uncounted).push_back(post_round(client, "/api/poll", poll));
  }
  connection_pool::POOL.set_statistics(true);
  double counted_us = median(counted) * 1e6 / POINTS;
  double uncounted_us = median(uncounted) * 1e6 / POINTS;
  std::printf("/api/poll with statistics        %8.2f us/request\n", counted_us);
  std::printf("/api/poll without statistics     %8.2f us/request  cost %+.1f %%\n", uncounted_us,
              (counted_us / uncounted_us - 1) * 100);

  Json scan = {{"connection", connection(modbus_port)},
               {"function", 3},
               {"start_address", 0},
               {"end_address", SCAN_ADDRESSES - 1},
               {"delay_ms", 0}};
  std::vector<double> scans;
  for (int r = 0; r < std::max(3, rounds / 5); ++r) {
    scans.push_back(post_round(client, "/api/register-scan", scan.dump(), &answer));
    if (answer["found"].size() != SCAN_ADDRESSES) std::exit(1);
  }
  std::printf("/api/register-scan, %d addresses, delay_ms 0: %.0f requests/s (median %.1f ms per scan)\n",
              SCAN_ADDRESSES, SCAN_ADDRESSES / median(scans), median(scans) * 1e3);
  std::fflush(stdout);
  modbus.reset();
  std::_Exit(0);  // the HTTP server runs until the process ends
}
