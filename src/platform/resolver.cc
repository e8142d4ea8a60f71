// IPv4 name resolution, the part both systems share: getaddrinfo restricted to AF_INET.
#include "platform/resolver.h"

#include <cstdint>

#include "platform/socket_shared.h"

namespace brisel::platform {

std::optional<std::string> resolve_ipv4(const std::string& host) {
  if (host.empty() || host.find('\0') != std::string::npos || !sockets::ready()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  std::optional<std::string> address;
  for (addrinfo* ai = found; ai != nullptr && !address; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr.s_addr);
    address =
        std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
  }
  freeaddrinfo(found);
  return address;
}

}  // namespace brisel::platform
