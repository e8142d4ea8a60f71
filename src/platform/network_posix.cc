// Socket services on POSIX; the interface list from getifaddrs, the ARP table from `ip neigh`.
#include "platform/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/byte_stream.h"

namespace brisel::platform {

bool port_free(int port) {
  // Checked before the cast to 16 bits, which would turn 65537 into port 1.
  if (port < 0 || port > 65535) return false;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

void set_listen_socket_options(std::intptr_t socket) {
  int yes = 1;
  // Lets the server bind again while old connections on the port are still in TIME_WAIT. On Linux
  // a second listener on the same port is still refused.
  setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Binds to port 0, so the system picks a port, and reads the choice back with getsockname. Returns
// 0 on failure. The port is released on return, so another process may take it.
int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

namespace {

std::string dotted(const sockaddr* address) {
  // A missing netmask arrives here as null and becomes the empty string.
  if (address == nullptr || address->sa_family != AF_INET) return {};
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace

std::vector<InterfaceAddress> list_ipv4_interfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) throw SystemError(std::string("getifaddrs: ") + std::strerror(errno));
  std::vector<InterfaceAddress> found;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // The list has one entry per address, so an interface with two IPv4 addresses appears twice.
    // Entries without an address have a null pointer.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    found.push_back({entry->ifa_name ? entry->ifa_name : "", dotted(entry->ifa_addr), dotted(entry->ifa_netmask)});
  }
  // The strings in `found` are copies and stay valid after the list is freed.
  freeifaddrs(list);
  return found;
}

std::optional<std::string> host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // The last byte is held back from gethostname and stays zero, so even a truncated name is
  // terminated.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

ArpTableCommand arp_table_command() { return {"ip", {"neigh"}, ArpTableFormat::ip_neigh}; }

}  // namespace brisel::platform
