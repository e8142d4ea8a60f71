// IPv4 address-to-name lookup on Windows: GetNameInfoW (the forward lookup is in resolver.cc).
#include "platform/resolver.h"

#include "platform/socket_shared.h"

namespace brisel::platform {

std::optional<std::string> reverse_lookup_ipv4(const std::string& address) {
  if (!sockets::ready()) return std::nullopt;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &in.sin_addr) != 1) return std::nullopt;
  wchar_t name[NI_MAXHOST] = {};
  // NI_NAMEREQD makes the call fail for an address without a name; otherwise it would hand back
  // the address digits as if they were one.
  if (GetNameInfoW(reinterpret_cast<const sockaddr*>(&in), sizeof in, name, NI_MAXHOST, nullptr, 0, NI_NAMEREQD) != 0 ||
      name[0] == L'\0')
    return std::nullopt;
  // The length -1 makes the size count the terminating null: "plc1" gives 5, and the resize below
  // leaves 4. An empty name gives 1, a failed conversion 0.
  int size = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, -1, text.data(), size, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(size - 1));
  return text;
}

}  // namespace brisel::platform
