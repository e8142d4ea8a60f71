// The fake Modbus device: one thread accepts connections (or reads the pseudo-terminal),
// one thread per connection answers its requests in order.
#include "testing/fake_modbus.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>

#include "platform/serial_io.h"
#include "platform/tcp_socket.h"
#include "platform/udp_socket.h"
#include "util/clock.h"

namespace brisel::testing {

namespace {

// The fake frames its answers and checks request CRCs with an encoder of its own, written
// apart from the client's framing, so that a fault there is not mirrored here.
using Bytes = std::vector<std::uint8_t>;
// Plays a Modbus device for tests: it answers requests from register and coil tables in memory and
// can delay, spoil or withhold the answers. The constructor starts one server thread for the
// chosen transport; over TCP that thread gives each accepted connection a handler thread. Received
// bytes go to handle_buffer, which cuts out frames, logs the request, asks the test's rule, builds
// the answer through answer_pdu and sends it by the transport's callback. Tables, rule, modes,
// connections and log are shared with the test's threads under mutex_, which is not held while a
// rule runs or an answer is delayed.
constexpr double POLL_S = 0.02;        // how often waiting threads look at the stop flag
constexpr int VENDOR_FUNCTION = 0x41;  // echoed: an answer whose length no table gives

// Bytes beyond the end read as 0, so a request cut short still parses without reading past the
// buffer. The bytes 0x9C 0x40 give 40000.
int get16(const Bytes& b, std::size_t at) { return at + 1 < b.size() ? (b[at] << 8) | b[at + 1] : 0; }

void put16(Bytes& out, int value) {
  out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// CRC-16/MODBUS (reflected polynomial 0xA001, start 0xFFFF) by table, one byte per step.
constexpr std::array<std::uint16_t, 256> CRC_TABLE = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned n = 0; n < 256; ++n) {
    unsigned value = n;
    // The bit shifted out decides whether the polynomial is mixed in. For n = 1 the eight steps
    // run 0xA001, 0xF001, 0xD801, 0xCC01, 0xC601, 0xC301, 0xC181, 0xC0C1, and the last is the
    // table entry.
    for (int bit = 0; bit < 8; ++bit) value = (value >> 1) ^ ((value & 1u) ? 0xA001u : 0u);
    table[n] = static_cast<std::uint16_t>(value);
  }
  return table;
}();

unsigned crc16(const std::uint8_t* data, std::size_t size) {
  unsigned crc = 0xFFFF;
  for (std::size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ CRC_TABLE[(crc ^ data[i]) & 0xFFu];
  return crc;
}

// Modbus TCP: transaction id, protocol id 0, length of unit id and PDU, unit id, PDU.
Bytes tcp_frame(int transaction_id, int unit_id, const Bytes& pdu) {
  Bytes frame;
  put16(frame, transaction_id);
  put16(frame, 0);
  // The length field also counts the unit id: a PDU of 5 bytes gives length 6 and a frame of 12
  // bytes.
  put16(frame, static_cast<int>(pdu.size()) + 1);
  frame.push_back(static_cast<std::uint8_t>(unit_id));
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

// RTU: address, PDU, CRC low byte first.
Bytes rtu_frame(int unit_id, const Bytes& pdu) {
  Bytes frame = {static_cast<std::uint8_t>(unit_id)};
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  // Must be taken before the CRC bytes are appended, because it covers exactly the address and the
  // PDU.
  unsigned crc = crc16(frame.data(), frame.size());
  frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(crc >> 8));
  return frame;
}

// ASCII: ':', the bytes of unit id, PDU and LRC (the negated byte sum) as upper-case hex,
// CR LF.
Bytes ascii_frame(int unit_id, const Bytes& pdu) {
  Bytes body = {static_cast<std::uint8_t>(unit_id)};
  body.insert(body.end(), pdu.begin(), pdu.end());
  unsigned sum = 0;
  for (std::uint8_t b : body) sum += b;
  // The LRC brings the byte sum to 0 modulo 256: a sum of 0x113 gives 0xED. The outer mask is for
  // a sum whose low byte is 0, where 0x100 has to become 0.
  body.push_back(static_cast<std::uint8_t>((0x100 - (sum & 0xFF)) & 0xFF));
  Bytes frame = {':'};
  const char* digits = "0123456789ABCDEF";
  for (std::uint8_t b : body) {
    frame.push_back(static_cast<std::uint8_t>(digits[b / 16]));
    frame.push_back(static_cast<std::uint8_t>(digits[b % 16]));
  }
  frame.push_back('\r');
  frame.push_back('\n');
  return frame;
}

// The bytes of an ASCII request frame from ':' to LF (unit id, PDU; LRC checked and
// removed); none when it is no well-formed frame or its LRC is wrong.
std::optional<Bytes> ascii_body(const Bytes& frame) {
  std::size_t n = frame.size();
  // Nine characters are the minimum: ':', three bytes as six digits (unit id, function, LRC), CR
  // and LF. The body returned therefore has at least two bytes, which handle_buffer relies on when
  // it takes the unit id. The final LF is not tested here because the caller cuts the frame at it.
  if (n < 9 || frame[0] != ':' || frame[n - 2] != '\r' || (n - 3) % 2 != 0) return std::nullopt;
  auto nibble = [](std::uint8_t c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
  };
  Bytes body;
  unsigned sum = 0;
  // Stops before CR LF: with n = 9 the pairs start at 1, 3 and 5.
  for (std::size_t i = 1; i + 2 < n; i += 2) {
    int high = nibble(frame[i]);
    int low = nibble(frame[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    body.push_back(static_cast<std::uint8_t>(high * 16 + low));
    sum += body.back();
  }
  if ((sum & 0xFF) != 0) return std::nullopt;  // with the LRC added, the sum is 0
  body.pop_back();
  return body;
}

// What FC15, FC22 and FC23 write (FC23: the read part as address and count).
void parse_more(FakeRequest& r, const Bytes& pdu) {
  // Coils are packed lowest bit first from PDU byte 6, so coil 9 is bit 1 of byte 7. The loop also
  // ends with the data, leaving fewer values than `count`; answer_more refuses such a request with
  // exception 3.
  if (r.function == 15)
    for (int i = 0; i < r.count && 6u + static_cast<unsigned>(i) / 8 < pdu.size(); ++i)
      r.values.push_back(static_cast<std::uint16_t>((pdu[6 + i / 8] >> (i % 8)) & 1));
  // values[0] is the AND mask and values[1] the OR mask. Both are always present, so answer_more
  // can index them without a size check.
  if (r.function == 22)
    r.values = {static_cast<std::uint16_t>(get16(pdu, 3)), static_cast<std::uint16_t>(get16(pdu, 5))};
  // The write data starts at PDU byte 10, behind the read address and count, the write address and
  // count, and the byte count.
  if (r.function == 23)
    for (std::size_t i = 10; i + 1 < pdu.size(); i += 2) r.values.push_back(static_cast<std::uint16_t>(get16(pdu, i)));
}

// Length of the RTU requests of FC07, FC08, FC11, FC12, FC17, FC22 and FC23; 0 while
// incomplete, none for other functions.
std::optional<std::size_t> rtu_more_request_size(const Bytes& b) {
  // Gives the full size once that many bytes have arrived and 0 until then, which the caller takes
  // as "wait for more".
  auto have = [&](std::size_t n) { return b.size() >= n ? n : 0; };
  switch (b[1]) {
    case 7:
    case 11:
    case 12:
    case 17: return have(4);
    case 8: return have(8);
    case 22: return have(10);
    // Byte 10 of the frame is the byte count of the write data. Eleven bytes come before the data
    // and two CRC bytes after it, so writing 2 registers takes 13 + 4 = 17 bytes.
    case 23: return b.size() >= 11 ? have(13u + b[10]) : 0;
    default: return std::nullopt;
  }
}

FakeRequest parse_request(int unit_id, const Bytes& pdu) {
  FakeRequest r;
  r.unit_id = unit_id;
  // An empty PDU becomes function 0, which no table serves, so it ends in exception 1 unless a
  // rule decides otherwise.
  r.function = pdu.empty() ? 0 : pdu[0];
  r.address = get16(pdu, 1);
  r.at = monotonic_seconds();
  r.pdu = pdu;
  if (r.function == 5) {
    r.count = 1;
    // Only 0xFF00 switches a coil on; every other value is taken as off.
    r.values = {static_cast<std::uint16_t>(get16(pdu, 3) == 0xFF00 ? 1 : 0)};
  } else if (r.function == 6) {
    r.count = 1;
    r.values = {static_cast<std::uint16_t>(get16(pdu, 3))};
  } else {
    // For functions without a count this is just whatever stands at these bytes, for FC22 the AND
    // mask. Only the functions that define a count may rely on it.
    r.count = get16(pdu, 3);
    if (r.function == 16)
      for (std::size_t i = 6; i + 1 < pdu.size(); i += 2) r.values.push_back(static_cast<std::uint16_t>(get16(pdu, i)));
  }
  parse_more(r, pdu);
  return r;
}

// Length of the RTU request at the front of `b`; 0 while incomplete. Unknown functions
// take what is there.
std::size_t rtu_request_size(const Bytes& b) {
  if (b.size() < 2) return 0;
  int function = b[1];
  // These six functions share one layout: address, function, two 16-bit fields and the CRC, 8
  // bytes in all.
  if (function >= 1 && function <= 6) return b.size() >= 8 ? 8 : 0;
  // Seven bytes up to and including the byte count, the data, and two CRC bytes: an FC16 request
  // for 2 registers is 9 + 4 = 13 bytes long.
  if (function == 15 || function == 16) return b.size() >= 7 && b.size() >= 9u + b[6] ? 9u + b[6] : 0;
  // Tests whether the optional holds a value, not whether that value is non-zero: a held 0 means a
  // known function that is still incomplete and must be returned as such.
  if (auto size = rtu_more_request_size(b)) return *size;
  return b.size();
}

template <typename T>
bool all_present(const std::map<int, T>& table, int address, int count) {
  for (int a = address; a < address + count; ++a)
    if (!table.count(a)) return false;
  return true;
}

Bytes read_bits(const std::map<int, bool>& table, const FakeRequest& r) {
  // Rounds up to whole bytes: 10 bits need 2 bytes, and bit 9 lands in the second data byte as
  // 0x02. The callers' limit of 2000 bits keeps the byte count at 250 or less, so it fits its
  // byte.
  Bytes pdu = {static_cast<std::uint8_t>(r.function), static_cast<std::uint8_t>((r.count + 7) / 8)};
  pdu.resize(2 + pdu[1], 0);
  for (int i = 0; i < r.count; ++i)
    if (table.at(r.address + i)) pdu[2 + i / 8] |= static_cast<std::uint8_t>(1 << (i % 8));
  return pdu;
}

Bytes read_registers(const std::map<int, std::uint16_t>& table, const FakeRequest& r) {
  Bytes pdu = {static_cast<std::uint8_t>(r.function), static_cast<std::uint8_t>(2 * r.count)};
  // at() throws for a missing address, so all_present must have passed before this is called.
  for (int i = 0; i < r.count; ++i) put16(pdu, table.at(r.address + i));
  return pdu;
}

Bytes exception(int function, int code) {
  // The set top bit marks an exception: function 3 is answered as 0x83 followed by the code.
  return {static_cast<std::uint8_t>(function | 0x80), static_cast<std::uint8_t>(code)};
}

}  // namespace

// State shared between a handler thread and the test's threads. `drop` asks the handler to end,
// and `closed` is its reply once the socket is shut; both are atomic because they are read and
// written without mutex_.
struct FakeModbusDevice::Connection {
  platform::TcpSocket socket;
  std::atomic<bool> drop{false};
  std::atomic<bool> closed{false};
};

FakeModbusDevice::FakeModbusDevice(Transport transport) : transport_(transport) {
  if (transport_ == Transport::rtu_serial || transport_ == Transport::ascii_serial) {
    pty_ = std::make_unique<platform::PseudoTerminal>();
    serial_path_ = pty_->slave_path();
    // In each branch the thread starts last, when the endpoint and the path or port that a test
    // needs are already set.
    server_ = std::thread([this] { serve_serial(); });
  } else if (transport_ == Transport::udp) {
    udp_ = std::make_unique<platform::UdpSocket>();
    udp_->bind_loopback(0);
    port_ = udp_->port();
    server_ = std::thread([this] { serve_udp(); });
  } else {
    listener_ = std::make_unique<platform::TcpListener>(0);
    port_ = listener_->port();
    server_ = std::thread([this] { serve_network(); });
  }
}

FakeModbusDevice::~FakeModbusDevice() {
  stop_ = true;
  // The server thread must be joined first, since it is the one that adds to handlers_; after that
  // the vector no longer changes and can be walked without the lock. A rule that is still running
  // holds up the joins.
  server_.join();
  for (std::thread& t : handlers_) t.join();
}

void FakeModbusDevice::set_holding(int unit_id, int address, const std::vector<std::uint16_t>& values) {
  std::lock_guard lock(mutex_);
  // Creates the unit and the addresses as needed, and only addresses set this way exist for later
  // requests. Values {7, 8} at address 100 fill 100 and 101. The lock spans the loop, so a request
  // sees all of the new values or none.
  for (std::size_t i = 0; i < values.size(); ++i) units_[unit_id].holding[address + static_cast<int>(i)] = values[i];
}

void FakeModbusDevice::set_input(int unit_id, int address, const std::vector<std::uint16_t>& values) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < values.size(); ++i) units_[unit_id].input[address + static_cast<int>(i)] = values[i];
}

void FakeModbusDevice::set_coils(int unit_id, int address, const std::vector<bool>& values) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < values.size(); ++i) units_[unit_id].coils[address + static_cast<int>(i)] = values[i];
}

