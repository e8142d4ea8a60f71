// A scriptable fake Modbus device for tests: serves Modbus TCP, RTU or ASCII over TCP or
// Modbus UDP on a loopback port, or RTU or ASCII on a pseudo-terminal, from register and
// coil tables per unit id, and
// misbehaves on request (silence, exceptions, garbage, bad CRC, truncated or late answers,
// answers in pieces with pauses, closing mid-answer, another unit id) or as a whole device
// (FakeModes: one client slot, a gateway, small blocks, a slow or busy device, another serial
// line, an echoing adapter). Records every request.
//
//   FakeModbusDevice device;                              // Modbus TCP on 127.0.0.1:device.port()
//   device.set_holding(1, 100, {230, 231});               // unit 1, registers 100 and 101
//   device.set_rule([](const FakeRequest& r) -> std::optional<FakeReply> {
//     if (r.address == 7) return FakeReply::exception(2);
//     return std::nullopt;                                // everything else: from the tables
//   });
//   auto client = make_tcp_client({"127.0.0.1", device.port(), 0.3});
//
// Without a rule a request is answered from the tables: a unit with no table stays silent
// (as no device behind a gateway would answer), an address missing from the unit's table
// gives exception 2, a count beyond the Modbus limits exception 3, another function
// exception 1. Beyond reads and writes it answers FC15, FC22, FC23 (reading after writing),
// FC08 (echoing every sub-function; counters 0x0B–0x12 give the number of requests),
// FC11 (status 0, the request count), FC17 (server id 0x42, run indicator on, "FAKE") and
// the vendor function 0x41, which echoes its request (an answer of no known length). Writes change the tables. All
// members are safe to call from the test thread while the device serves on its own threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brisel::platform {
class TcpListener;
class TcpSocket;
class UdpSocket;
class PseudoTerminal;
}  // namespace brisel::platform

namespace brisel::testing {

// One request as the device received it.
struct FakeRequest {
  int unit_id = 0;
  int function = 0;
  int address = 0;
  int count = 0;                      // bits or registers read or written
  std::vector<std::uint16_t> values;  // written: FC05 1 or 0, FC06 the value, FC15 1 or 0 per coil,
                                      // FC16 and FC23 the values, FC22 the AND and OR masks
  double at = 0;                      // brisel::monotonic_seconds() at arrival
  int transaction_id = 0;             // Modbus TCP only
  std::vector<std::uint8_t> pdu;      // as received, function code first
};

// Misbehaviours. On Modbus TCP and UDP framing, `bad_crc` spoils the protocol id instead,
// on ASCII the LRC.
enum class FakeFault {
  none,
  silent,            // no answer at all
  garbage,           // bytes that are no frame
  bad_crc,           // the right answer with a wrong CRC
  truncated,         // the answer without its last three bytes; the connection stays open
  close_mid_answer,  // half the answer, then the connection is closed (network only)
  wrong_function,    // the answer with another function code
  short_answer,      // a well-formed read answer one register (or one byte of bits) short
  duplicate,         // the right answer, sent twice (a datagram the network duplicated)
};

// How to treat one request. Field by field: an exception answer instead of the data, a
// fault, a delay before answering (the device handles nothing else meanwhile, like a slow
// device), the unit id written into the answer, a latch that holds the answer back until
// the test releases it, the answer to an earlier request sent first, as a late answer to
// that one would arrive, and the answer sent in pieces, cut before the given byte offsets
// with a pause of `gap_s` before each further piece (as a gateway or a USB adapter hands
// bytes on).
struct FakeReply {
  int exception_code = 0;  // above 0: answer with this exception code
  FakeFault fault = FakeFault::none;
  double delay_s = 0;
  std::optional<int> unit_id;
  std::shared_future<void> hold = {};     // valid: answer once it is ready
  std::optional<FakeRequest> stale = {};  // answered from the tables before this answer
  std::vector<std::size_t> cuts = {};     // ascending offsets into the answer frame
  double gap_s = 0;

