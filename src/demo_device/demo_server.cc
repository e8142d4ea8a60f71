/*
 * Serves the demo register map on one port number over TCP and UDP. A TCP connection may speak
 * Modbus TCP, RTU or ASCII; its first complete frame decides which, and that framing then holds
 * until it closes, while UDP takes Modbus TCP only. One thread accepts connections, one handles
 * datagrams and each connection has its own, all asking the same map. These threads wait in short
 * steps so that they notice the stop flag. A process-wide service owns at most one server, starts
 * it on the port from the environment and reports its state.
 */
#include "demo_device/demo_server.h"

#include <iostream>

#include "modbus/modbus_framing.h"
#include "platform/byte_stream.h"
#include "platform/process.h"
#include "platform/tcp_socket.h"
#include "platform/udp_socket.h"
#include "request/brisel_error.h"
#include "sunspec/definitions.h"
#include "sunspec/tables.h"
#include "util/clock.h"

namespace brisel::demo_device {

namespace {

// Size of the RTU request frame with function `function` whose first `size` bytes are at
// `data`: 0 while too few bytes are there to tell, none for a function without a fixed layout.
std::optional<std::size_t> rtu_request_size(const std::uint8_t* data, std::size_t size) {
  // Needs at least two bytes, as the function code follows the unit id. The sizes include unit id
  // and CRC: a read is 1 + 1 + 4 + 2 = 8.
  switch (data[1]) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6: return 8;
    case 43: return 7;  // Read Device Identification: MEI type, read code, object id
    case 15:
    // The byte count is the seventh byte, so the size is unknown before it arrives. Writing two
    // registers gives 9 + 4 = 13.
    case 16: return size < 7 ? 0 : 9 + static_cast<std::size_t>(data[6]);
    default: return std::nullopt;
  }
}

}  // namespace

// Tries ASCII, then RTU, then Modbus TCP; a known framing rules out the others. For a frame, the
// size returned is the number of bytes the caller has to consume.
FrameScan scan_frame(const std::uint8_t* data, std::size_t size, Framing known) {
  if (size > 0 && (known == Framing::ascii || (known == Framing::unknown && data[0] == ':'))) {
    if (data[0] != ':') return {FrameScan::garbage};
    for (std::size_t i = 1; i < size && i < modbus::MAX_ASCII_FRAME_SIZE; ++i)
      if (data[i] == '\n') return {FrameScan::frame, i + 1, Framing::ascii};
    return {size >= modbus::MAX_ASCII_FRAME_SIZE ? FrameScan::garbage : FrameScan::need_more};
  }
  // RTU goes before Modbus TCP because its CRC is the stronger evidence. 01 03 00 00 00 02 plus
  // CRC would also pass as a TCP frame of length 2. Without a matching CRC an undecided stream
  // falls through to the header check.
  if (known != Framing::tcp && size >= 2) {
    auto rtu_size = rtu_request_size(data, size);
    if (rtu_size && *rtu_size > 0 && size >= *rtu_size) {
      std::uint16_t crc = modbus::crc16_modbus(data, *rtu_size - 2);
      // RTU sends the low byte of the CRC first.
      if (data[*rtu_size - 2] == (crc & 0xFF) && data[*rtu_size - 1] == (crc >> 8))
        return {FrameScan::frame, *rtu_size, Framing::rtu};
      if (known == Framing::rtu) return {FrameScan::garbage};
    } else if (known == Framing::rtu) {
      return rtu_size ? FrameScan{FrameScan::need_more} : FrameScan{FrameScan::garbage};
    }
  }
  if (size < modbus::MBAP_HEADER_SIZE) return {size > MAX_FRAME_SIZE ? FrameScan::garbage : FrameScan::need_more};
  std::size_t length = static_cast<std::size_t>(data[4] << 8 | data[5]);
  // The length counts the unit id and the PDU: at least a function code, at most 253 PDU bytes.
  bool header_ok = data[2] == 0 && data[3] == 0 && length >= 2 && length <= 254;
  if (!header_ok) {
    // An RTU frame that is still arriving may yet complete.
    if (known == Framing::unknown && size < MAX_FRAME_SIZE) {
      auto rtu_size = rtu_request_size(data, size);
      // For example, seven of the eight bytes of 01 03 9C 40 00 02 and CRC fail as a TCP header,
      // but the last byte can still make them a valid RTU frame.
      if (rtu_size && (*rtu_size == 0 || size < *rtu_size)) return {FrameScan::need_more};
    }
    return {FrameScan::garbage};
  }
  if (size < 6 + length) return {FrameScan::need_more};
  return {FrameScan::frame, 6 + length, Framing::tcp};
}

DemoServer::DemoServer(std::shared_ptr<DemoMap> map, int port, double idle_timeout_s)
    : map_(std::move(map)),
      listener_(std::make_unique<platform::TcpListener>(port)),
      udp_(std::make_unique<platform::UdpSocket>()),
      port_(listener_->port()),
      idle_timeout_s_(idle_timeout_s) {
  // `port_` is read back from the listener, so with port 0 UDP gets the number the system chose
  // for TCP. The threads start only after both sockets are bound; a failed bind throws before
  // there is a thread to join.
  udp_->bind_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
  udp_server_ = std::thread([this] { udp_loop(); });
}

