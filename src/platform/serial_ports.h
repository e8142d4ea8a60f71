// Enumeration of the computer's serial ports with what the system knows about each:
// description, USB manufacturer and USB vendor identifier.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brisel::platform {

struct SerialPortInfo {
  std::string device;                // "COM3", "/dev/ttyUSB0"
  std::string description;           // as the system reports it, may be empty or "n/a"
  std::string manufacturer;          // USB manufacturer string, empty when none
  std::optional<int> usb_vendor_id;  // set only for USB ports
  std::string stable_name = {};      // Linux: the /dev/serial/by-id link to it, kept across re-plugging
};

// Where Linux keeps a link per serial adapter named by its product and serial number.
inline constexpr const char* STABLE_PORT_DIR = "/dev/serial/by-id";

// The links in `dir` by the device they point to ("/dev/ttyUSB0" → "/dev/serial/by-id/usb-…");
// of two links to one device the first in name order. Empty when `dir` does not exist (no
// adapter plugged in, or not Linux). Never throws.

// The serial ports present now, in the system's order. None when this system offers no
// serial-port support at all; an empty list when it does but no port exists. Never throws.
std::map<std::string, std::string> stable_port_names(const std::string& dir = STABLE_PORT_DIR);

std::optional<std::vector<SerialPortInfo>> list_serial_ports();

}  // namespace brisel::platform
