// Serial ports for Modbus RTU (termios on POSIX, the Win32 communications API on Windows),
// and pseudo-terminal pairs that stand in for an RS485 line in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/byte_stream.h"

namespace brisel::platform {

struct SerialSettings {
  int baudrate = 9600;
  int data_bits = 8;     // 5 to 8
  char parity = 'N';     // 'N', 'E' or 'O'
  double stop_bits = 1;  // 1, 1.5 or 2
};

// The outcome of SerialPort::open. The two failures a technician can fix himself have a kind
// of their own, so that the caller can word a hint for them; `settings`: the port opened but
// refused the baud rate or data format (another combination may work).
struct SerialOpen {
  enum class Failure { none, access_denied, busy, settings, other };
  Failure failure = Failure::none;
  std::string text;  // on failure: the port's name and the system's error text
  bool ok() const { return failure == Failure::none; }
};

// One open serial port in raw mode. Every wait is bounded by the caller's time limit.
// Not thread-safe.
class SerialPort {
 public:
  SerialPort() = default;
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens `name` ("/dev/ttyUSB0", "COM3", a pseudo-terminal) exclusively with `settings`.
  // A port the user may not open fails as access_denied, a port another program holds as
  // busy (on Windows both as busy: the system tells them apart no further).
  SerialOpen open(const std::string& name, const SerialSettings& settings);
  void close();
  bool is_open() const;

  // Throws SystemError on failure or when the bytes cannot be handed over within `timeout_s`.
  void write_all(const std::uint8_t* data, std::size_t size, double timeout_s);
  // Reads at most `size` bytes, waiting at most `timeout_s` (0: take only what is there).
  // `closed` when the port has gone away (adapter unplugged). Throws SystemError.
  ReadResult read(std::uint8_t* data, std::size_t size, double timeout_s);

 private:
  std::intptr_t handle_ = -1;
};

// A pseudo-terminal pair (POSIX only; on Windows the constructor throws SystemError). The
// owner reads and writes the master side; a client opens `slave_path()` as a serial port.
class PseudoTerminal {
 public:
  PseudoTerminal();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  void write_all(const std::uint8_t* data, std::size_t size);
  ReadResult read(std::uint8_t* data, std::size_t size, double timeout_s);
  // Drops what the client has written and nobody has read yet.
  void discard_input();
  // The line settings the client side has set last: baud rate, stop bits and the parity as
  // far as the terminal keeps it (pseudo-terminals clear the parity bit itself but keep the
  // input check and odd parity, from which 'E' and 'O' follow). For a fake device that
  // answers only at its own settings.
  SerialSettings line_settings() const;

 private:
  void open_pair();
  void release();
  std::intptr_t master_ = -1;
  std::intptr_t slave_ = -1;  // held open so that the master never sees the line hang up
  std::string slave_path_;
};

}  // namespace brisel::platform
