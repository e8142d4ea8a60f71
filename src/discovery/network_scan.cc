// Network scan: the request checked in a fixed order before any packet leaves, then two
// worker pools per scan. Workers only return values; the records live on the request's
// thread, which fills and sorts them.
#include "discovery/network_scan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "discovery/ipv4_network.h"
#include "modbus/modbus_client.h"
#include "modbus/target.h"
#include "platform/resolver.h"
#include "platform/tcp_socket.h"
#include "request/brisel_error.h"
#include "request/member.h"
#include "util/caller_watch.h"
#include "util/clock.h"
#include "util/text.h"

namespace brisel::discovery {

using request::member;

namespace {

constexpr int MAX_SCAN_ADDRESSES = 256;
constexpr int MIN_MODBUS_PROBE_MS = 500;

struct ScanRequest {
  Ipv4Network network;
  int port = 502;
  int timeout_ms = 250;
  int workers = 48;
  bool verify_modbus = false;
  bool resolve_names = false;
};

// One open port while the scan runs; only the request's thread touches it.
struct Device {
  std::uint32_t address = 0;
  OpenPort open;
  std::optional<std::string> transport;
  std::optional<std::string> hostname;
  std::optional<std::string> mac;
};

// Runs `job(i)` for every i below `jobs` on `threads` worker threads (at least one) and
// hands each result to `take(i, value)` on the calling thread as it arrives. A job that
// throws hands over nothing. Returns once every worker has ended, also when `take` throws.
template <typename Value, typename Job, typename Take>
void run_pool(std::size_t jobs, std::size_t threads, const Job& job, const Take& take) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::pair<std::size_t, std::optional<Value>>> results;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < jobs; i = next++) {
      std::optional<Value> value;
      try {
        value = job(i);
      } catch (...) {
        // A failed probe leaves its record as it was.
      }
      std::lock_guard lock(mutex);
      results.emplace_back(i, std::move(value));
      arrived.notify_one();
    }
  };
  std::vector<std::thread> workers;
  try {
    for (std::size_t t = 0; t < std::max<std::size_t>(threads, 1); ++t) workers.emplace_back(work);
  } catch (const std::system_error&) {
    if (workers.empty()) throw;  // with fewer threads the jobs still all run
  }
  try {
    for (std::size_t received = 0; received < jobs; ++received) {
      std::unique_lock lock(mutex);
      arrived.wait(lock, [&] { return !results.empty(); });
      auto [i, value] = std::move(results.front());
      results.pop_front();
      lock.unlock();
      throw_if_caller_gone();  // no further probes for a caller that has hung up
      if (value) take(i, *value);
    }
  } catch (...) {
    next = jobs;
    for (std::thread& worker : workers) worker.join();
    throw;
  }
  for (std::thread& worker : workers) worker.join();
}

int whole(const Json& request, const char* key, int fallback, const char* label, int minimum, int maximum) {
  const Json* value = member(request, key);
  return value ? static_cast<int>(request::_int(*value, label, minimum, maximum)) : fallback;
}

bool flag(const Json& request, const char* key) {
  const Json* value = member(request, key);
  return value && truthy(*value);
}

// Every address the scan would probe within the private-address rule of a device host.
bool is_private_network(const Ipv4Network& network) {
  return modbus::_is_private_ipv4_range(network.first_host(), network.last_host());
}

// Steps 1 to 3: the network text, the private-address rule, the size.
Ipv4Network scanned_network(const Json& request, const EnvLookup& env) {
  const Json* cidr = member(request, "cidr");
  std::string text = cidr && truthy(*cidr) ? strip(value_text(*cidr)) : "";
  ParsedNetwork parsed = parse_network(text);
  if (parsed.kind == NetworkKind::invalid) throw BriselError(SCAN_INVALID_NETWORK);
  if (parsed.kind == NetworkKind::ipv6) throw BriselError(SCAN_IPV6_NETWORK);
  bool allow_public = env(modbus::ALLOW_PUBLIC_ENV) == std::optional<std::string>("1");
  if (!allow_public && !is_private_network(parsed.ipv4)) throw BriselError(SCAN_PUBLIC_NETWORK);
  if (parsed.ipv4.size() > MAX_SCAN_ADDRESSES) throw BriselError(SCAN_TOO_LARGE);
  return parsed.ipv4;
}

ScanRequest read_request(const Json& request, const EnvLookup& env) {
  if (!request.is_object()) throw std::invalid_argument("scan request is not an object");
  ScanRequest scan;
  scan.network = scanned_network(request, env);
  scan.port = whole(request, "port", 502, "Port", 1, 65535);
  scan.timeout_ms = whole(request, "timeout_ms", 250, "Timeout", 30, 5000);
  scan.workers = whole(request, "workers", 48, "Parallelität", 1, 96);
  scan.verify_modbus = flag(request, "verify_modbus");
  scan.resolve_names = flag(request, "resolve_names");
  return scan;
}

// Step 6: every host probed, the open ones sorted by address.
std::vector<Device> probe_ports(const ScanRequest& scan, const std::vector<std::uint32_t>& hosts) {
  std::vector<Device> devices;
  std::size_t threads = std::min<std::size_t>(scan.workers, hosts.size());
  double timeout_s = scan.timeout_ms / 1000.0;
  run_pool<std::optional<OpenPort>>(
      hosts.size(), threads, [&](std::size_t i) { return _probe_port(ipv4_text(hosts[i]), scan.port, timeout_s); },
      [&](std::size_t i, std::optional<OpenPort>& open) {
        if (open) devices.push_back({hosts[i], std::move(*open), {}, {}, {}});
      });
  std::sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) { return a.address < b.address; });
  return devices;
}

