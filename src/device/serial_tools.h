// Connection test, the serial port list and the RTU probe: helpers for setting up a
// connection before reading.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "connection_pool/shared_client.h"
#include "platform/serial_ports.h"
#include "util/json.h"

namespace brisel::device {

using connection_pool::ConnectionPool;
using connection_pool::POOL;

struct UsbSerialChip {
  std::string_view vendor_id;  // four upper-case hexadecimal digits
  std::string_view chip;
};
inline constexpr std::array<UsbSerialChip, 7> USB_SERIAL_CHIPS = {{
    {"0403", "FTDI"},
    {"1A86", "WCH CH340/CH341"},
    {"10C4", "Silicon Labs CP210x"},
    {"067B", "Prolific PL2303"},
    {"0483", "STMicroelectronics"},
    {"2341", "Arduino"},
    {"1D50", "OpenMoko/Open Hardware"},
}};

inline constexpr const char* NO_SERIAL_PORT_HINT =
    "Keine serielle Schnittstelle gefunden. USB-RS485-Adapter einstecken; erscheint er im Windows-Gerätemanager "
    "mit gelbem Warnzeichen, fehlt der Treiber (häufig CH340 oder CP210x).";
inline constexpr const char* NO_SERIAL_SUPPORT_HINT =
    "Die Komponente für serielle Schnittstellen fehlt. RTU über USB ist in dieser Installation nicht verfügbar.";

// Opens (or reuses; rebuilds when the request's `fresh` is set) the shared connection to
// the request's target in a session "Verbindung" and reports it with latency_ms (POST
// /api/connect). Sends no Modbus request. Throws BriselError 400/503.
Json connect_test(const Json& request, ConnectionPool& pool = POOL);

// The ports of the enumerator: none when the system has no serial-port support.
using SerialPortLister = std::function<std::optional<std::vector<platform::SerialPortInfo>>()>;

// The computer's serial ports, USB adapters first, each with the chip recognised from its
// vendor id (GET /api/serial-ports). Never throws.
Json list_serial_ports(const SerialPortLister& lister = platform::list_serial_ports);

// Tests one baud rate and data format on a serial port over a range of unit ids (POST
// /api/rtu-probe) in one session "RTU-Suche" that always reopens the port, in Modbus RTU or,
// with the request's `framing` "ascii", Modbus ASCII; the answer names the framing and the
// transport. Reads the connection only from the request's `connection`. Besides the found
// units it answers `late_units`: units whose answer came only after the timeout (the timeout
// is too short). Throws BriselError 400/503.
Json rtu_probe(const Json& request, ConnectionPool& pool = POOL);

// Probe timeout in whole milliseconds: 100 + 2 × (220000 / baudrate), within 120..1500.
int rtu_probe_timeout_ms(long long baudrate);
// The same for Modbus ASCII, whose frames carry two characters per byte:
// 100 + 2 × (440000 / baudrate), within 120..1500.
int ascii_probe_timeout_ms(long long baudrate);

// (name without trailing digits, trailing number or 0): COM3 before COM10.
std::pair<std::string, long long> _port_sort_key(const std::string& device);

}  // namespace brisel::device
