// TCP sockets on POSIX: non-blocking sockets, waits through poll().
#include "platform/tcp_socket.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "platform/fd_wait_posix.h"
#include "platform/socket_shared.h"

namespace brisel::platform {

namespace {

std::string error_text(int code) { return std::strerror(code); }

[[noreturn]] void fail(const char* what, int code) { throw SystemError(std::string(what) + ": " + error_text(code)); }

using posix::now_s;
using posix::wait_for;

int new_socket() {
  // Non-blocking, so that connect, send and recv return at once and the time limits lie with
  // wait_for; close-on-exec keeps the descriptor out of programs started later.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) fail("socket", errno);
  return fd;
}

}  // namespace

bool sockets::ready() { return true; }

std::string TcpSocket::connect(const std::string& host, int port, double timeout_s) {
  // Any earlier connection ends here, even when the new attempt then fails. handle_ is set as the
  // last step, so a returned reason leaves the object closed.
  close();
  std::optional<sockaddr_in> addr = sockets::ipv4_address(host, port);
  if (!addr) return sockets::not_ipv4_reason(host, port);
  int fd = new_socket();
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr);
  int code = rc == 0 ? 0 : errno;
  // This is the usual answer of a non-blocking connect: the handshake goes on in the background,
  // and the socket turns writable when it has ended, well or badly.
  if (code == EINPROGRESS) {
    // Until handle_ takes it, nothing else owns fd, so both the time-out and the exception path
    // close it before they return their text.
    try {
      if (!wait_for(fd, POLLOUT, timeout_s)) {
        ::close(fd);
        return "Zeitüberschreitung beim Verbindungsaufbau";
      }
    } catch (const SystemError& e) {
      ::close(fd);
      return e.what();
    }
    socklen_t len = sizeof code;
    // Writable does not yet mean connected. SO_ERROR holds the outcome and overwrites EINPROGRESS
    // in `code`: 0 for a connection, ECONNREFUSED for a refusal.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &len) != 0) code = errno;
  }
  if (code != 0) {
    ::close(fd);
    return error_text(code);
  }
  handle_ = fd;
  return {};
}

void TcpSocket::close() {
  if (handle_ != INVALID) ::close(static_cast<int>(handle_));
  // Makes a second close() harmless, as when the destructor follows an explicit call.
  handle_ = INVALID;
}

void TcpSocket::send_all(const std::uint8_t* data, std::size_t size, double timeout_s) {
  int fd = static_cast<int>(handle_);
  // One deadline covers the whole buffer; a peer that drains it slowly does not restart the limit
  // with each partial send.
  double deadline = now_s() + timeout_s;
  while (size > 0) {
    // With MSG_NOSIGNAL a connection closed by the peer shows as an EPIPE error instead of a
    // SIGPIPE, which would end the process by default.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      // The kernel may take a part only: if 5 of 12 bytes go out, the next turn sends the other 7.
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!wait_for(fd, POLLOUT, deadline - now_s())) throw SystemError("send: Zeitüberschreitung");
    } else if (errno != EINTR) {
      fail("send", errno);
    }
  }
}

ReadResult TcpSocket::receive(std::uint8_t* data, std::size_t size, double timeout_s) {
  int fd = static_cast<int>(handle_);
  // Negative means not yet set; the clock is first read when a recv has found nothing.
  double deadline = -1;
  for (;;) {
    ssize_t n = ::recv(fd, data, size, 0);
    if (n > 0) return {ReadResult::data, static_cast<std::size_t>(n)};
    if (n == 0) return {ReadResult::closed, 0};
    if (errno == EINTR) continue;
    // A reset counts as the peer closing, so callers handle both ends of a connection alike.
    if (errno == ECONNRESET) return {ReadResult::closed, 0};
    if (errno != EAGAIN && errno != EWOULDBLOCK) fail("recv", errno);
    if (deadline < 0) deadline = now_s() + timeout_s;
    double left = deadline - now_s();
    // With `timeout_s` 0 nothing is left after the first empty recv, so it returns without
    // polling.
    if (left <= 0 || !wait_for(fd, POLLIN, left)) return {ReadResult::timeout, 0};
  }
}

TcpListener::TcpListener(int port, const std::string& address) {
  sockaddr_in addr = sockets::loopback_address(address, port);
  int fd = new_socket();
  // SO_REUSEADDR lets a restarted listener bind a fixed port while old connections on it are still
  // in TIME_WAIT.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  socklen_t len = sizeof addr;
  // getsockname overwrites addr with the bound address, which is how port 0 becomes the number the
  // system chose.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Saved first because close() may change errno.
    int code = errno;
    ::close(fd);
    fail("listen", code);
  }
  handle_ = fd;
  port_ = ntohs(addr.sin_port);
}

// Needs no test for INVALID: a constructor that throws never leads to this destructor.
TcpListener::~TcpListener() { ::close(static_cast<int>(handle_)); }

TcpSocket TcpListener::accept(double timeout_s) {
  int fd = static_cast<int>(handle_);
  if (!wait_for(fd, POLLIN, timeout_s)) return TcpSocket();
  // On Linux an accepted socket does not take over the listener's non-blocking mode, so the flags
  // are given again.
  int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  // The pending connection can be gone between poll and accept; the caller then gets a closed
  // socket, as after a time-out.
  if (client < 0) return TcpSocket();
  int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return TcpSocket(client);
}

}  // namespace brisel::platform
