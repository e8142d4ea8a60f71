// UDP sockets on Windows: Winsock, non-blocking sockets, waits through WSAPoll().
// Winsock's headers before any other.
#include "platform/socket_shared.h"

#include "platform/udp_socket.h"
#include "platform/winsock_windows.h"

#include <cmath>

namespace brisel::platform {

namespace {

using winsock::as_socket;
using winsock::error_text;
using winsock::fail;
using winsock::now_s;
using winsock::wait_for;

SOCKET new_socket() {
  // Winsock must be running before the first socket of the process, whether that is TCP or UDP.
  sockets::ready();
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) fail("socket", WSAGetLastError());
  u_long non_blocking = 1;
  // Makes recvfrom and sendto return WSAEWOULDBLOCK instead of blocking, which the loops below
  // turn into bounded waits.
  ioctlsocket(s, FIONBIO, &non_blocking);
  // Keeps child processes from inheriting the handle and holding the port after this process has
  // closed it.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return s;
}

// Winsock reports an ICMP "port unreachable" to an earlier datagram as WSAECONNRESET on the
// next receive; WSAEMSGSIZE means the datagram was longer than the buffer and was cut.
ReadResult receive_datagram(SOCKET s, std::uint8_t* data, std::size_t size, double timeout_s, sockaddr_in* from) {
  // Unset while negative; the limit starts running at the first try that finds no datagram.
  double deadline = -1;
  for (;;) {
    // recvfrom writes the real address length back, so each turn starts from the full size.
    int len = sizeof(sockaddr_in);
    int n = ::recvfrom(s, reinterpret_cast<char*>(data), static_cast<int>(size), 0, reinterpret_cast<sockaddr*>(from),
                       from ? &len : nullptr);
    // An empty datagram gives 0 and is still data; UDP has no end of connection to report.
    if (n >= 0) return {ReadResult::data, static_cast<std::size_t>(n)};
    int code = WSAGetLastError();
    // Winsock treats a cut datagram as an error, though the buffer is full. With a 260-byte buffer
    // and a 300-byte datagram this reports 260 bytes, the same result as on POSIX.
    if (code == WSAEMSGSIZE) return {ReadResult::data, size};
    if (code == WSAECONNRESET) return {ReadResult::closed, 0};
    if (code != WSAEWOULDBLOCK) fail("recv", code);
    if (deadline < 0) deadline = now_s() + timeout_s;
    double left = deadline - now_s();
    // A limit of 0 ends here after one try.
    if (left <= 0 || !wait_for(s, POLLIN, left)) return {ReadResult::timeout, 0};
  }
}

void send_datagram(SOCKET s, const std::uint8_t* data, std::size_t size, const sockaddr_in* to) {
  for (;;) {
    // A null `to` with length 0 addresses the peer set by connect(); send_to passes an explicit
    // one.
    int n = ::sendto(s, reinterpret_cast<const char*>(data), static_cast<int>(size), 0,
                     reinterpret_cast<const sockaddr*>(to), to ? static_cast<int>(sizeof(sockaddr_in)) : 0);
    if (n != SOCKET_ERROR) return;
    int code = WSAGetLastError();
    // The reset belongs to an earlier datagram, so this one is tried again rather than given up.
    if (code == WSAECONNRESET) continue;
    if (code == WSAEWOULDBLOCK) {
      // Bounds each wait for buffer space, as the callers hand in no limit of their own.
      if (!wait_for(s, POLLOUT, 1.0)) throw SystemError("send: Zeitüberschreitung");
      continue;
    }
    fail("send", code);
  }
}

}  // namespace

UdpSocket::~UdpSocket() { close(); }

std::string UdpSocket::connect(const std::string& host, int port) {
  // Releases the former socket up front, so a failure below leaves the object closed instead of
  // tied to the old peer.
  close();
  std::optional<sockaddr_in> addr = sockets::ipv4_address(host, port);
  if (!addr) return sockets::not_ipv4_reason(host, port);
  SOCKET s = new_socket();
  // Sends nothing and does not block: it fixes the peer's address, and from then on the system
  // drops datagrams from other senders.
  if (::connect(s, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0) {
    // Fetched before closesocket, which can replace it.
    int code = WSAGetLastError();
    closesocket(s);
    return error_text(code);
  }
  handle_ = static_cast<std::intptr_t>(s);
  return {};
}

void UdpSocket::bind_loopback(int port, const std::string& address) {
  // The object is closed first, so it also ends up closed when the address is refused or the bind
  // fails.
  close();
  sockets::ready();
  sockaddr_in addr = sockets::loopback_address(address, port);
  SOCKET s = new_socket();
  BOOL exclusive = TRUE;
  // Set before bind so that no other socket can bind this port and take its datagrams.
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  int len = sizeof addr;
  // getsockname reads back the port the system gave, which differs from the request when that was
  // 0.
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int code = WSAGetLastError();
    closesocket(s);
    fail("bind", code);
  }
  handle_ = static_cast<std::intptr_t>(s);
  port_ = ntohs(addr.sin_port);
}

void UdpSocket::close() {
  if (handle_ != INVALID) closesocket(as_socket(handle_));
  handle_ = INVALID;
}

void UdpSocket::send(const std::uint8_t* data, std::size_t size) {
  // Relies on an earlier connect(), as the null address names no receiver.
  send_datagram(as_socket(handle_), data, size, nullptr);
}

ReadResult UdpSocket::receive(std::uint8_t* data, std::size_t size, double timeout_s) {
  return receive_datagram(as_socket(handle_), data, size, timeout_s, nullptr);
}

void UdpSocket::send_to(const std::uint8_t* data, std::size_t size, const UdpPeer& peer) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // Turns the host-order address of UdpPeer back into network order, the reverse of receive_from.
  // A reply to the sender therefore needs no conversion by the caller.
  to.sin_addr.s_addr = htonl(peer.address);
  to.sin_port = htons(static_cast<std::uint16_t>(peer.port));
  send_datagram(as_socket(handle_), data, size, &to);
}

ReadResult UdpSocket::receive_from(std::uint8_t* data, std::size_t size, double timeout_s, UdpPeer& from) {
  sockaddr_in addr{};
  ReadResult r = receive_datagram(as_socket(handle_), data, size, timeout_s, &addr);
  // Without a datagram addr is still all zero, so the caller's `from` is left alone.
  if (r.status == ReadResult::data) from = {ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port)};
  return r;
}

}  // namespace brisel::platform