void FakeModbusDevice::set_discrete(int unit_id, int address, const std::vector<bool>& values) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < values.size(); ++i) units_[unit_id].discrete[address + static_cast<int>(i)] = values[i];
}

void FakeModbusDevice::add_unit(int unit_id) {
  std::lock_guard lock(mutex_);
  // Indexing is enough to create the unit with empty tables; an existing unit keeps its values.
  // Reads of such a unit get exception 2 instead of silence.
  units_[unit_id];
}

std::optional<std::uint16_t> FakeModbusDevice::holding(int unit_id, int address) const {
  std::lock_guard lock(mutex_);
  auto unit = units_.find(unit_id);
  // An unknown unit and an address never set both give none. The lookup avoids operator[], which
  // would create the unit and so make the device answer for it.
  if (unit == units_.end() || !unit->second.holding.count(address)) return std::nullopt;
  return unit->second.holding.at(address);
}

std::optional<bool> FakeModbusDevice::coil(int unit_id, int address) const {
  std::lock_guard lock(mutex_);
  auto unit = units_.find(unit_id);
  if (unit == units_.end() || !unit->second.coils.count(address)) return std::nullopt;
  return unit->second.coils.at(address);
}

void FakeModbusDevice::set_rule(FakeRule rule) {
  std::lock_guard lock(mutex_);
  // handle_buffer copies the rule for each request, so one already being handled keeps the rule it
  // started with.
  rule_ = std::move(rule);
}