// Step 7: the Modbus probe and the reverse lookup of every record, as the options ask.
void probe_devices(const ScanRequest& scan, std::vector<Device>& devices, const ScanServices& services) {
  struct Job {
    std::size_t device;
    bool modbus;
  };
  std::vector<Job> jobs;
  for (std::size_t d = 0; d < devices.size(); ++d) {
    if (scan.verify_modbus) jobs.push_back({d, true});
    if (scan.resolve_names) jobs.push_back({d, false});
  }
  double modbus_timeout_s = std::max(scan.timeout_ms, MIN_MODBUS_PROBE_MS) / 1000.0;
  std::size_t threads = std::min<std::size_t>(scan.workers, 2 * devices.size());
  run_pool<std::optional<std::string>>(
      jobs.size(), threads,
      [&](std::size_t j) {
        const OpenPort& open = devices[jobs[j].device].open;  // read only while workers run
        return jobs[j].modbus ? _probe_modbus(open.host, open.port, modbus_timeout_s)
                              : services.resolve_hostname(open.host);
      },
      [&](std::size_t j, std::optional<std::string>& result) {
        Device& device = devices[jobs[j].device];
        (jobs[j].modbus ? device.transport : device.hostname) = std::move(result);
      });
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json record(const Device& device, bool verify_modbus) {
  Json r = {{"host", device.open.host}, {"port", device.open.port}, {"latency_ms", device.open.latency_ms}};
  r["modbus_verified"] = verify_modbus ? Json(device.transport.has_value()) : Json(nullptr);
  if (verify_modbus) r["modbus_transport"] = optional_text(device.transport);
  r["hostname"] = optional_text(device.hostname);
  r["mac"] = optional_text(device.mac);
  r["vendor"] = device.mac ? optional_text(_vendor_for_mac(*device.mac)) : Json(nullptr);
  return r;
}

}  // namespace

std::optional<std::string> _own_ipv4_address() {
  std::optional<std::string> name = platform::host_name();
  return name ? platform::resolve_ipv4(*name) : std::nullopt;
}

Json list_interfaces(const InterfaceSources& sources) {
  std::vector<platform::InterfaceAddress> addresses;
  try {
    addresses = sources.enumerate();
  } catch (const std::exception&) {
    // No permission or no support: as if there were no interfaces.
  }
  Json records = Json::array();
  for (const platform::InterfaceAddress& a : addresses) {
    if (a.address.empty()) continue;
    ParsedNetwork parsed = parse_network(a.address + "/" + (a.netmask.empty() ? "255.255.255.0" : a.netmask));
    if (parsed.kind != NetworkKind::ipv4) continue;
    records.push_back({{"name", a.name}, {"address", a.address}, {"netmask", a.netmask}, {"cidr", parsed.ipv4.text()}});
  }
  if (!records.empty()) return records;
  std::optional<std::string> own;
  try {
    own = sources.own_address();
  } catch (const std::exception&) {
  }
  if (own) records.push_back({{"name", "Standard"}, {"address", *own}, {"netmask", ""}, {"cidr", *own + "/24"}});
  return records;
}

std::optional<std::string> _resolve_hostname(const std::string& host) { return platform::reverse_lookup_ipv4(host); }

Json scan_network(const Json& request, const ScanServices& services) {
  double started = monotonic_seconds();
  ScanRequest scan = read_request(request, services.env);
  std::vector<std::uint32_t> hosts = scan.network.hosts();
  std::vector<Device> devices = probe_ports(scan, hosts);
  if (!devices.empty() && (scan.verify_modbus || scan.resolve_names)) probe_devices(scan, devices, services);
  if (!devices.empty()) {
    ArpTable arp = services.read_arp_table();
    for (Device& device : devices) {
      auto entry = arp.find(device.open.host);
      if (entry != arp.end()) device.mac = entry->second;
    }
  }
  Json records = Json::array();
  long long confirmed = 0;
  for (const Device& device : devices) {
    records.push_back(record(device, scan.verify_modbus));
    confirmed += device.transport ? 1 : 0;
  }
  return {{"ok", true},
          {"cidr", scan.network.text()},
          {"scanned", hosts.size()},
          {"verify_modbus", scan.verify_modbus},
          {"resolve_names", scan.resolve_names},
          {"modbus_confirmed", scan.verify_modbus ? Json(confirmed) : Json(nullptr)},
          {"duration_ms", static_cast<long long>(round_half_even((monotonic_seconds() - started) * 1000.0))},
          {"devices", std::move(records)}};
}

std::optional<OpenPort> _probe_port(const std::string& host, int port, double timeout_s) {
  platform::TcpSocket socket;
  double started = monotonic_seconds();
  if (!socket.connect(host, port, timeout_s).empty()) return std::nullopt;
  double latency_ms = (monotonic_seconds() - started) * 1000.0;
  socket.close();
  return OpenPort{host, port, round_half_even(latency_ms, 1)};
}

std::optional<std::string> _probe_modbus(const std::string& host, int port, double timeout_s) {
  if (_probe_modbus_framing(host, port, timeout_s, false)) return "tcp";
  if (_probe_modbus_framing(host, port, timeout_s, true)) return "rtu_tcp";
  return std::nullopt;
}

bool _probe_modbus_framing(const std::string& host, int port, double timeout_s, bool rtu) {
  auto client = modbus::make_tcp_client({host, port, timeout_s, rtu ? modbus::Framing::rtu : modbus::Framing::tcp});
  bool answered = false;
  try {
    // Any answer counts, an exception answer too: it proves the port speaks Modbus.
    answered = client->connect() && client->read_holding_registers(0, 1, 1).has_value();
  } catch (const std::exception&) {
    answered = false;  // no answer in time, or bytes that form no frame
  }
  client->close();
  return answered;
}

}  // namespace brisel::discovery
