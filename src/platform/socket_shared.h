// What the POSIX and Windows socket files share: the system's socket headers, the start of
// the socket library, and the IPv4 addresses of the resolver, the connect and the listener.
// Included by the socket files of platform/ only.
#pragma once

// The one place outside a *_windows.cc that names Winsock: the code below is the same on
// both systems, only the headers that declare it differ.
#ifdef _WIN32
#include "platform/windows_api.h"
// The Windows headers depend on this order.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <optional>
#include <string>

namespace brisel::platform::sockets {

// Starts the system's socket library once per process (Winsock; nothing to start on POSIX).
// False when it cannot be started. Safe from any thread.
bool ready();

// The address of the IPv4 address text `host` at `port`; none for any other text or for a
// port outside 1..65535.
std::optional<sockaddr_in> ipv4_address(const std::string& host, int port);

// TcpSocket::connect's reason for a host that `ipv4_address` does not take.
std::string not_ipv4_reason(const std::string& host, int port);

// The address of the loopback address text `address` at `port` (0: any free port). Throws
// SystemError for an address outside 127.0.0.0/8.
sockaddr_in loopback_address(const std::string& address, int port);

}  // namespace brisel::platform::sockets
