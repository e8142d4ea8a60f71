// The TCP, UDP and serial transports of the Modbus client.
#include "modbus/modbus_transport.h"

#include <algorithm>
#include <cstdio>

#include "modbus/serial_open_hints.h"
#include "platform/serial_io.h"
#include "platform/tcp_socket.h"
#include "platform/udp_socket.h"

namespace brisel::modbus {

namespace {

// Carries the bytes of the Modbus client over TCP, UDP or a serial port behind one interface. The
// three factories at the end only store the target or settings; the connection is made by open(),
// which must succeed before send() and receive() can do their work. Both network transports report
// a silence of 0, while the serial one derives its pauses from the character length and baud rate
// once, at construction. Frames are not interpreted here: the transports hand on bytes and tell
// the caller how long a pause may last.
class TcpTransport : public ByteTransport {
 public:
  TcpTransport(std::string host, int port) : host_(std::move(host)), port_(port) {}
  std::string open(double timeout_s) override { return socket_.connect(host_, port_, timeout_s); }
  void close() override { socket_.close(); }
  bool is_open() const override { return socket_.is_open(); }
  void send(const std::uint8_t* data, std::size_t size, double timeout_s) override {
    socket_.send_all(data, size, timeout_s);
  }
  platform::ReadResult receive(std::uint8_t* data, std::size_t size, double timeout_s) override {
    return socket_.receive(data, size, timeout_s);
  }
  double silence_s() const override { return 0; }

 private:
  std::string host_;
  int port_;
  platform::TcpSocket socket_;
};

// UDP has nothing to open: the socket only fixes its peer, and whether a device is there
// shows at the first answer.
class UdpTransport : public ByteTransport {
 public:
  UdpTransport(std::string host, int port) : host_(std::move(host)), port_(port) {}
  // The time limit is ignored because fixing the peer of a datagram socket does not wait for the
  // other side.
  std::string open(double) override { return socket_.connect(host_, port_); }
  void close() override { socket_.close(); }
  bool is_open() const override { return socket_.is_open(); }
  void send(const std::uint8_t* data, std::size_t size, double) override { socket_.send(data, size); }
  platform::ReadResult receive(std::uint8_t* data, std::size_t size, double timeout_s) override {
    return socket_.receive(data, size, timeout_s);
  }
  double silence_s() const override { return 0; }

 private:
  std::string host_;
  int port_;
  platform::UdpSocket socket_;
};

// USB adapters hand bytes over in chunks (FTDI: every 16 ms), so a pause within a frame
// is judged with a margin on top of the 3.5 character times of the RTU rule.
constexpr double USB_LATENCY_MARGIN_S = 0.05;

// Settings and pauses are fixed in the constructor, so a change of baud rate or line timing needs
// a new transport; closing and opening again uses the same values.
class SerialTransport : public ByteTransport {
 public:
  explicit SerialTransport(const SerialClientOptions& o) : name_(o.port) {
    settings_.baudrate = o.baudrate;
    settings_.data_bits = o.data_bits;
    settings_.parity = o.parity == Parity::even ? 'E' : o.parity == Parity::odd ? 'O' : 'N';
    settings_.stop_bits = o.stop_bits;
    // Bits of one character on the line: start bit, data bits, parity bit if used, and stop bits.
    // 8N1 gives 10, 8E1 gives 11; the type is double so that 1.5 stop bits can be counted.
    double bits = 1 + o.data_bits + (o.parity == Parity::none ? 0 : 1) + o.stop_bits;
    quiet_ = frame_silence_s(o.line, o.baudrate, bits);
    // The margin applies to pauses while receiving, not to quiet_, which must be set first. At
    // 19200 Baud with 10 bits quiet_ is about 1.8 ms and silence_ about 51.8 ms. A pause set in
    // the line options gets the margin as well.
    silence_ = quiet_ + USB_LATENCY_MARGIN_S;
    gap_ = char_gap_s(o.line, o.baudrate, bits) + USB_LATENCY_MARGIN_S;
  }
  std::string open(double) override { return serial_open_reason(name_, port_.open(name_, settings_)); }
  void close() override { port_.close(); }
  bool is_open() const override { return port_.is_open(); }
  void send(const std::uint8_t* data, std::size_t size, double timeout_s) override {
    port_.write_all(data, size, timeout_s);
  }
  platform::ReadResult receive(std::uint8_t* data, std::size_t size, double timeout_s) override {
    return port_.read(data, size, timeout_s);
  }
  double silence_s() const override { return silence_; }
  double gap_s() const override { return gap_; }
  double quiet_s() const override { return quiet_; }
  std::string setting() const override {
    char stop[16];
    // %g writes 1 as "1" and 1.5 as "1.5", where std::to_string would give "1.000000".
    std::snprintf(stop, sizeof stop, "%g", settings_.stop_bits);
    return std::to_string(settings_.baudrate) + " " + std::to_string(settings_.data_bits) + settings_.parity + stop;
  }

 private:
  std::string name_;
  platform::SerialSettings settings_;
  double silence_ = 0;
  double gap_ = 0;
  double quiet_ = 0;
  platform::SerialPort port_;
};

// Above 19200 Baud the character times get too short to time: the rule fixes them.
double character_times(double count, double fixed_s, int baudrate, double bits) {
  // 19200 itself is still calculated: 3.5 × 10 / 19200 is about 1.82 ms, while 38400 gets the
  // fixed 1.75 ms.
  if (baudrate > 19200) return fixed_s;
  // The lower bound of 1 keeps a baud rate of 0 from dividing by zero.
  return count * bits / std::max(baudrate, 1);
}

}  // namespace

// A positive value in `line` wins at every baud rate; zero or a negative one means "calculate".
// 9600 Baud with 10 bits gives 3.5 × 10 / 9600, about 3.65 ms.
double frame_silence_s(const SerialLine& line, int baudrate, double bits) {
  return line.frame_silence_s > 0 ? line.frame_silence_s : character_times(3.5, 0.00175, baudrate, bits);
}

// Follows the same precedence as frame_silence_s, but each value is set on its own, so one may be
// given and the other calculated.
double char_gap_s(const SerialLine& line, int baudrate, double bits) {
  return line.char_gap_s > 0 ? line.char_gap_s : character_times(1.5, 0.00075, baudrate, bits);
}

std::unique_ptr<ByteTransport> tcp_transport(const std::string& host, int port) {
  return std::make_unique<TcpTransport>(host, port);
}

std::unique_ptr<ByteTransport> udp_transport(const std::string& host, int port) {
  return std::make_unique<UdpTransport>(host, port);
}

std::unique_ptr<ByteTransport> serial_transport(const SerialClientOptions& options) {
  return std::make_unique<SerialTransport>(options);
}

}  // namespace brisel::modbus
