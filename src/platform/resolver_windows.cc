// IPv4 name resolution on Windows: getaddrinfo restricted to AF_INET, GetNameInfoW for names.
#include "platform/resolver.h"

#include "platform/windows_api.h"
// The Windows headers depend on this order.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <cstdint>

namespace brisel::platform {

namespace {

// Winsock must be started once per process before the resolver can be used.
bool winsock_ready() {
  // The static is initialised once even when several threads arrive together, so WSAStartup runs a
  // single time and its result, failure included, holds for the rest of the process.
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

std::optional<std::string> resolve_ipv4(const std::string& host) {
  // The text checks come first, so a rejected name does not start Winsock.
  if (host.empty() || host.find('\0') != std::string::npos || !winsock_ready()) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  std::optional<std::string> address;
  for (addrinfo* ai = found; ai != nullptr && !address; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
    // The address is stored in network byte order, so the bytes are printed as they lie in memory.
    const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr.s_addr);
    address =
        std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
  }
  freeaddrinfo(found);
  return address;
}

std::optional<std::string> reverse_lookup_ipv4(const std::string& address) {
  if (!winsock_ready()) return std::nullopt;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &in.sin_addr) != 1) return std::nullopt;
  wchar_t name[NI_MAXHOST] = {};
  // NI_NAMEREQD turns a missing name into an error; without it the numeric address would come back
  // as the name.
  if (GetNameInfoW(reinterpret_cast<const sockaddr*>(&in), sizeof in, name, NI_MAXHOST, nullptr, 0, NI_NAMEREQD) != 0 ||
      name[0] == L'\0')
    return std::nullopt;
  // Length -1 converts up to and including the terminator, so "pc1" gives size 4.
  int size = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
  // 0 is a failed conversion, 1 a lone terminator.
  if (size <= 1) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, -1, text.data(), size, nullptr, nullptr);
  // Cuts off the converted terminator: size 4 leaves three characters.
  text.resize(static_cast<std::size_t>(size - 1));
  return text;
}

}  // namespace brisel::platform
