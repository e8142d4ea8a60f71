// TCP sockets with time limits: the client side of Modbus TCP, and a loopback listener for
// the demo device and the fake devices of the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/byte_stream.h"

namespace brisel::platform {

// One TCP connection. Every wait is bounded by the caller's time limit. Not thread-safe.
class TcpSocket {
 public:
  TcpSocket() = default;
  ~TcpSocket();
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // Connects to the IPv4 address text `host` at `port` within `timeout_s` seconds, with
  // Nagle's delay off. Returns an empty text on success, else a readable reason (refused,
  // timed out, unreachable, no IPv4 address).
  std::string connect(const std::string& host, int port, double timeout_s);
  void close();
  bool is_open() const { return handle_ != INVALID; }

  // Sends all `size` bytes within `timeout_s`. Throws SystemError on failure or time-out.
  void send_all(const std::uint8_t* data, std::size_t size, double timeout_s);
  // Reads at most `size` bytes, waiting at most `timeout_s` (0: take only what is there).
  // `closed` when the peer has closed its side. Throws SystemError on other failures.
  ReadResult receive(std::uint8_t* data, std::size_t size, double timeout_s);

 private:
  friend class TcpListener;
  static constexpr std::intptr_t INVALID = -1;
  explicit TcpSocket(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = INVALID;
};

// A listening socket on a loopback address (the demo device, tests).
class TcpListener {
 public:
  // Listens on `address`:`port` (a 127.0.0.0/8 address), `port` 0 for any free port.
  // Throws SystemError, also for an address outside 127.0.0.0/8.
  explicit TcpListener(int port = 0, const std::string& address = "127.0.0.1");
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  int port() const { return port_; }
  // Waits at most `timeout_s` for a connection; a closed socket when none came.
  TcpSocket accept(double timeout_s);

 private:
  std::intptr_t handle_ = TcpSocket::INVALID;
  int port_ = 0;
};

}  // namespace brisel::platform
