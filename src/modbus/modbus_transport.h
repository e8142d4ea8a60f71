// Byte transports under the Modbus client: a TCP socket, a UDP socket (each receive one
// datagram) or a serial port, each with its time limits. Used by modbus_client.cc only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "modbus/modbus_client.h"
#include "platform/byte_stream.h"

namespace brisel::modbus {

class ByteTransport {
 public:
  virtual ~ByteTransport() = default;
  // Opens within `timeout_s`; an empty text on success, else why it failed.
  virtual std::string open(double timeout_s) = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;
  // Both throw platform::SystemError on failures of the system.
  virtual void send(const std::uint8_t* data, std::size_t size, double timeout_s) = 0;
  virtual platform::ReadResult receive(std::uint8_t* data, std::size_t size, double timeout_s) = 0;
  // A pause in an RTU answer longer than this ends the frame; 0 when only the answer's
  // time limit counts (TCP, where gateways may split a frame into late segments).
  virtual double silence_s() const = 0;
  // A pause within an RTU answer of known length longer than this breaks it (t1.5 and the
  // adapter's margin); 0 on TCP.
  virtual double gap_s() const { return silence_s(); }
  // How long the line stays quiet between frames we send (t3.5 without margin); 0 on TCP.
  virtual double quiet_s() const { return 0; }
  // The line settings the frames go with, for the traffic record ("19200 8N1"); empty on TCP.
  virtual std::string setting() const { return {}; }
};

std::unique_ptr<ByteTransport> tcp_transport(const std::string& host, int port);
std::unique_ptr<ByteTransport> udp_transport(const std::string& host, int port);
std::unique_ptr<ByteTransport> serial_transport(const SerialClientOptions& options);

// The client over any transport (tests hand in their own transports).
std::unique_ptr<ModbusClient> make_client(std::unique_ptr<ByteTransport> transport, Framing framing, double timeout_s,
                                          const SerialLine& line = {});

// t3.5 and t1.5 of `line`, or from the baud rate and the bits of one character.
double frame_silence_s(const SerialLine& line, int baudrate, double bits);
double char_gap_s(const SerialLine& line, int baudrate, double bits);

}  // namespace brisel::modbus
