// UDP sockets on POSIX: non-blocking sockets, waits through poll().
#include "platform/udp_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "platform/fd_wait_posix.h"
#include "platform/socket_shared.h"

namespace brisel::platform {

namespace {

[[noreturn]] void fail(const char* what, int code) {
  throw SystemError(std::string(what) + ": " + std::strerror(code));
}

using posix::now_s;
using posix::wait_for;

int new_socket() {
  // Non-blocking, so the loops below try first and wait only when the system has nothing to give
  // or no room.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) fail("socket", errno);
  return fd;
}

// One datagram into `data`, waiting at most `timeout_s`; `from` gets the sender when given.
ReadResult receive_datagram(int fd, std::uint8_t* data, std::size_t size, double timeout_s, sockaddr_in* from) {
  // Negative until the first try finds nothing; a datagram already queued is returned without
  // reading the clock.
  double deadline = -1;
  for (;;) {
    // Set anew each turn, because recvfrom overwrites it with the length of the sender's address.
    socklen_t len = sizeof(sockaddr_in);
    ssize_t n = ::recvfrom(fd, data, size, 0, reinterpret_cast<sockaddr*>(from), from ? &len : nullptr);
    // Zero bytes is a valid empty datagram here, not the end of a connection as in TCP, so it
    // counts as data.
    if (n >= 0) return {ReadResult::data, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    // On a connected socket this is the ICMP answer to an earlier datagram. Reporting it clears
    // the error, so the next call works again.
    if (errno == ECONNREFUSED) return {ReadResult::closed, 0};
    if (errno != EAGAIN && errno != EWOULDBLOCK) fail("recv", errno);
    if (deadline < 0) deadline = now_s() + timeout_s;
    double left = deadline - now_s();
    // With `timeout_s` 0 the queue is tried once and no wait follows.
    if (left <= 0 || !wait_for(fd, POLLIN, left)) return {ReadResult::timeout, 0};
  }
}

void send_datagram(int fd, const std::uint8_t* data, std::size_t size, const sockaddr_in* to) {
  for (;;) {
    // Without `to` the address is null with length 0, which sends to the peer fixed by connect().
    // A datagram goes out whole or not at all, so there is no partial send to continue.
    ssize_t n =
        ::sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to), to ? sizeof(sockaddr_in) : 0);
    if (n >= 0) return;
    // A refusal of an earlier datagram may surface here; this one is still to be sent.
    if (errno == EINTR || errno == ECONNREFUSED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The senders take no time limit, so each wait for buffer space is bounded by this fixed
      // second.
      if (!wait_for(fd, POLLOUT, 1.0)) throw SystemError("send: Zeitüberschreitung");
      continue;
    }
    fail("send", errno);
  }
}

}  // namespace

UdpSocket::~UdpSocket() { close(); }

std::string UdpSocket::connect(const std::string& host, int port) {
  // Drops an earlier peer or binding first; if the steps below fail, the socket stays closed.
  close();
  std::optional<sockaddr_in> addr = sockets::ipv4_address(host, port);
  if (!addr) return sockets::not_ipv4_reason(host, port);
  int fd = new_socket();
  // For UDP this only records the peer and picks a route, so it finishes at once and needs no wait
  // as TCP does. An error here means a local reason, such as no route, and says nothing about
  // whether the peer is there.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0) {
    int code = errno;
    ::close(fd);
    return std::strerror(code);
  }
  handle_ = fd;
  return {};
}

void UdpSocket::bind_loopback(int port, const std::string& address) {
  // Comes before the address check, so a refused address also leaves the socket closed.
  close();
  sockaddr_in addr = sockets::loopback_address(address, port);
  int fd = new_socket();
  socklen_t len = sizeof addr;
  // A bound UDP socket receives without listen. getsockname then puts the chosen port into addr,
  // which matters for port 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved because close() may change errno before fail() reads it.
    int code = errno;
    ::close(fd);
    fail("bind", code);
  }
  handle_ = fd;
  port_ = ntohs(addr.sin_port);
}

void UdpSocket::close() {
  if (handle_ != INVALID) ::close(static_cast<int>(handle_));
  handle_ = INVALID;
}

void UdpSocket::send(const std::uint8_t* data, std::size_t size) {
  // The null address stands for the connected peer, so this needs a successful connect() before
  // it.
  send_datagram(static_cast<int>(handle_), data, size, nullptr);
}

ReadResult UdpSocket::receive(std::uint8_t* data, std::size_t size, double timeout_s) {
  return receive_datagram(static_cast<int>(handle_), data, size, timeout_s, nullptr);
}

void UdpSocket::send_to(const std::uint8_t* data, std::size_t size, const UdpPeer& peer) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(peer.address);
  to.sin_port = htons(static_cast<std::uint16_t>(peer.port));
  send_datagram(static_cast<int>(handle_), data, size, &to);
}

ReadResult UdpSocket::receive_from(std::uint8_t* data, std::size_t size, double timeout_s, UdpPeer& from) {
  sockaddr_in addr{};
  ReadResult r = receive_datagram(static_cast<int>(handle_), data, size, timeout_s, &addr);
  // `from` changes only with a datagram; after a time-out or a refusal it still holds what the
  // caller put in.
  if (r.status == ReadResult::data) from = {ntohl(addr.sin_addr.s_addr), ntohs(addr.sin_port)};
  return r;
}

}  // namespace brisel::platform
