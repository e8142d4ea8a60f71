// TCP sockets, the part both systems share: ownership of the handle and the IPv4 addresses.
#include "platform/tcp_socket.h"

#include <cstdint>

#include "platform/socket_shared.h"

namespace brisel::platform {

namespace sockets {

// A host name is refused instead of looked up, since inet_pton takes only dotted IPv4 text.
std::optional<sockaddr_in> ipv4_address(const std::string& host, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  // The cast above keeps just the low 16 bits, so without the range test port 65537 would pass as
  // port 1.
  if (port < 1 || port > 65535 || inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return std::nullopt;
  return addr;
}

std::string not_ipv4_reason(const std::string& host, int port) {
  return "keine IPv4-Adresse: " + host + ":" + std::to_string(port);
}

sockaddr_in loopback_address(const std::string& address, int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127)
    throw SystemError("listen: keine Loopback-Adresse: " + address);
  return addr;
}

}  // namespace sockets

TcpSocket::~TcpSocket() { close(); }

// The source is left closed, so exactly one object closes the handle.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID; }

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
  // Without this test a self-move would close the very handle it is to keep.
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = INVALID;
  }
  return *this;
}

}  // namespace brisel::platform