void FakeModbusDevice::set_modes(FakeModes modes) {
  std::lock_guard lock(mutex_);
  modes_ = std::move(modes);
}

bool FakeModbusDevice::slot_taken() const {
  // Takes the lock itself, so a caller must not hold mutex_, which is not recursive. Finished
  // connections stay in the list and are told apart by `closed`.
  std::lock_guard lock(mutex_);
  return modes_.single_client && std::any_of(connections_.begin(), connections_.end(),
                                             [](const std::shared_ptr<Connection>& c) { return !c->closed; });
}

void FakeModbusDevice::set_refuse_connects(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_ = refuse;
  // The listener is swapped here, so the next connect sees the change at once.
  if (refuse && listener_) listener_.reset();
  // Listens again on the same port, so clients keep their address. Pseudo-terminal and UDP devices
  // have no listener, and none may be created for them.
  if (!refuse && !listener_ && !pty_ && !udp_) listener_ = std::make_unique<platform::TcpListener>(port_);
}

void FakeModbusDevice::drop_connections() {
  std::vector<std::shared_ptr<Connection>> dropped;
  {
    // Copies the list and lets go of the lock before waiting: a handler may need mutex_ to finish
    // its current answer, and waiting with it held would block both sides.
    std::lock_guard lock(mutex_);
    dropped = connections_;
  }
  for (auto& c : dropped) c->drop = true;
  // Each handler sees its flag within POLL_S, unless it waits in a rule; wait for all of
  // them, however busy the machine.
  double give_up = monotonic_seconds() + 30;
  for (auto& c : dropped)
    while (!c->closed) {
      if (monotonic_seconds() > give_up) throw std::runtime_error("fake device: a connection did not close");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::vector<FakeRequest> FakeModbusDevice::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeModbusDevice::clear_requests() {
  std::lock_guard lock(mutex_);
  // Also restarts the counts that FC08 and FC11 report, because they are taken from the size of
  // this log.
  requests_.clear();
}

void FakeModbusDevice::serve_network() {
  while (!stop_) {
    platform::TcpSocket socket;
    {
      std::unique_lock lock(mutex_);
      if (!listener_) {
        // Unlocked before the pause, so that set_refuse_connects can get in and put a listener
        // back.
        lock.unlock();
        sleep_for(POLL_S);
        continue;
      }
      // Accept only what is already queued while holding the lock; wait outside it.
      socket = listener_->accept(0);
    }
    if (!socket.is_open()) {
      sleep_for(0.005);
      continue;
    }
    // Counts every accepted connection, including one that is closed just below because the single
    // slot is taken.
    ++connects_;
    if (slot_taken()) {
      socket.close();
      continue;
    }
    auto connection = std::make_shared<Connection>();
    connection->socket = std::move(socket);
    std::lock_guard lock(mutex_);
    connections_.push_back(connection);
    // The handler shares ownership of the connection, so the object outlives both the list and a
    // drop_connections call still looking at it.
    handlers_.emplace_back([this, connection] { serve_connection(connection); });
  }
}

void FakeModbusDevice::serve_connection(std::shared_ptr<Connection> connection) {
  Bytes buffer;
  std::uint8_t chunk[512];
  auto send = [&](const Bytes& frame) { connection->socket.send_all(frame.data(), frame.size(), 1.0); };
  try {
    while (!stop_ && !connection->drop) {
      // The short time limit is what brings the loop back to its stop and drop flags while the
      // client is quiet.
      platform::ReadResult r = connection->socket.receive(chunk, sizeof chunk, POLL_S);
      if (r.status == platform::ReadResult::closed) break;
      if (r.status == platform::ReadResult::timeout) continue;
      buffer.insert(buffer.end(), chunk, chunk + r.size);
      if (!handle_buffer(buffer, send, true)) break;
    }
  } catch (const platform::SystemError&) {
    // The client went away while we answered: the connection ends like any other.
  }
  connection->socket.close();
  // Set only after the socket is closed, so when drop_connections returns, the sockets really are
  // shut.
  connection->closed = true;
}

void FakeModbusDevice::serve_serial() {
  Bytes buffer;
  std::uint8_t chunk[512];
  auto send = [&](const Bytes& frame) { pty_->write_all(frame.data(), frame.size()); };
  while (!stop_) {
    try {
      platform::ReadResult r = pty_->read(chunk, sizeof chunk, POLL_S);
      if (r.status != platform::ReadResult::data) continue;
      // Echoes the raw bytes as they arrive, before any framing, unlike the `echo` mode in
      // handle_buffer, which repeats whole requests.
      if (echo_) pty_->write_all(chunk, r.size);
      buffer.insert(buffer.end(), chunk, chunk + r.size);
      // The result is not used, since a serial line has no connection to end.
      handle_buffer(buffer, send, false);
    } catch (const platform::SystemError&) {
      // Throws away a half-received request, so that its bytes are not joined to the next one.
      buffer.clear();
    }
  }
}

void FakeModbusDevice::serve_udp() {
  std::uint8_t datagram[1024];
  while (!stop_) {
    try {
      platform::UdpPeer peer;
      platform::ReadResult r = udp_->receive_from(datagram, sizeof datagram, POLL_S, peer);
      if (r.status != platform::ReadResult::data) continue;
      // One datagram, one request: what it does not hold whole is dropped with it.
      Bytes buffer(datagram, datagram + r.size);
      handle_buffer(
          buffer, [&](const Bytes& frame) { udp_->send_to(frame.data(), frame.size(), peer); }, true);
    } catch (const platform::SystemError&) {
    }
  }
}

// Handles all complete requests at the front of `buffer` and leaves an incomplete rest there for
// the next call. Returns true when more bytes are needed and false when the connection should end.
// `network` is false for the pseudo-terminal, where the echo and the line settings matter. Must be
// called without mutex_ held.
bool FakeModbusDevice::handle_buffer(Bytes& buffer, const std::function<void(const Bytes&)>& send, bool network) {
  bool tcp = transport_ == Transport::tcp || transport_ == Transport::udp;  // MBAP frames
  bool ascii = transport_ == Transport::ascii_tcp || transport_ == Transport::ascii_serial;
  auto frame_of = [&](int transaction_id, int unit_id, const Bytes& pdu) {
    return tcp ? tcp_frame(transaction_id, unit_id, pdu) : ascii ? ascii_frame(unit_id, pdu) : rtu_frame(unit_id, pdu);
  };
  for (;;) {
    std::size_t size = 0;
    int unit_id = 0;
    Bytes pdu;
    int transaction_id = 0;
    if (tcp) {
      // The length field at byte 4 counts what follows the first 6 bytes. With length 6 the frame
      // is complete at 12 bytes; until then the bytes stay in the buffer.
      if (buffer.size() < 7 || buffer.size() < 6u + get16(buffer, 4)) return true;
      size = 6 + get16(buffer, 4);
      transaction_id = get16(buffer, 0);
      unit_id = buffer[6];
      pdu.assign(buffer.begin() + 7, buffer.begin() + static_cast<long>(size));
    } else if (ascii) {
      // Noise before ':' is dropped; a frame ends at LF.
      buffer.erase(buffer.begin(), std::find(buffer.begin(), buffer.end(), ':'));
      auto end = std::find(buffer.begin(), buffer.end(), '\n');
      if (end == buffer.end()) {
        // Gives up on a start without an end, so that endless noise after a ':' cannot grow the
        // buffer without limit.
        if (buffer.size() > 600) buffer.clear();
        return true;
      }
      size = static_cast<std::size_t>(end - buffer.begin()) + 1;
      std::optional<Bytes> body = ascii_body(Bytes(buffer.begin(), buffer.begin() + static_cast<long>(size)));
      if (!body) {
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(size));  // ignored, like a bad CRC
        continue;
      }
      unit_id = (*body)[0];
      pdu.assign(body->begin() + 1, body->end());
    } else {
      size = rtu_request_size(buffer);
      if (size == 0) return true;
      // rtu_request_size returns at least 2 when it is not 0, so the subtraction cannot wrap
      // around.
      unsigned crc = crc16(buffer.data(), size - 2);
      if (size < 4 || buffer[size - 2] != (crc & 0xFF) || buffer[size - 1] != (crc >> 8)) {
        buffer.clear();  // a device ignores frames with a bad CRC
        return true;
      }
      unit_id = buffer[0];
      pdu.assign(buffer.begin() + 1, buffer.begin() + static_cast<long>(size) - 2);
    }
    // Kept because the bytes leave the buffer on the next line, while the echo still needs them
    // unchanged.
    Bytes sent(buffer.begin(), buffer.begin() + static_cast<long>(size));
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<long>(size));

    FakeRequest request = parse_request(unit_id, pdu);
    request.transaction_id = transaction_id;
    std::optional<FakeReply> decided;
    FakeRule rule;
    bool known = false;
    FakeModes modes;
    double last_answer_at = 0;
    {
      std::lock_guard lock(mutex_);
      // Logged before any decision, so requests that get no answer appear in requests() too. Rule
      // and modes are copied here because the rule runs without the lock and may itself call the
      // device's setters.
      requests_.push_back(request);
      rule = rule_;
      known = units_.count(unit_id) > 0;
      modes = modes_;
      last_answer_at = last_answer_at_;
    }
    if (!network && modes.echo) send(sent);  // the adapter's echo comes whatever the device does
    if (rule) decided = rule(request);
    // The rule comes first and may answer even for an absent unit. Without its decision an absent
    // unit gets the configured exception, or silence when none is set.
    if (!decided && !known && modes.absent_unit_exception > 0)
      decided = FakeReply::exception(modes.absent_unit_exception);
    if (!decided && !known) continue;
    // Compares arrival with the end of the last answer. With a pause of 0.05 s and an answer
    // finished at 10.00, a request at 10.03 is ignored and one at 10.06 is answered.
    if (modes.min_pause_s > 0 && request.at - last_answer_at < modes.min_pause_s) continue;  // still busy
    platform::SerialSettings line = pty_ ? pty_->line_settings() : platform::SerialSettings{};
    bool wrong_baud = !network && modes.line_baudrate > 0 && line.baudrate != modes.line_baudrate;
    // A line_baudrate of 0 turns off the parity check as well, not just the baud rate check.
    bool wrong_parity = !network && modes.line_baudrate > 0 && line.parity != modes.line_parity;
    if (wrong_baud) {
      send({0xF8, 0x00, 0x80, 0xFE, 0x78, 0x00});  // bits at another rate: no frame
      continue;
    }
    // No decision means a default reply: the plain answer from the tables.
    FakeReply reply = decided.value_or(FakeReply{});
    if (reply.fault == FakeFault::silent) continue;
    sleep_for(reply.delay_s + modes.answer_delay_s);
    // Waits for the test to make the future ready, in short steps so that the destructor is
    // noticed as well.
    if (reply.hold.valid())
      while (!stop_ && reply.hold.wait_for(std::chrono::duration<double>(POLL_S)) != std::future_status::ready) {
      }
    if (stop_) return false;
    // Sends the answer to an earlier request first, under that request's transaction id and unit,
    // and then goes on to the proper one. Its content comes from the tables as they are now.
    if (reply.stale) {
      const FakeRequest& earlier = *reply.stale;
      Bytes pdu = answer_pdu(earlier, FakeReply{});
      ++answers_;  // counted first: a client that has the bytes sees the count
      send(frame_of(earlier.transaction_id, earlier.unit_id, pdu));
    }

    Bytes out =
        reply.exception_code > 0 ? exception(request.function, reply.exception_code) : answer_pdu(request, reply);
    if (reply.fault == FakeFault::wrong_function) out[0] = static_cast<std::uint8_t>(out[0] + 1);
    // Only functions 1 to 4 carry a byte count in out[1]. It is lowered together with the data,
    // one byte for bits or one register for words, so the frame stays well formed but holds too
    // little: 2 registers shrink from 4 data bytes to 2. Exception answers start at 0x81 and are
    // left alone.
    if (reply.fault == FakeFault::short_answer && out[0] <= 4) {
      std::uint8_t less = out[0] <= 2 ? 1 : 2;
      if (out[1] >= less) {
        out[1] = static_cast<std::uint8_t>(out[1] - less);
        out.resize(out.size() - less);
      }
    }
    int answer_unit = reply.unit_id.value_or(unit_id);
    Bytes frame = frame_of(transaction_id, answer_unit, out);
    switch (reply.fault) {
      case FakeFault::garbage: frame = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04}; break;
      case FakeFault::bad_crc:
        // MBAP frames have no checksum, so their protocol id is made non-zero instead. In ASCII
        // the last LRC digit, just before CR LF, is changed to another valid digit; in RTU the
        // last CRC byte is inverted.
        if (tcp)
          frame[2] = 0x12;
        else if (ascii)
          frame[frame.size() - 3] = frame[frame.size() - 3] == '0' ? '1' : '0';
        else
          frame.back() ^= 0xFF;
        break;
      case FakeFault::truncated: frame.resize(frame.size() - 3); break;
      case FakeFault::close_mid_answer:
        frame.resize(frame.size() / 2);
        ++answers_;
        send(frame);
        // A network handler closes the connection after the half frame; on the serial line only
        // the rest of the answer is missing and the next request is served.
        if (network) return false;
        continue;
      default: break;
    }
    if (wrong_parity && frame.size() > 3) frame[frame.size() - 3] ^= 0x5A;  // a byte misread: CRC error
    ++answers_;
    send_in_pieces(frame, reply, send);
    if (reply.fault == FakeFault::duplicate) {
      ++answers_;
      send(frame);
    }
    std::lock_guard lock(mutex_);
    // Taken after the last byte is out, so delays and gaps within the answer do not count towards
    // the pause a client must keep.
    last_answer_at_ = monotonic_seconds();
  }
}

