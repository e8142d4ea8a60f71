// The Modbus client: one connection to one device over Modbus TCP, RTU or ASCII frames over
// TCP, RTU or ASCII on a serial port, or Modbus UDP. One attempt per request, no retries;
// pacing and retrying belong to the connection pool. Not thread-safe: one session uses a
// client at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "modbus/traffic_ring.h"

namespace brisel::modbus {

struct ModbusRequest;  // modbus/modbus_framing.h

// One answer to Read Device Identification (function 43, MEI type 14).
struct DeviceIdentification {
  struct Object {
    int id = 0;
    std::string value;  // the bytes as sent, ISO 8859-1 by convention
  };
  int read_code = 0;
  int conformity_level = 0;
  bool more_follows = false;
  int next_object_id = 0;  // where the next request starts when more follows
  std::vector<Object> objects;
};

// An answer of the device.
struct ModbusAnswer {
  bool is_error = false;                               // exception answer (or a failure reported as answer)
  std::optional<int> exception_code;                   // of an exception answer
  std::vector<std::uint16_t> registers;                // register reads and write confirmations
  std::vector<bool> bits;                              // coil / discrete-input reads, padded to whole bytes
  std::optional<int> unit_id;                          // unit id decoded from the answer frame
  std::string text;                                    // readable description of the answer
  int function = 0;                                    // function code the answer belongs to
  std::optional<int> address;                          // write confirmations: the address confirmed
  std::optional<int> count;                            // FC16 confirmations: the number of registers written
  std::optional<DeviceIdentification> identification;  // function 43 answers
  std::vector<std::uint8_t> pdu;                       // the answer's PDU as received (function code first)
  std::vector<std::uint8_t> sent_frame;                // the request as sent: MBAP header, RTU with CRC or ASCII
};

// Every protocol failure the client raises.
class ModbusError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The client cannot use the connection (not connected, closed by the peer).
class ModbusConnectionError : public ModbusError {
 public:
  using ModbusError::ModbusError;
};

// No answer within the timeout, or no readable answer (bad CRC, truncated, wrong function).
class ModbusIOError : public ModbusError {
 public:
  using ModbusError::ModbusError;
};

// The text of the ModbusIOError for an answer that is the request itself.
inline constexpr const char* ECHO_TEXT =
    "Echo erkannt: Als Antwort kam die eigene Anfrage zurück. Der Zweidraht-Adapter gibt das Gesendete "
    "zurück – in den Verbindungseinstellungen «Echo unterdrücken» einschalten.";
// The text of a ModbusIOError for a request that got no answer at all in time.
inline constexpr const char* NO_ANSWER_TEXT = "Keine Antwort vom Gerät";
// The error text of a late answer in the traffic record (Outcome::late).
inline constexpr const char* LATE_ANSWER_TEXT = "Antwort kam zu spät – Timeout erhöhen";
// True when `error` says that no byte of the answer came in time (not a broken answer).
bool is_no_answer(const ModbusIOError& error);

// A socket or serial-port failure of the operating system, including its time-outs.
class OsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The requests a feature sends to a device: the four reads, three writes and the device
// identification. Implemented by the client itself and by the client a feature borrows from
// the connection pool.
class ModbusOperations {
 public:
  virtual ~ModbusOperations() = default;

  // Reads; none when the client got no answer it reports as such.
  virtual std::optional<ModbusAnswer> read_coils(int address, int count, int unit_id) = 0;
  virtual std::optional<ModbusAnswer> read_discrete_inputs(int address, int count, int unit_id) = 0;
  virtual std::optional<ModbusAnswer> read_holding_registers(int address, int count, int unit_id) = 0;
  virtual std::optional<ModbusAnswer> read_input_registers(int address, int count, int unit_id) = 0;

  // FC05, FC06, FC16.
  virtual std::optional<ModbusAnswer> write_coil(int address, bool value, int unit_id) = 0;
  virtual std::optional<ModbusAnswer> write_register(int address, std::uint16_t value, int unit_id) = 0;
  virtual std::optional<ModbusAnswer> write_registers(int address, const std::vector<std::uint16_t>& values,
                                                      int unit_id) = 0;

  // Read Device Identification (function 43, MEI type 14): one request with `read_code` (1
  // basic, 2 regular, 3 extended stream access, 4 one object) from `object_id`. The answer
  // carries `identification`; following "more follows" is the caller's business. Clients
  // without the function throw ModbusError.
  virtual std::optional<ModbusAnswer> read_device_identification(int read_code, int object_id, int unit_id);

  // Any other request built by modbus_framing.h (FC15, FC22, FC23, the diagnostic functions,
  // raw requests), its answer parsed as `request` says. Clients without framing of their own
  // throw ModbusError.
  virtual std::optional<ModbusAnswer> send_request(const ModbusRequest& request, int unit_id);
};

// One connection to one device and the requests on it.
class ModbusClient : public ModbusOperations {
 public:
  // Opens the socket or port. True when open; false (or OsError) when not.
  virtual bool connect() = 0;
  // Releases the connection; failures are ignored.
  virtual void close() = 0;
  virtual bool connected() const = 0;
  // Why the latest connect() failed, readable; empty when it did not fail.
  virtual std::string last_error() const { return {}; }

  // Records every frame sent and received from now on in `ring` (null: none). Clients
  // without framing of their own ignore it.
  virtual void set_traffic(std::shared_ptr<TrafficRing> ring) { (void)ring; }
};

// tcp: MBAP frames over TCP; rtu: RTU frames with CRC; ascii: ":" hex pairs, LRC, CR LF;
// udp: MBAP frames, one UDP datagram each, answers matched by transaction id.
enum class Framing { tcp, rtu, ascii, udp };

struct TcpClientOptions {
  std::string host;  // IPv4 address text
  int port = 502;
  double timeout_s = 3.0;          // connect and each answer
  Framing framing = Framing::tcp;  // udp: a UDP socket instead of a TCP connection
};

enum class Parity { none, even, odd };

// What an RS485 line needs beyond baud rate and format. Times in seconds; 0 for the
// silences means "from the baud rate" (3.5 and 1.5 character times, at least 1.75 ms and
// 0.75 ms above 19200 Baud).
struct SerialLine {
  double frame_silence_s = 0;  // t3.5: the line is quiet this long between two frames
  double char_gap_s = 0;       // t1.5: a longer pause within an answer breaks it
  double turnaround_s = 0;     // after a broadcast (unit 0), before the next request
  int retries = 0;             // further attempts for a request without (readable) answer
  bool echo = false;           // the adapter returns every frame sent: drop it before the answer
  bool operator==(const SerialLine&) const = default;
};

struct SerialClientOptions {
  std::string port;  // "/dev/ttyUSB0", "COM3", or a pseudo-terminal in tests
  int baudrate = 9600;
  int data_bits = 8;
  Parity parity = Parity::none;
  double stop_bits = 1;  // 1, 1.5 or 2
  double timeout_s = 1.0;
  Framing framing = Framing::rtu;  // rtu or ascii
  SerialLine line = {};
};

// Clients that are not yet connected.
std::unique_ptr<ModbusClient> make_tcp_client(const TcpClientOptions& options);
std::unique_ptr<ModbusClient> make_serial_client(const SerialClientOptions& options);

}  // namespace brisel::modbus
