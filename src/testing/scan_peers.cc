// Loopback hosts for network-scan tests; the Modbus answers are built with the client's own
// framing functions, which their tests pin to reference bytes.
#include "testing/scan_peers.h"

#include <stdexcept>
#include <string>

#include "modbus/modbus_framing.h"
#include "platform/byte_stream.h"
#include "platform/tcp_socket.h"

namespace brisel::testing {

using modbus::Bytes;

namespace {

constexpr double POLL_S = 0.02;

std::string address_of(int last_octet) { return "127.0.0." + std::to_string(last_octet); }

// The answer PDU to request PDU `pdu`: zeros for reads of registers or bits, an echo for
// single writes, exception 1 for anything else; exception 2 when `refuse`.
Bytes answer_pdu(const Bytes& pdu, bool refuse) {
  int function = pdu.empty() ? 0 : pdu[0];
  int count = pdu.size() >= 5 ? (pdu[3] << 8 | pdu[4]) : 0;
  if (refuse || function < 1 || function > 6 || count < 1 || count > 125)
    return {static_cast<std::uint8_t>(function | 0x80), static_cast<std::uint8_t>(refuse ? 2 : 1)};
  if (function >= 5) return pdu;
  std::size_t bytes = function <= 2 ? (count + 7) / 8 : 2 * count;
  Bytes out = {static_cast<std::uint8_t>(function), static_cast<std::uint8_t>(bytes)};
  out.resize(2 + bytes, 0);
  return out;
}

// Complete MBAP requests off the front of `buffer`, each answered.
Bytes answer_tcp(Bytes& buffer, bool refuse) {
  Bytes out;
  while (buffer.size() >= 7) {
    std::size_t size = 6 + (buffer[4] << 8 | buffer[5]);
    if (buffer.size() < size) break;
    Bytes pdu(buffer.begin() + 7, buffer.begin() + static_cast<long>(size));
    Bytes frame =
        modbus::mbap_frame(static_cast<std::uint16_t>(buffer[0] << 8 | buffer[1]), buffer[6], answer_pdu(pdu, refuse));
    out.insert(out.end(), frame.begin(), frame.end());
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(size));
  }
  return out;
}

// An 8-byte RTU request with a valid CRC is answered; any other bytes are dropped, as a
// transparent serial gateway passes them to a bus where no device takes them.
Bytes answer_rtu(Bytes& buffer) {
  if (buffer.size() < 8) return {};
  std::uint16_t crc = modbus::crc16_modbus(buffer.data(), 6);
  bool valid = buffer[6] == (crc & 0xFF) && buffer[7] == (crc >> 8);
  Bytes request(buffer.begin(), buffer.begin() + 8);
  buffer.clear();
  if (!valid) return {};
  return modbus::rtu_frame(request[0], answer_pdu(Bytes(request.begin() + 1, request.begin() + 6), false));
}

const char HTTP_ANSWER[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

}  // namespace

struct LoopbackPeers::Running {
  Peer peer;
  std::unique_ptr<platform::TcpListener> listener;
  std::atomic<int> connections{0};
};

LoopbackPeers::LoopbackPeers(const std::vector<Peer>& peers) {
  const Peer* first = nullptr;
  for (const Peer& p : peers)
    if (p.last_octet == 1) first = &p;
  if (!first) throw std::invalid_argument("LoopbackPeers needs a peer on 127.0.0.1");
  for (int attempt = 0; attempt < 20 && peers_.empty(); ++attempt) {
    auto lead = std::make_unique<Running>();
    lead->peer = *first;
    lead->listener = std::make_unique<platform::TcpListener>(0, address_of(1));
    port_ = lead->listener->port();
    peers_.push_back(std::move(lead));
    try {
      for (const Peer& p : peers) {
        if (&p == first) continue;
        auto running = std::make_unique<Running>();
        running->peer = p;
        running->listener = std::make_unique<platform::TcpListener>(port_, address_of(p.last_octet));
        peers_.push_back(std::move(running));
      }
    } catch (const platform::SystemError&) {
      peers_.clear();  // the port is taken on one of the addresses: try another
    }
  }
  if (peers_.empty()) throw std::runtime_error("LoopbackPeers: no common free port");
  for (auto& running : peers_) threads_.emplace_back([this, r = running.get()] { serve(*r); });
}

LoopbackPeers::~LoopbackPeers() {
  stop_ = true;
  for (std::thread& t : threads_) t.join();
}

int LoopbackPeers::connections(int last_octet) const {
  for (const auto& running : peers_)
    if (running->peer.last_octet == last_octet) return running->connections;
  return 0;
}

void LoopbackPeers::serve(Running& running) {
  while (!stop_) {
    platform::TcpSocket socket = running.listener->accept(POLL_S);
    if (!socket.is_open()) continue;
    ++running.connections;
    Bytes buffer;
    std::uint8_t chunk[512];
    try {
      while (!stop_) {
        platform::ReadResult r = socket.receive(chunk, sizeof chunk, POLL_S);
        if (r.status == platform::ReadResult::closed) break;
        if (r.status != platform::ReadResult::data) continue;
        buffer.insert(buffer.end(), chunk, chunk + r.size);
        PeerKind kind = running.peer.kind;
        if (kind == PeerKind::web_server) {
          socket.send_all(reinterpret_cast<const std::uint8_t*>(HTTP_ANSWER), sizeof HTTP_ANSWER - 1, 1.0);
          break;
        }
        Bytes out = kind == PeerKind::silent        ? Bytes()
                    : kind == PeerKind::rtu_gateway ? answer_rtu(buffer)
                                                    : answer_tcp(buffer, kind == PeerKind::modbus_exception);
        if (kind == PeerKind::silent) buffer.clear();
        if (!out.empty()) socket.send_all(out.data(), out.size(), 1.0);
      }
    } catch (const platform::SystemError&) {
      // The client went away while we answered.
    }
  }
}

}  // namespace brisel::testing