void FakeModbusDevice::send_in_pieces(const Bytes& frame, const FakeReply& reply,
                                      const std::function<void(const Bytes&)>& send) const {
  std::size_t from = 0;
  // Cuts are offsets from the start of the frame, not lengths: {3, 5} splits 8 bytes into 3, 2 and
  // 3.
  for (std::size_t cut : reply.cuts) {
    cut = std::min(cut, frame.size());
    // Skips a cut at 0, a repeated one and one lying before the last, so pieces never overlap.
    if (cut <= from) continue;
    send(Bytes(frame.begin() + static_cast<long>(from), frame.begin() + static_cast<long>(cut)));
    from = cut;
    sleep_for(reply.gap_s);
  }
  send(Bytes(frame.begin() + static_cast<long>(from), frame.end()));
}

Bytes FakeModbusDevice::answer_pdu(const FakeRequest& r, const FakeReply&) {
  // Held for the whole answer, so a request's checks, writes and reads see one state of the
  // tables. answer_more runs under this lock as well and must not take it again.
  std::lock_guard lock(mutex_);
  Unit& unit = units_[r.unit_id];
  // A non-empty list names the only functions served; the rest get exception 1 even though they
  // are implemented below. An empty list allows all.
  if (!modes_.functions.empty() &&
      std::find(modes_.functions.begin(), modes_.functions.end(), r.function) == modes_.functions.end())
    return exception(r.function, 1);
  switch (r.function) {
    case 1:
    case 2: {
      const auto& table = r.function == 1 ? unit.coils : unit.discrete;
      if (r.count < 1 || r.count > 2000) return exception(r.function, 3);
      if (!all_present(table, r.address, r.count)) return exception(r.function, 2);
      return read_bits(table, r);
    }
    case 3:
    case 4: {
      const auto& table = r.function == 3 ? unit.holding : unit.input;
      if (r.count < 1 || r.count > 125) return exception(r.function, 3);
      // A device's own smaller limit is reported as a bad address: with a limit of 50, a read of
      // 60 gives exception 2, while 126 already gave exception 3 above.
      if (modes_.max_registers > 0 && r.count > modes_.max_registers) return exception(r.function, 2);
      if (!all_present(table, r.address, r.count)) return exception(r.function, 2);
      return read_registers(table, r);
    }
    case 5:
    case 6: {
      // Writing does not create addresses; a coil or register must have been set by the test
      // before.
      if (r.function == 5 ? !unit.coils.count(r.address) : !unit.holding.count(r.address))
        return exception(r.function, 2);
      Bytes pdu = {static_cast<std::uint8_t>(r.function)};
      put16(pdu, r.address);
      if (r.function == 5) {
        unit.coils[r.address] = r.values.at(0) != 0;
        put16(pdu, r.values.at(0) ? 0xFF00 : 0);
      } else {
        unit.holding[r.address] = r.values.at(0);
        put16(pdu, r.values.at(0));
      }
      return pdu;
    }
    case 16: {
      // Comparing the values received with `count` also catches a request whose data does not
      // match its own count.
      if (r.count < 1 || r.count > 123 || static_cast<int>(r.values.size()) != r.count) return exception(16, 3);
      // The whole range is checked before the first write, so a refused request changes nothing.
      if (!all_present(unit.holding, r.address, r.count)) return exception(16, 2);
      for (int i = 0; i < r.count; ++i) unit.holding[r.address + i] = r.values[static_cast<std::size_t>(i)];
      Bytes pdu = {16};
      put16(pdu, r.address);
      put16(pdu, r.count);
      return pdu;
    }
    default: return answer_more(unit, r);
  }
}