DemoServer::~DemoServer() { stop(); }

void DemoServer::stop() {
  stopping_ = true;
  // The acceptor has to end first: afterwards no connection can be added, so the final reap gets
  // them all. A second call finds nothing left to join.
  if (acceptor_.joinable()) acceptor_.join();
  if (udp_server_.joinable()) udp_server_.join();
  reap(true);
}

void DemoServer::reap(bool all) {
  std::list<std::unique_ptr<Connection>> finished;
  {
    // Connections are only moved out under the lock and joined after it is released, since a join
    // may wait for a thread still at work.
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->done) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : finished)
    if (connection->thread.joinable()) connection->thread.join();
}

void DemoServer::accept_loop() {
  while (!stopping_) {
    platform::TcpSocket socket;
    try {
      // Returns after 0.2 s even without a client, so the stop flag is checked and finished
      // threads are reaped; the socket is then not open.
      socket = listener_->accept(0.2);
    } catch (const std::exception&) {
      continue;
    }
    reap(false);
    if (!socket.is_open()) continue;
    if (active_ >= MAX_CONNECTIONS) continue;  // closed as `socket` goes
    ++active_;
    auto connection = std::make_unique<Connection>();
    // The thread may keep this pointer because the object stays on the heap, wherever its owner
    // moves, until `reap` has joined the thread.
    Connection* raw = connection.get();
    std::lock_guard lock(mutex_);
    raw->thread = std::thread([this, raw, s = std::move(socket)]() mutable {
      try {
        serve(s);
      } catch (const std::exception&) {
        // A broken connection ends only itself.
      }
      s.close();
      // The slot is freed before `done` is set, so a new client need not wait for the join.
      --active_;
      raw->done = true;
    });
    connections_.push_back(std::move(connection));
  }
}

// One datagram, one Modbus TCP request; anything else is dropped without an answer.
void DemoServer::udp_loop() {
  std::uint8_t datagram[512];
  while (!stopping_) {
    try {
      platform::UdpPeer peer;
      auto got = udp_->receive_from(datagram, sizeof datagram, 0.2, peer);
      if (got.status != platform::ReadResult::data) continue;
      FrameScan scan = scan_frame(datagram, got.size, Framing::tcp);
      // The request must fill the datagram exactly; trailing bytes make it invalid.
      if (scan.kind != FrameScan::frame || scan.size != got.size) continue;
      auto header = modbus::parse_mbap_header(datagram);
      Bytes pdu(datagram + modbus::MBAP_HEADER_SIZE, datagram + scan.size);
      auto answer = map_->answer(header.unit_id, pdu);
      if (!answer) continue;
      Bytes reply = modbus::mbap_frame(header.transaction_id, header.unit_id, *answer);
      udp_->send_to(reply.data(), reply.size(), peer);
    } catch (const std::exception&) {
      // A broken datagram ends only itself.
    }
  }
}

namespace {

// The answer frame to the ASCII request `frame` (":" to LF); empty when the frame is not
// well-formed, its LRC is wrong (a device ignores it) or the unit does not answer.
Bytes ascii_reply(DemoMap& map, const std::uint8_t* frame, std::size_t size) {
  // The shortest frame is ":", six hex digits for unit, function and LRC, then CR LF: nine
  // characters.
  if (size < 9 || frame[size - 2] != '\r') return {};
  // Leaves out the colon, CR and LF. The last decoded byte is the LRC, computed over those before
  // it.
  std::optional<Bytes> body = modbus::hex_pairs(frame + 1, size - 3);
  if (!body || body->size() < 3 || modbus::lrc_modbus(body->data(), body->size() - 1) != body->back()) return {};
  Bytes pdu(body->begin() + 1, body->end() - 1);
  auto answer = map.answer((*body)[0], pdu);
  return answer ? modbus::ascii_frame((*body)[0], *answer) : Bytes{};
}

}  // namespace

