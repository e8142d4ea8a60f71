// The German texts for a serial port that does not open: a hint for each of the two failures
// a technician can fix himself (no permission, another program holds the port), else the
// port's name with the system's text.
#pragma once

#include <string>

#include "platform/serial_io.h"

namespace brisel::modbus {

// The reason of a failed `open` of the port `name` as the client reports it: the hint for
// an access_denied or busy failure, else `open.text`. Empty when the port opened.
std::string serial_open_reason(const std::string& name, const platform::SerialOpen& open);

std::string access_denied_hint(const std::string& name);
std::string port_busy_hint(const std::string& name);
// A port that opened but refused the line settings; `text` is the system's reason.
std::string settings_refused_hint(const std::string& name, const std::string& text);
// True when `reason` is one of those hints, which callers show instead of a general text.
bool is_open_hint(const std::string& reason);
// True when `reason` is the settings hint: the port itself is there, so retrying with other
// settings needs no pause.
bool is_settings_refused(const std::string& reason);

}  // namespace brisel::modbus
