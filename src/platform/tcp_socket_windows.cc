// TCP sockets on Windows: Winsock, non-blocking sockets, waits through WSAPoll().
// Winsock's headers before any other.
#include "platform/socket_shared.h"

#include "platform/tcp_socket.h"
#include "platform/winsock_windows.h"

#include <cmath>

namespace brisel::platform {

namespace {

using winsock::as_socket;
using winsock::error_text;
using winsock::fail;
using winsock::now_s;
using winsock::wait_for;

// Waits for a pending connect. select() rather than WSAPoll(): older WSAPoll never reports a
// refused connect. A failed connect shows in the exception set; SO_ERROR holds the reason.
bool wait_connect(SOCKET s, double timeout_s) {
  // A pending connect ends in one of these two sets: writable when it succeeded, failed when it
  // did not.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  // Rounded up, so a tiny positive limit still waits 1 µs rather than none. 2.5 s gives 2500000
  // µs, split below into 2 s and 500000 µs.
  long us = timeout_s <= 0 ? 0 : static_cast<long>(std::ceil(timeout_s * 1e6));
  timeval tv{us / 1000000, us % 1000000};
  // Winsock ignores the first argument, which on POSIX is the highest descriptor plus one.
  int n = select(0, nullptr, &writable, &failed, &tv);
  if (n == SOCKET_ERROR) fail("select", WSAGetLastError());
  // True says only that the attempt has ended; connect() reads SO_ERROR to learn how.
  return n > 0;
}

SOCKET new_socket() {
  // Has to come before the socket call, which fails while Winsock is not started.
  sockets::ready();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) fail("socket", WSAGetLastError());
  u_long non_blocking = 1;
  // The send and receive loops rely on this mode: a call that cannot proceed must return
  // WSAEWOULDBLOCK so that the time limit can apply.
  ioctlsocket(s, FIONBIO, &non_blocking);
  // Windows socket handles are inheritable by default. A child process holding a copy would keep
  // the connection or the port open after this process closes its own.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return s;
}

void no_delay(SOCKET s) {
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

}  // namespace

// Winsock needs one WSAStartup per process before the first socket.
bool sockets::ready() {
  // The initialiser of a function-local static runs once, even with several threads arriving
  // together; later calls just return the stored result.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

std::string TcpSocket::connect(const std::string& host, int port, double timeout_s) {
  // As the old handle goes first and handle_ is set last, each failure below leaves the object
  // closed.
  close();
  std::optional<sockaddr_in> addr = sockets::ipv4_address(host, port);
  if (!addr) return sockets::not_ipv4_reason(host, port);
  SOCKET s = new_socket();
  no_delay(s);
  int code = 0;
  if (::connect(s, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0) code = WSAGetLastError();
  // Winsock's counterpart to EINPROGRESS: the connect has started and is still running.
  if (code == WSAEWOULDBLOCK) {
    bool ready = false;
    // wait_connect throws when select fails. The socket is not in handle_ yet, so it is closed
    // here and the exception's text becomes the returned reason.
    try {
      ready = wait_connect(s, timeout_s);
    } catch (const SystemError& e) {
      closesocket(s);
      return e.what();
    }
    if (!ready) {
      closesocket(s);
      return "Zeitüberschreitung beim Verbindungsaufbau";
    }
    int len = sizeof code;
    // Replaces WSAEWOULDBLOCK in `code` with the outcome of the attempt, 0 when connected. Without
    // it a finished connect would be taken for a failure below.
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &len) != 0) code = WSAGetLastError();
  }
  if (code != 0) {
    closesocket(s);
    return error_text(code);
  }
  handle_ = static_cast<std::intptr_t>(s);
  return {};
}

void TcpSocket::close() {
  if (handle_ != INVALID) closesocket(as_socket(handle_));
  // A repeated close() then does nothing; Windows may already have given the old handle value to
  // another socket.
  handle_ = INVALID;
}

void TcpSocket::send_all(const std::uint8_t* data, std::size_t size, double timeout_s) {
  SOCKET s = as_socket(handle_);
  // The limit applies to the whole buffer, not to each partial send.
  double deadline = now_s() + timeout_s;
  while (size > 0) {
    int n = ::send(s, reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
    // A partial send moves the window on: after 100 of 260 bytes the next turn offers the
    // remaining 160.
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    // Read directly after the failed call, since a later Winsock call can replace the last error.
    int code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK) fail("send", code);
    if (!wait_for(s, POLLOUT, deadline - now_s())) throw SystemError("send: Zeitüberschreitung");
  }
}

ReadResult TcpSocket::receive(std::uint8_t* data, std::size_t size, double timeout_s) {
  SOCKET s = as_socket(handle_);
  // Stays negative until the first recv that finds nothing, which then starts the time limit.
  double deadline = -1;
  for (;;) {
    int n = ::recv(s, reinterpret_cast<char*>(data), static_cast<int>(size), 0);
    if (n > 0) return {ReadResult::data, static_cast<std::size_t>(n)};
    if (n == 0) return {ReadResult::closed, 0};
    int code = WSAGetLastError();
    // Reset by the peer or aborted on this side, the connection is over; both are reported like an
    // orderly close.
    if (code == WSAECONNRESET || code == WSAECONNABORTED) return {ReadResult::closed, 0};
    if (code != WSAEWOULDBLOCK) fail("recv", code);
    if (deadline < 0) deadline = now_s() + timeout_s;
    double left = deadline - now_s();
    // A limit of 0 ends here after a single recv, without a wait.
    if (left <= 0 || !wait_for(s, POLLIN, left)) return {ReadResult::timeout, 0};
  }
}

TcpListener::TcpListener(int port, const std::string& address) {
  sockets::ready();
  sockaddr_in addr = sockets::loopback_address(address, port);
  SOCKET s = new_socket();
  BOOL exclusive = TRUE;
  // Has to be set before bind. It stops another socket from binding the same port, even one that
  // uses SO_REUSEADDR, which on Windows could otherwise share it.
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  int len = sizeof addr;
  // After a successful bind, getsockname fills addr with the real port, needed when the caller
  // asked for port 0.
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 16) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // Kept before closesocket, which can change the last error.
    int code = WSAGetLastError();
    closesocket(s);
    fail("listen", code);
  }
  handle_ = static_cast<std::intptr_t>(s);
  port_ = ntohs(addr.sin_port);
}

// handle_ is valid here, as the constructor either sets it or throws, and after a throw no
// destructor runs.
TcpListener::~TcpListener() { closesocket(as_socket(handle_)); }

TcpSocket TcpListener::accept(double timeout_s) {
  SOCKET s = as_socket(handle_);
  if (!wait_for(s, POLLIN, timeout_s)) return TcpSocket();
  SOCKET client = ::accept(s, nullptr, nullptr);
  // A connection that vanished after the wait looks to the caller like a time-out: a closed
  // socket.
  if (client == INVALID_SOCKET) return TcpSocket();
  u_long non_blocking = 1;
  // Set on the accepted socket itself, since send_all and receive work only with non-blocking
  // calls.
  ioctlsocket(client, FIONBIO, &non_blocking);
  no_delay(client);
  return TcpSocket(static_cast<std::intptr_t>(client));
}

}  // namespace brisel::platform
