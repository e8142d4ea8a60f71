// UDP sockets with time limits: the client side of Modbus UDP (one peer, one datagram per
// request), and a socket on a loopback port that answers whoever sent (the demo device and
// the fake devices of the tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/byte_stream.h"

namespace brisel::platform {

// The sender of a datagram, to answer it: IPv4 address and port in host byte order.
struct UdpPeer {
  std::uint32_t address = 0;
  int port = 0;
};

// One UDP socket. Every wait is bounded by the caller's time limit. Not thread-safe.
class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Fixes the socket's peer to the IPv4 address text `host` at `port`: datagrams go there
  // and only its datagrams are received. Sends nothing. An empty text on success, else a
  // readable reason.
  std::string connect(const std::string& host, int port);
  // Binds to `address`:`port` (a 127.0.0.0/8 address; `port` 0 for any free one). Throws
  // SystemError, also for an address outside 127.0.0.0/8.
  void bind_loopback(int port = 0, const std::string& address = "127.0.0.1");
  void close();
  bool is_open() const { return handle_ != INVALID; }
  // The bound port, after bind_loopback.
  int port() const { return port_; }

  // One datagram to the connected peer. Throws SystemError.
  void send(const std::uint8_t* data, std::size_t size);
  // One datagram from the connected peer, cut to `size`, waiting at most `timeout_s`.
  // `closed` when the system reports the peer's port unreachable (an ICMP message to an
  // earlier datagram); the socket stays usable. Throws SystemError on other failures.
  ReadResult receive(std::uint8_t* data, std::size_t size, double timeout_s);

  // A bound socket: one datagram to `peer`, and one datagram from anyone with its sender.
  void send_to(const std::uint8_t* data, std::size_t size, const UdpPeer& peer);
  ReadResult receive_from(std::uint8_t* data, std::size_t size, double timeout_s, UdpPeer& from);

 private:
  static constexpr std::intptr_t INVALID = -1;
  std::intptr_t handle_ = INVALID;
  int port_ = 0;
};

}  // namespace brisel::platform