Bytes FakeModbusDevice::answer_more(Unit& unit, const FakeRequest& r) {
  Bytes pdu = {static_cast<std::uint8_t>(r.function)};
  switch (r.function) {
    case 15: {
      if (r.count < 1 || r.count > 1968 || static_cast<int>(r.values.size()) != r.count) return exception(15, 3);
      if (!all_present(unit.coils, r.address, r.count)) return exception(15, 2);
      for (int i = 0; i < r.count; ++i) unit.coils[r.address + i] = r.values[static_cast<std::size_t>(i)] != 0;
      put16(pdu, r.address);
      put16(pdu, r.count);
      return pdu;
    }
    case 22: {
      if (!unit.holding.count(r.address)) return exception(22, 2);
      std::uint16_t& word = unit.holding[r.address];
      // Bits set in the AND mask keep their old value; the others come from the OR mask. 0x1234
      // with AND 0xFF00 and OR 0x0056 becomes 0x1256.
      word = static_cast<std::uint16_t>((word & r.values[0]) | (r.values[1] & ~r.values[0]));
      return r.pdu;  // the request echoed
    }
    case 23: {
      // Taken from the raw PDU, because address and count of the request describe the read part.
      int write_address = get16(r.pdu, 5);
      int write_count = get16(r.pdu, 7);
      if (write_count < 1 || write_count > 121 || static_cast<int>(r.values.size()) != write_count || r.count < 1 ||
          r.count > 125)
        return exception(23, 3);
      if (!all_present(unit.holding, write_address, write_count) || !all_present(unit.holding, r.address, r.count))
        return exception(23, 2);
      // The write comes before the read, so registers in both ranges are returned with their new
      // values.
      for (int i = 0; i < write_count; ++i) unit.holding[write_address + i] = r.values[static_cast<std::size_t>(i)];
      pdu.push_back(static_cast<std::uint8_t>(2 * r.count));
      for (int i = 0; i < r.count; ++i) put16(pdu, unit.holding.at(r.address + i));
      return pdu;
    }
    case 8: {
      Bytes echo = r.pdu;
      int sub = get16(r.pdu, 1);
      // These sub-functions return a counter in place of the data field: the number of logged
      // requests, this one included. Other sub-functions are echoed unchanged.
      if (sub >= 0x0B && sub <= 0x12 && echo.size() == 5) {
        echo.resize(3);
        put16(echo, static_cast<int>(requests_.size()));
      }
      return echo;
    }
    case 11:
      put16(pdu, 0);
      put16(pdu, static_cast<int>(requests_.size()));
      return pdu;
    // The leading 6 is the byte count: the two bytes and four letters after it. Change it together
    // with them.
    case 17: pdu.insert(pdu.end(), {6, 0x42, 0xFF, 'F', 'A', 'K', 'E'}); return pdu;
    case VENDOR_FUNCTION: return r.pdu;
    default: return exception(r.function, 1);
  }
}

void FakeModbusDevice::sleep_for(double seconds) const {
  double until = monotonic_seconds() + seconds;
  // Sleeps at most 5 ms at a time so that stop_ is seen quickly; zero or negative times return at
  // once.
  while (!stop_ && monotonic_seconds() < until)
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(0.005, until - monotonic_seconds())));
}

}  // namespace brisel::testing
