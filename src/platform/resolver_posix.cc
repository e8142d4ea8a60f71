// IPv4 address-to-name lookup on POSIX: getnameinfo (the forward lookup is in resolver.cc).
#include "platform/resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace brisel::platform {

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
