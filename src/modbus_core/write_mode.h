// Write mode: writing to devices is allowed only while it is switched on.
#pragma once

namespace brisel::modbus_core {

// True while write mode is on. Safe from any thread.
bool write_mode_enabled();

}  // namespace brisel::modbus_core
