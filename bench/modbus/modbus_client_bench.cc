// Back-to-back FC03 reads of 10 registers on one connection: the libmodbus reference loop,
// our client through a pool session (as every feature reads), and our client alone, all
// against the same libmodbus server on loopback.
//
// Usage: modbus_client_bench [REQUESTS [ROUNDS]]   (default 20000 requests, 5 rounds)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "connection_pool/shared_client.h"
#include "libmodbus_loop.h"
#include "modbus/target.h"
#include "platform/network.h"
#include "server_process.h"
#include "util/clock.h"

using namespace brisel;
using namespace brisel::modbus;
using namespace brisel::connection_pool;

namespace {

constexpr int ADDRESS = 0;
constexpr int COUNT = 10;
constexpr int UNIT = 1;

void check(const std::optional<ModbusAnswer>& a) {
  if (!a || a->is_error || a->registers.size() != COUNT || a->registers[9] != 9) {
    std::fprintf(stderr, "wrong answer\n");
    std::exit(1);
  }
}

// A pool built as the process-wide one is: the monotonic clock and a factory making the
// Modbus TCP client a "tcp" target gets.
ConnectionPool& bench_pool() {
  static ConnectionPool pool([](const Target& t) {
    return make_tcp_client({t.host, t.port, t.timeout, Framing::tcp});
  });
  return pool;
}

double ours_pooled(const Target& target, long requests) {
  double seconds = 0;
  _shared(
      target, "Benchmark",
      [&](SharedClient& client) {
        double start = monotonic_seconds();
        for (long i = 0; i < requests; ++i) check(client.read_holding_registers(ADDRESS, COUNT, UNIT));
        seconds = monotonic_seconds() - start;
      },
      false, bench_pool());
  return seconds;
}

double ours_direct(int port, long requests) {
  auto client = make_tcp_client({"127.0.0.1", port, 1.0, Framing::tcp});
  if (!client->connect()) return -1;
  double start = monotonic_seconds();
  for (long i = 0; i < requests; ++i) check(client->read_holding_registers(ADDRESS, COUNT, UNIT));
  return monotonic_seconds() - start;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  long requests = argc > 1 ? std::atol(argv[1]) : 20000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  int port = platform::free_loopback_port();
  ModbusServerProcess server(BENCH_SERVER, port);
  Target target = _target(Json{{"host", "127.0.0.1"}, {"port", port}, {"timeout_ms", 1000}});

  std::vector<double> libmodbus, pooled, direct;
  ours_pooled(target, 1000);  // warm-up; opens the pooled connection
  for (int r = 0; r < rounds; ++r) {
    libmodbus.push_back(libmodbus_read_loop("127.0.0.1", port, UNIT, ADDRESS, COUNT, requests));
    pooled.push_back(ours_pooled(target, requests));
    direct.push_back(ours_direct(port, requests));
    if (libmodbus.back() < 0 || direct.back() < 0) return 1;
  }
  auto rate = [&](const std::vector<double>& s) { return requests / median(s); };
  std::printf("FC03 x %d registers, %ld requests x %d rounds, median round\n", COUNT, requests, rounds);
  std::printf("libmodbus loop         %9.0f requests/s  %6.2f us/request\n", rate(libmodbus), 1e6 / rate(libmodbus));
  std::printf("ours, pool session     %9.0f requests/s  %6.2f us/request  ratio %.3f\n", rate(pooled),
              1e6 / rate(pooled), median(pooled) / median(libmodbus));
  std::printf("ours, client alone     %9.0f requests/s  %6.2f us/request  ratio %.3f\n", rate(direct),
              1e6 / rate(direct), median(direct) / median(libmodbus));
  return 0;
}
