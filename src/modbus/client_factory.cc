// Clients for targets.
#include "modbus/client_adapter.h"
#include "request/brisel_error.h"

namespace brisel::modbus {

// Both client kinds are built into the program, so the facilities are always present;
// the checks stay as the one place that would report a missing one.
void _require_modbus() {}

std::unique_ptr<ModbusClient> _serial_client(const Target& target) {
  const SerialFormat* format = find_serial_format(target.data_format);
  if (!format) format = &SERIAL_FORMATS[0];
  SerialClientOptions options;
  options.port = target.host;
  options.baudrate = target.baudrate;
  options.data_bits = format->data_bits;
  options.parity = format->parity;
  options.stop_bits = format->stop_bits;
  options.timeout_s = target.timeout;
  options.line = target.line;
  options.framing = target.transport == Transport::ascii_serial ? Framing::ascii : Framing::rtu;
  return make_serial_client(options);
}

std::unique_ptr<ModbusClient> _client(const Target& target) {
  _require_modbus();
  if (target.serial()) return _serial_client(target);
  TcpClientOptions options;
  options.host = target.host;
  options.port = target.port;
  options.timeout_s = target.timeout;
  options.framing = target.transport == Transport::rtu_tcp     ? Framing::rtu
                    : target.transport == Transport::ascii_tcp ? Framing::ascii
                    : target.transport == Transport::udp       ? Framing::udp
                                                               : Framing::tcp;
  return make_tcp_client(options);
}

}  // namespace brisel::modbus
