// The network scan over 127.0.0.0/24 against 16 loopback hosts (Modbus TCP devices, RTU
// gateways, devices answering exceptions, web servers), with the defaults and with
// verify_modbus, next to `nmap -sT -Pn -n -p PORT 127.0.0.0/24` in the same run. Reports the
// median wall time of each and whether all three found the same open hosts. A second port
// where all 16 hosts are Modbus TCP devices shows verify_modbus without the probe timeouts
// that gateways and non-Modbus hosts cost.
//
// Usage: network_scan_bench [ROUNDS]   (default 7; nmap must be on PATH)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "discovery/network_scan.h"
#include "platform/process.h"
#include "testing/scan_peers.h"
#include "util/clock.h"

using namespace brisel;
using testing::PeerKind;

namespace {

using Hosts = std::set<std::string>;

std::vector<testing::LoopbackPeers::Peer> bench_peers(bool modbus_tcp_only) {
  std::vector<testing::LoopbackPeers::Peer> peers = {{1, PeerKind::modbus_tcp}};
  int octets[] = {7, 19, 33, 48, 61, 77, 90, 101, 123, 140, 166, 181, 203, 230, 254};
  PeerKind kinds[] = {PeerKind::modbus_tcp, PeerKind::modbus_tcp, PeerKind::rtu_gateway, PeerKind::modbus_exception,
                      PeerKind::web_server};
  for (int i = 0; i < 15; ++i) peers.push_back({octets[i], modbus_tcp_only ? PeerKind::modbus_tcp : kinds[i % 5]});
  return peers;
}

struct Run {
  double seconds;
  Hosts hosts;
  int confirmed = -1;
};

Run our_scan(int port, bool verify) {
  Json request = {{"cidr", "127.0.0.0/24"}, {"port", port}, {"verify_modbus", verify}};
  double start = monotonic_seconds();
  Json answer = discovery::scan_network(request);
  Run run{monotonic_seconds() - start, {}};
  for (const Json& d : answer["devices"]) run.hosts.insert(d["host"].get<std::string>());
  if (verify) run.confirmed = answer["modbus_confirmed"];
  return run;
}

// Grepable output lines: "Host: 127.0.0.7 ()\tPorts: 1502/open/tcp//...".
Run nmap_scan(int port) {
  double start = monotonic_seconds();
  std::optional<std::string> out = platform::run_program(
      "nmap", {"-sT", "-Pn", "-n", "-p", std::to_string(port), "-oG", "-", "127.0.0.0/24"}, 120.0, 1 << 24);
  Run run{monotonic_seconds() - start, {}};
  if (!out) {
    std::fprintf(stderr, "nmap failed or is missing\n");
    std::exit(1);
  }
  std::string open = "Ports: " + std::to_string(port) + "/open/";
  std::size_t at = 0;
  while (at < out->size()) {
    std::size_t end = out->find('\n', at);
    std::string line = out->substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? out->size() : end + 1;
    if (line.rfind("Host: ", 0) == 0 && line.find(open) != std::string::npos)
      run.hosts.insert(line.substr(6, line.find(' ', 6) - 6));
  }
  return run;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  testing::LoopbackPeers peers(bench_peers(false)), devices(bench_peers(true));
  std::vector<double> plain, verified, verified_devices, nmap;
  Hosts expected;
  for (const auto& p : bench_peers(false)) expected.insert("127.0.0." + std::to_string(p.last_octet));
  bool same = true;
  int confirmed = 0, confirmed_devices = 0;
  for (int r = 0; r < rounds; ++r) {  // interleaved, so load changes hit all alike
    Run a = our_scan(peers.port(), false), b = our_scan(peers.port(), true), c = nmap_scan(peers.port());
    Run d = our_scan(devices.port(), true);
    plain.push_back(a.seconds);
    verified.push_back(b.seconds);
    nmap.push_back(c.seconds);
    verified_devices.push_back(d.seconds);
    same = same && a.hosts == expected && b.hosts == expected && c.hosts == expected && d.hosts == expected;
    confirmed = b.confirmed;
    confirmed_devices = d.confirmed;
  }
  double reference = median(nmap);
  std::printf("127.0.0.0/24, port %d, %zu open hosts, median of %d rounds\n\n", peers.port(), expected.size(), rounds);
  std::printf("| Scan | median ms | time ratio to nmap |\n|---|---|---|\n");
  std::printf("| nmap -sT -Pn -n -p PORT | %.1f | 1.00 |\n", reference * 1000);
  std::printf("| scan_network, defaults | %.1f | %.2f |\n", median(plain) * 1000, median(plain) / reference);
  std::printf("| scan_network, verify_modbus | %.1f | %.2f |\n", median(verified) * 1000, median(verified) / reference);
  std::printf("| scan_network, verify_modbus, 16 Modbus TCP devices | %.1f | %.2f |\n", median(verified_devices) * 1000,
              median(verified_devices) / reference);
  std::printf("\nsame open hosts in every round: %s; modbus_confirmed %d (mixed hosts), %d (devices only)\n",
              same ? "yes" : "NO", confirmed, confirmed_devices);
  return same ? 0 : 1;
}
