// Home Assistant export: the points as hubs of Home Assistant's Modbus integration, one per
// connection, register points as `sensors`, bit points as `binary_sensors`.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.h"

namespace brisel::ha_export {

// The integration's `swap` by upper-cased register order; orders not listed swap nothing.
struct SwapRow {
  std::string_view order;
  std::string_view swap;
};
extern const std::array<SwapRow, 7> SWAP;

// Input types by read function. Register points of other functions read "holding".
struct InputType {
  std::int64_t function;
  std::string_view input_type;
};
extern const std::array<InputType, 2> REGISTER_TYPES;
extern const std::array<InputType, 2> BIT_TYPES;

// Data types the integration knows; register points of other types are not exported.
extern const std::array<std::string_view, 10> HA_DATA_TYPES;

// Serial data formats of a serial hub.
struct SerialFormat {
  std::string_view name;
  int bytesize;
  char parity;
  int stopbits;
};
inline constexpr const char* ASCII_TCP_UNSUPPORTED =
    "Home Assistant kennt kein Modbus ASCII über TCP. Das Gateway auf Modbus TCP oder RTU über TCP umstellen.";

// The 7-bit formats only with Modbus ASCII ("method: ascii").
extern const std::array<SerialFormat, 7> SERIAL_FORMATS;

// The YAML text (LF line ends, final LF) for `points` on `connection` (keys transport,
// host, port, serial_port, baudrate, data_format, timeout_ms, wait_ms, read as sent).
// `hub_name` is trimmed; empty gives "Modbus {host}", "Modbus RTU {port name}" or "Modbus
// ASCII {port name}". Modbus UDP becomes "type: udp"; ASCII over TCP, which the integration
// lacks, is refused. A point with its own `device` (a connection object) goes to a hub of that
// connection; each further hub of the file whose name is taken gets " 2", " 3", ….
// Points with a data type the integration lacks are skipped and named in a closing comment.
// Throws BriselError (400): "Keine Datenpunkte für den Export vorhanden.", "Für den Export
// fehlt die serielle Schnittstelle.", "Unbekanntes Datenformat der seriellen Verbindung.",
// ASCII_TCP_UNSUPPORTED,
// "Für den Export fehlt die IP-Adresse des Geräts.", and the conversion messages of fields
// that cannot be read as numbers.
std::string build_yaml(const Json& points, const Json& connection, const std::string& hub_name = "",
                       std::int64_t scan_interval = 15);

// POST /api/export/home-assistant: {"ok": true, "yaml": text}.
Json export_home_assistant(const Json& request);

}  // namespace brisel::ha_export
