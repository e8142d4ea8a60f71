// Network scan: the computer's IPv4 networks, and a parallel probe of one private network
// (at most 256 addresses) for an open TCP port, with optional Modbus confirmation in both
// framings, host names and vendors from the ARP table. Probes open their own connections;
// the connection pool is not involved.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "discovery/arp_table.h"
#include "platform/network.h"
#include "util/env.h"
#include "util/json.h"

namespace brisel::discovery {

inline constexpr const char* SCAN_INVALID_NETWORK = "Bitte einen gültigen IPv4-Bereich eingeben, z. B. 192.168.1.0/24.";
inline constexpr const char* SCAN_IPV6_NETWORK = "Die erste Version unterstützt beim Netzwerkscan nur IPv4.";
inline constexpr const char* SCAN_PUBLIC_NETWORK =
    "Aus Sicherheitsgründen können nur lokale/private Netze gescannt werden.";
inline constexpr const char* SCAN_TOO_LARGE = "Pro Scan sind höchstens 256 Adressen erlaubt (/24).";

// The computer's own IPv4 address, resolved from its host name; none when that fails.
std::optional<std::string> _own_ipv4_address();

// Where the interface list comes from.
struct InterfaceSources {
  std::function<std::vector<platform::InterfaceAddress>()> enumerate = platform::list_ipv4_interfaces;
  std::function<std::optional<std::string>()> own_address = _own_ipv4_address;
};

// The interface records {name, address, netmask, cidr} in the enumerator's order (GET
// /api/interfaces); a missing net mask counts as 255.255.255.0, an address whose network
// cannot be formed is skipped. Without any record, the fallback {"Standard", own address,
// "", own address + "/24"}, or an empty list. Never throws.
Json list_interfaces(const InterfaceSources& sources = {});

// The primary host name of IPv4 address `host` from the system's reverse lookup; none when
// the lookup fails.
std::optional<std::string> _resolve_hostname(const std::string& host);

// What a scan asks of the world besides sockets: the environment (DVMODBUS_ALLOW_PUBLIC),
// reverse lookups and the ARP table.
struct ScanServices {
  EnvLookup env = process_env;
  std::function<std::optional<std::string>(const std::string&)> resolve_hostname = _resolve_hostname;
  std::function<ArpTable()> read_arp_table = [] { return _read_arp_table(); };
};

// Scans the request's `cidr` (POST /api/network-scan): `port` (502), `timeout_ms` (250,
// connect limit), `workers` (48 probes at a time), `verify_modbus`, `resolve_names`. Answers
// {ok, cidr, scanned, verify_modbus, resolve_names, modbus_confirmed, duration_ms, devices}
// with one record per open port, sorted by address. Throws BriselError 400 for an invalid
// request only, before any packet is sent. Blocks for the whole scan; runs its probes on
// threads of its own and ends them before it returns.
Json scan_network(const Json& request, const ScanServices& services = {});

// A host whose port accepted a TCP connection, with the connect time.
struct OpenPort {
  std::string host;
  int port = 0;
  double latency_ms = 0;  // rounded to one decimal
};

// Connects to `host`:`port` within `timeout_s` and closes again at once; none when the
// connection is refused, unreachable or not made in time.
std::optional<OpenPort> _probe_port(const std::string& host, int port, double timeout_s);

// Modbus TCP framing first, then RTU framing over the same port: "tcp", "rtu_tcp", or none
// when neither got an answer within `timeout_s` each.
std::optional<std::string> _probe_modbus(const std::string& host, int port, double timeout_s);

// One read of holding register 0 of unit 1 on a connection of its own; true for any answer,
// an exception answer included. Closes the connection in every case.
bool _probe_modbus_framing(const std::string& host, int port, double timeout_s, bool rtu);

}  // namespace brisel::discovery
