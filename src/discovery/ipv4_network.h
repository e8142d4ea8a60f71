// IPv4 networks as the network scan reads them: the network text of a request (host bits
// allowed, prefix or dotted mask), IPv6 recognised only to be refused, the host list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brisel::discovery {

// An IPv4 network: its address (host byte order, host bits cleared) and prefix length.
struct Ipv4Network {
  std::uint32_t network = 0;
  int prefix = 32;

  std::uint32_t broadcast() const;
  std::uint64_t size() const { return std::uint64_t{1} << (32 - prefix); }
  // "192.168.1.0/24".
  std::string text() const;
  // The host addresses: all but the network and broadcast address; a /31 gives both its
  // addresses, a /32 its single one.
  std::vector<std::uint32_t> hosts() const;
  // The first and last of hosts().
  std::uint32_t first_host() const { return prefix >= 31 ? network : network + 1; }
  std::uint32_t last_host() const { return prefix >= 31 ? broadcast() : broadcast() - 1; }
  bool operator==(const Ipv4Network&) const = default;
};

enum class NetworkKind { ipv4, ipv6, invalid };

// What `text` names: an IPv4 network ("192.168.1.23/24", "10.0.0.0/255.0.0.0", a plain
// address as /32), an IPv6 network (recognised, not parsed further), or nothing. Octets are
// 1 to 3 decimal digits without leading zeros; the prefix is decimal digits, or a dotted
// net mask or host mask.
struct ParsedNetwork {
  NetworkKind kind = NetworkKind::invalid;
  Ipv4Network ipv4;
};
ParsedNetwork parse_network(std::string_view text);

// The dotted-decimal IPv4 address `text` (four octets of 1 to 3 digits, no leading zeros),
// in host byte order; none when it is not one.
std::optional<std::uint32_t> parse_ipv4_address(std::string_view text);

// `address` (host byte order) in dotted-decimal form.
std::string ipv4_text(std::uint32_t address);

// The prefix length of the contiguous net mask `mask` (255.255.255.0 gives 24); none for a
// mask with gaps.
std::optional<int> prefix_of_netmask(std::uint32_t mask);

}  // namespace brisel::discovery
