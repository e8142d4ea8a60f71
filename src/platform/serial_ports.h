// Enumeration of the computer's serial ports with what the system knows about each:
// description, USB manufacturer and USB vendor identifier.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brisel::platform {

struct SerialPortInfo {
  std::string device;                // "COM3", "/dev/ttyUSB0"
  std::string description;           // as the system reports it, may be empty or "n/a"
  std::string manufacturer;          // USB manufacturer string, empty when none
  std::optional<int> usb_vendor_id;  // set only for USB ports
};

// The serial ports present now, in the system's order. None when this system offers no
// serial-port support at all; an empty list when it does but no port exists. Never throws.
std::optional<std::vector<SerialPortInfo>> list_serial_ports();

}  // namespace brisel::platform