void DemoServer::serve(platform::TcpSocket& socket) {
  constexpr double STEP_S = 0.2;  // how often a waiting connection looks at the stop flag
  Framing framing = Framing::unknown;
  std::vector<std::uint8_t> buffer;
  std::uint8_t chunk[512];
  double last_byte = monotonic_seconds();
  // Two timers: `last_byte` drops a frame that stopped halfway, `last_request` closes a connection
  // that has completed no request for the idle time.
  double last_request = last_byte;
  while (!stopping_) {
    auto got = socket.receive(chunk, sizeof chunk, STEP_S);
    double now = monotonic_seconds();
    if (got.status == platform::ReadResult::closed) return;
    if (got.status == platform::ReadResult::timeout) {
      if (!buffer.empty() && now - last_byte > PARTIAL_FRAME_TIMEOUT_S) buffer.clear();
      if (now - last_request > idle_timeout_s_) return;
      continue;
    }
    last_byte = now;
    buffer.insert(buffer.end(), chunk, chunk + got.size);
    // One receive may bring several requests or part of one, so whole frames are answered in order
    // and an incomplete rest waits for more bytes.
    while (!buffer.empty()) {
      FrameScan scan = scan_frame(buffer.data(), buffer.size(), framing);
      if (scan.kind == FrameScan::need_more) break;
      if (scan.kind == FrameScan::garbage) {
        // RTU and ASCII lines resynchronise after the bytes they cannot use; a TCP stream cannot.
        if (framing != Framing::rtu && framing != Framing::ascii) return;
        buffer.clear();
        break;
      }
      framing = scan.framing;
      last_request = now;
      Bytes reply;
      if (framing == Framing::tcp) {
        auto header = modbus::parse_mbap_header(buffer.data());
        Bytes pdu(buffer.begin() + modbus::MBAP_HEADER_SIZE, buffer.begin() + static_cast<std::ptrdiff_t>(scan.size));
        auto answer = map_->answer(header.unit_id, pdu);
        if (answer) reply = modbus::mbap_frame(header.transaction_id, header.unit_id, *answer);
      } else if (framing == Framing::ascii) {
        reply = ascii_reply(*map_, buffer.data(), scan.size);
      } else {
        int unit_id = buffer[0];
        // Drops the unit id in front and the two CRC bytes at the end.
        Bytes pdu(buffer.begin() + 1, buffer.begin() + static_cast<std::ptrdiff_t>(scan.size) - 2);
        auto answer = map_->answer(unit_id, pdu);
        if (answer) reply = modbus::rtu_frame(unit_id, *answer);
      }
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(scan.size));
      if (!reply.empty()) socket.send_all(reply.data(), reply.size(), 5.0);
    }
    if (buffer.size() > (framing == Framing::ascii ? modbus::MAX_ASCII_FRAME_SIZE : MAX_FRAME_SIZE)) buffer.clear();
  }
}

namespace {

// The SunSpec definitions beside the program; null when they cannot be loaded.
std::shared_ptr<const Json> sunspec_models() {
  // Static, so later starts of the device use the same library object.
  static sunspec::ModelLibrary library(platform::executable_dir() / sunspec::MODELS_FILE);
  try {
    return library.models();
  } catch (const std::exception& e) {
    std::cerr << "Demo-Gerät ohne SunSpec-Modelle: " << e.what() << std::endl;
    // The device still starts, but unit 2 then has only its marker and end marker.
    return nullptr;
  }
}

int demo_port(const EnvLookup& env) {
  auto text = env_non_empty(DEMO_PORT_ENV, env);
  // 0 stands for no fixed port and lets the system choose one.
  if (!text) return 0;
  int port = 0;
  for (char c : *text) {
    // Testing `port` before the next digit is added keeps the int from overflowing: 99999999 is
    // refused at its sixth digit. A five-digit value such as 70000, or a plain 0, is caught after
    // the loop.
    if (c < '0' || c > '9' || port > 65535)
      throw BriselError("DVMODBUS_DEMO_PORT muss eine Portnummer (1–65535) sein.");
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) throw BriselError("DVMODBUS_DEMO_PORT muss eine Portnummer (1–65535) sein.");
  return port;
}

}  // namespace

void DemoService::start() {
  std::lock_guard lock(mutex_);
  // Starting a running device changes nothing, even if the port setting has changed since.
  if (server_) return;
  int port = demo_port(env_);
  auto models = sunspec_models();
  auto map = std::make_shared<DemoMap>(monotonic_seconds, models.get());
  try {
    server_ = std::make_unique<DemoServer>(std::move(map), port);
  } catch (const std::exception&) {
    // Whatever made the constructor throw is reported as a port problem with status 503.
    std::string where = port ? "Port " + std::to_string(port) + " ist belegt" : "kein freier Port";
    throw BriselError("Demo-Gerät konnte nicht gestartet werden: " + where + ".", 503);
  }
}

void DemoService::stop() {
  std::lock_guard lock(mutex_);
  if (server_) server_->stop();
  server_.reset();
}

Json DemoService::status() {
  std::lock_guard lock(mutex_);
  // Stays null while the device is stopped; unit ids and transports are listed either way.
  Json connection = nullptr;
  if (server_) connection = Json{{"transport", "tcp"}, {"host", "127.0.0.1"}, {"port", server_->port()}};
  Json units = Json::array();
  for (int id : DemoMap::unit_ids()) units.push_back(id);
  // Every transport the device serves on its port, for the page to offer.
  Json transports = Json::array({"tcp", "rtu_tcp", "ascii_tcp", "udp"});
  return Json{{"ok", true},
              {"running", server_ != nullptr},
              {"connection", connection},
              {"unit_ids", units},
              {"transports", transports}};
}

DemoService& demo_service() {
  // Created on first use and shared by all callers in the process.
  static DemoService service;
  return service;
}

void start_if_requested(const EnvLookup& env) {
  // Only the exact value 1 starts the device. A failed start is printed and not passed on, so the
  // caller carries on without it.
  if (env_non_empty(DEMO_ENV, env).value_or("") != "1") return;
  try {
    demo_service().start();
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
  }
}

}  // namespace brisel::demo_device
