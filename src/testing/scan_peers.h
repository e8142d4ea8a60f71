// Hosts for network-scan tests: listeners on chosen 127.0.0.x addresses, all on one port,
// each behaving like a kind of host a scan meets on a real network.
//
//   LoopbackPeers peers({{1, PeerKind::silent}, {3, PeerKind::modbus_tcp}, {20, PeerKind::rtu_gateway}});
//   scan_network({{"cidr", "127.0.0.0/24"}, {"port", peers.port()}});
//
// The peer on 127.0.0.1 is required: it picks the port, and holding 127.0.0.1 keeps every
// other listener of the machine (they bind 127.0.0.1) off the scanned addresses. Each peer
// serves one connection at a time, as long as the client keeps it open.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace brisel::platform {
class TcpListener;
class TcpSocket;
}  // namespace brisel::platform

namespace brisel::testing {

enum class PeerKind {
  modbus_tcp,        // Modbus TCP: answers every read with zeros
  modbus_exception,  // Modbus TCP: answers every request with exception 2
  rtu_gateway,       // RTU frames over TCP: answers valid RTU reads, ignores everything else
  web_server,        // answers anything with an HTTP 400 and closes
  silent,            // accepts and reads, never answers
};

class LoopbackPeers {
 public:
  struct Peer {
    int last_octet;  // 127.0.0.{last_octet}
    PeerKind kind;
  };

  // Starts every peer at once. Throws when no common free port is found or no peer is on
  // 127.0.0.1.
  explicit LoopbackPeers(const std::vector<Peer>& peers);
  ~LoopbackPeers();
  LoopbackPeers(const LoopbackPeers&) = delete;
  LoopbackPeers& operator=(const LoopbackPeers&) = delete;

  int port() const { return port_; }
  // Connections the peer on 127.0.0.{last_octet} has accepted so far.
  int connections(int last_octet) const;

 private:
  struct Running;
  void serve(Running& peer);

  int port_ = 0;
  std::vector<std::unique_ptr<Running>> peers_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace brisel::testing
