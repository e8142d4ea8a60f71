// IPv4 name resolution on POSIX: getaddrinfo restricted to AF_INET, getnameinfo for names.
#include "platform/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace brisel::platform {

// Turns a host name into the text of an IPv4 address, and such a text back into a name. The
// forward lookup walks the resolver's list until one entry yields an address, then frees it; the
// reverse lookup parses the text before asking for a name. Failures and empty results both come
// back as nullopt.
std::optional<std::string> resolve_ipv4(const std::string& host) {
  // c_str() ends at an embedded NUL, so the rest of the name would be silently ignored.
  if (host.empty() || host.find('\0') != std::string::npos) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  std::optional<std::string> address;
  for (addrinfo* ai = found; ai != nullptr && !address; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    // Network byte order puts the first octet first in memory: 7F 00 00 01 becomes 127.0.0.1.
    const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr.s_addr);
    address =
        std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
  }
  freeaddrinfo(found);
  return address;
}

std::optional<std::string> reverse_lookup_ipv4(const std::string& address) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &in.sin_addr) != 1) return std::nullopt;
  char name[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&in), sizeof in, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0 ||
      name[0] == '\0')
    return std::nullopt;
  return std::string(name);
}

}  // namespace brisel::platform