  static FakeReply exception(int code) { return {code, FakeFault::none, 0, std::nullopt}; }
  static FakeReply with(FakeFault fault) { return {0, fault, 0, std::nullopt}; }
  static FakeReply late(double delay_s) { return {0, FakeFault::none, delay_s, std::nullopt}; }
  static FakeReply from_unit(int unit_id) { return {0, FakeFault::none, 0, unit_id}; }
  static FakeReply held(std::shared_future<void> until) {
    return {0, FakeFault::none, 0, std::nullopt, std::move(until)};
  }
  static FakeReply after_late_answer_to(const FakeRequest& earlier) {
    return {0, FakeFault::none, 0, std::nullopt, {}, earlier};
  }
  static FakeReply in_pieces(std::vector<std::size_t> cuts, double gap_s) {
    return {0, FakeFault::none, 0, std::nullopt, {}, std::nullopt, std::move(cuts), gap_s};
  }
};

// Decides for one request; none: answer from the tables.
using FakeRule = std::function<std::optional<FakeReply>(const FakeRequest&)>;

// Faults of the whole device, the causes a fault finder has to tell apart; all off by
// default, one member per fault. Rules decide before the modes.
struct FakeModes {
  bool single_client = false;     // network: while one connection is open, a further one is accepted
                                  // and closed at once (the only slot is taken)
  int absent_unit_exception = 0;  // above 0: a unit without tables answers this code (a gateway: 11)
  int max_registers = 0;          // above 0: register reads of more answer exception 2
  std::vector<int> functions;     // not empty: other functions answer exception 1
  double answer_delay_s = 0;      // every answer this late (a slow device)
  double min_pause_s = 0;         // a request sooner than this after the previous answer gets none
  int line_baudrate = 0;          // serial, above 0: the device's own baud rate and parity; a client
  char line_parity = 'N';         // at another baud rate reads garbage, at another parity CRC errors
  bool echo = false;              // serial: each request comes back as sent before the answer
};

class FakeModbusDevice {
 public:
  enum class Transport { tcp, rtu_tcp, rtu_serial, ascii_tcp, ascii_serial, udp };

  // Starts serving at once: on a free loopback port, or on a new pseudo-terminal.
  explicit FakeModbusDevice(Transport transport = Transport::tcp);
  ~FakeModbusDevice();
  FakeModbusDevice(const FakeModbusDevice&) = delete;
  FakeModbusDevice& operator=(const FakeModbusDevice&) = delete;

  int port() const { return port_; }                               // network transports
  const std::string& serial_port() const { return serial_path_; }  // rtu_serial, ascii_serial: open this

  // Tables: consecutive points from `address` of unit `unit_id`; creates the unit.
  void set_holding(int unit_id, int address, const std::vector<std::uint16_t>& values);
  void set_input(int unit_id, int address, const std::vector<std::uint16_t>& values);
  void set_coils(int unit_id, int address, const std::vector<bool>& values);
  void set_discrete(int unit_id, int address, const std::vector<bool>& values);
  // A unit that answers, with empty tables.
  void add_unit(int unit_id);
  std::optional<std::uint16_t> holding(int unit_id, int address) const;
  std::optional<bool> coil(int unit_id, int address) const;

  void set_rule(FakeRule rule);
  void set_modes(FakeModes modes);
  // While true, connection attempts are refused (the port is not listened on). TCP only.
  void set_refuse_connects(bool refuse);
  // Closes every connection the device has accepted, from its side, and returns once they
  // are closed. Network only.
  void drop_connections();
  // While true, every frame received comes straight back before any answer, as a two-wire
  // RS485 adapter without echo suppression returns what the master sends. Serial only.
  void set_echo(bool echo) { echo_ = echo; }

  std::vector<FakeRequest> requests() const;
  void clear_requests();
  int connects() const { return connects_; }  // connections accepted so far
  int answers() const { return answers_; }    // frames sent so far (a stale one counts too)

 private:
  struct Unit {
    std::map<int, std::uint16_t> holding, input;
    std::map<int, bool> coils, discrete;
  };
  struct Connection;

  void serve_network();
  void serve_serial();
  void serve_udp();
  void serve_connection(std::shared_ptr<Connection> connection);
  // Takes the complete requests off the front of `buffer` and answers each through `send`;
  // false when the answer closed the connection.
  bool handle_buffer(std::vector<std::uint8_t>& buffer,
                     const std::function<void(const std::vector<std::uint8_t>&)>& send, bool network);
  std::vector<std::uint8_t> answer_pdu(const FakeRequest& request, const FakeReply& reply);
  // Sends `frame` cut as `reply` asks, pausing between the pieces.
  void send_in_pieces(const std::vector<std::uint8_t>& frame, const FakeReply& reply,
                      const std::function<void(const std::vector<std::uint8_t>&)>& send) const;
  // FC15, FC22, FC23 and the diagnostic functions; called with mutex_ held.
  std::vector<std::uint8_t> answer_more(Unit& unit, const FakeRequest& request);
  void sleep_for(double seconds) const;
  bool slot_taken() const;  // single_client and a connection open

  Transport transport_;
  int port_ = 0;
  std::string serial_path_;
  std::unique_ptr<platform::TcpListener> listener_;
  std::unique_ptr<platform::PseudoTerminal> pty_;
  std::unique_ptr<platform::UdpSocket> udp_;

  mutable std::mutex mutex_;  // guards everything below except the atomics
  std::map<int, Unit> units_;
  FakeRule rule_;
  FakeModes modes_;
  double last_answer_at_ = 0;  // monotonic; for min_pause_s
  std::vector<FakeRequest> requests_;
  std::vector<std::shared_ptr<Connection>> connections_;
  bool refuse_ = false;

  std::atomic<bool> stop_{false};
  std::atomic<bool> echo_{false};
  std::atomic<int> connects_{0};
  std::atomic<int> answers_{0};
  std::thread server_;
  std::vector<std::thread> handlers_;
};

}  // namespace brisel::testing
