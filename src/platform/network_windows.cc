// Socket services on Windows; the interface list from GetAdaptersAddresses, the ARP table
// from `arp -a`.
#include "platform/network.h"

#include "platform/windows_api.h"
// The Windows headers depend on this order.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <cstddef>

#include "platform/byte_stream.h"
#include "platform/error_text_windows.h"

namespace brisel::platform {

bool port_free(int port) {
  if (port < 0 || port > 65535) return false;
  WSADATA data;
  // Winsock must be started before the first socket call in the process. Repeated calls only raise
  // its use count.
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  BOOL exclusive = TRUE;
  // Set before bind, where it takes effect. Without it the bind could succeed on a port that
  // another socket holds with SO_REUSEADDR, and the port would look free.
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  closesocket(s);
  return ok;
}

void set_listen_socket_options(std::intptr_t socket) {
  BOOL exclusive = TRUE;
  // Unlike on POSIX, SO_REUSEADDR would let a second socket bind to a port in use here, so
  // exclusive use is requested instead. The option must be set before the socket is bound.
  setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
}

// Port 0 in the zeroed address makes the system choose, and getsockname tells which port it was.
// Returns 0 when a step fails.
int free_loopback_port() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  closesocket(s);
  return port;
}

namespace {

std::string utf8(const wchar_t* text) {
  if (text == nullptr || text[0] == L'\0') return {};
  // With length -1 the size includes the terminator: "Büro" needs 5 bytes in UTF-8 and gives 6, so
  // the last one is cut off below. A size of 1 is an empty text, 0 a failure.
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

// `bits` (host byte order) in dotted-decimal form.
std::string dotted(unsigned long bits) {
  // The shift binds tighter than the mask: 0xC0A80105 gives 192.168.1.5.
  return std::to_string(bits >> 24 & 0xFF) + "." + std::to_string(bits >> 16 & 0xFF) + "." +
         std::to_string(bits >> 8 & 0xFF) + "." + std::to_string(bits & 0xFF);
}

std::string dotted_mask(unsigned prefix) {
  if (prefix > 32) return {};
  // Prefix 24 shifts by 8 and gives 0xFFFFFF00, or 255.255.255.0. Prefix 0 is handled apart,
  // because shifting a 32-bit value by 32 is undefined.
  return dotted(prefix == 0 ? 0UL : 0xFFFFFFFFUL << (32 - prefix) & 0xFFFFFFFFUL);
}

// The adapter list; it may grow between the size query and the call, hence the retries.
std::vector<unsigned char> adapter_list() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  for (int attempt = 0; attempt < 4; ++attempt) {
    // After an overflow `size` holds the length the system asked for, so the next attempt
    // allocates that much.
    buffer.assign(size, 0);
    ULONG rc =
        GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (rc == NO_ERROR) return buffer;
    // No addresses is not an error: the empty buffer makes the caller return an empty list.
    if (rc == ERROR_NO_DATA) return {};
    if (rc != ERROR_BUFFER_OVERFLOW)
      throw SystemError("GetAdaptersAddresses: " + windows::error_text(rc, "Windows-Fehler"));
  }
  throw SystemError("GetAdaptersAddresses: Liste ändert sich laufend");
}

}  // namespace

std::vector<InterfaceAddress> list_ipv4_interfaces() {
  // The adapter and address records link to each other inside this buffer, so it must live until
  // both loops are done.
  std::vector<unsigned char> buffer = adapter_list();
  std::vector<InterfaceAddress> found;
  if (buffer.empty()) return found;
  for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    std::string name = utf8(adapter->FriendlyName);
    for (IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
         unicast = unicast->Next) {
      const SOCKADDR* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(address);
      // dotted() expects host byte order, hence ntohl. Each address gets its own entry under the
      // adapter's name; an adapter without IPv4 addresses adds none.
      found.push_back({name, dotted(ntohl(in->sin_addr.s_addr)), dotted_mask(unicast->OnLinkPrefixLength)});
    }
  }
  return found;
}

std::optional<std::string> host_name() {
  wchar_t name[256] = {};
  // Counted in wide characters, terminator included; on success the call replaces it with the
  // length of the name.
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) return std::nullopt;
  std::string text = utf8(name);
  if (text.empty()) return std::nullopt;
  return text;
}

ArpTableCommand arp_table_command() { return {"arp", {"-a"}, ArpTableFormat::windows_arp}; }

}  // namespace brisel::platform
