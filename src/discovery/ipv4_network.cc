// Parsing of network texts: a strict IPv4 reader (no leading zeros, no shorthand forms such
// as "10.1"), and an IPv6 recogniser that only tells an IPv6 network from garbage.
#include "discovery/ipv4_network.h"

namespace brisel::discovery {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!is_digit(c)) return false;
  return true;
}

// A whole decimal number no greater than `maximum`; leading zeros allowed ("024").
std::optional<int> decimal_at_most(std::string_view text, int maximum) {
  if (!all_digits(text)) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    if (value > maximum) return std::nullopt;
  }
  return static_cast<int>(value);
}

// Prefix length of the mask part of an IPv4 network: digits, or a dotted net mask, or a
// dotted host mask (0.0.0.255 means /24).
std::optional<int> ipv4_prefix(std::string_view text) {
  if (all_digits(text)) return decimal_at_most(text, 32);
  std::optional<std::uint32_t> mask = parse_ipv4_address(text);
  if (!mask) return std::nullopt;
  if (std::optional<int> prefix = prefix_of_netmask(*mask)) return prefix;
  return prefix_of_netmask(~*mask);
}

// Colon-separated groups of 1 to 4 hexadecimal digits; the empty text is no groups.
std::optional<int> hex_groups(std::string_view text) {
  if (text.empty()) return 0;
  int groups = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(':', start);
    std::string_view group = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (group.empty() || group.size() > 4) return std::nullopt;
    for (char c : group)
      if (!is_hex(c)) return std::nullopt;
    ++groups;
    if (end == std::string_view::npos) return groups;
    start = end + 1;
  }
}

bool is_ipv6_address(std::string_view text) {
  std::size_t percent = text.find('%');
  if (percent != std::string_view::npos) {
    std::string_view scope = text.substr(percent + 1);
    if (scope.empty() || scope.find('%') != std::string_view::npos) return false;
    text = text.substr(0, percent);
  }
  std::size_t last_colon = text.rfind(':');
  if (last_colon == std::string_view::npos) return false;
  std::string rebuilt(text);
  std::string_view tail = text.substr(last_colon + 1);
  if (tail.find('.') != std::string_view::npos) {  // an embedded IPv4 address counts as two groups
    if (!parse_ipv4_address(tail)) return false;
    rebuilt = std::string(text.substr(0, last_colon)) + ":0:0";
  }
  std::size_t gap = rebuilt.find("::");
  if (gap == std::string::npos) return hex_groups(rebuilt) == 8;
  if (rebuilt.find("::", gap + 1) != std::string::npos) return false;
  std::optional<int> before = hex_groups(std::string_view(rebuilt).substr(0, gap));
  std::optional<int> after = hex_groups(std::string_view(rebuilt).substr(gap + 2));
  return before && after && *before + *after <= 7;
}

}  // namespace

std::uint32_t Ipv4Network::broadcast() const { return prefix >= 32 ? network : network | (0xFFFFFFFFu >> prefix); }

std::string Ipv4Network::text() const { return ipv4_text(network) + "/" + std::to_string(prefix); }

std::vector<std::uint32_t> Ipv4Network::hosts() const {
  std::vector<std::uint32_t> hosts;
  for (std::uint64_t a = first_host(); a <= last_host(); ++a) hosts.push_back(static_cast<std::uint32_t>(a));
  return hosts;
}

std::optional<std::uint32_t> parse_ipv4_address(std::string_view text) {
  std::uint32_t address = 0;
  for (int part = 0; part < 4; ++part) {
    std::size_t dot = text.find('.');
    if ((part < 3) == (dot == std::string_view::npos)) return std::nullopt;
    std::string_view octet = text.substr(0, dot);
    if (octet.size() > 3 || (octet.size() > 1 && octet[0] == '0')) return std::nullopt;
    std::optional<int> value = decimal_at_most(octet, 255);
    if (!value) return std::nullopt;
    address = address << 8 | static_cast<std::uint32_t>(*value);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  }
  return address;
}

std::string ipv4_text(std::uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
         std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<int> prefix_of_netmask(std::uint32_t mask) {
  std::uint32_t host_part = ~mask;
  if ((host_part & (host_part + 1)) != 0) return std::nullopt;  // the host part must be 0…01…1
  int prefix = 32;
  for (; host_part != 0; host_part >>= 1) --prefix;
  return prefix;
}

ParsedNetwork parse_network(std::string_view text) {
  std::size_t slash = text.find('/');
  std::string_view address = text.substr(0, slash);
  std::string_view mask = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  if (slash != std::string_view::npos && mask.find('/') != std::string_view::npos) return {};
  if (std::optional<std::uint32_t> ipv4 = parse_ipv4_address(address)) {
    std::optional<int> prefix = slash == std::string_view::npos ? std::optional<int>(32) : ipv4_prefix(mask);
    if (!prefix) return {};
    std::uint32_t netmask = *prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - *prefix);
    return {NetworkKind::ipv4, {*ipv4 & netmask, *prefix}};
  }
  bool ipv6_prefix = slash == std::string_view::npos || decimal_at_most(mask, 128).has_value();
  if (ipv6_prefix && is_ipv6_address(address)) return {NetworkKind::ipv6, {}};
  return {};
}

}  // namespace brisel::discovery
