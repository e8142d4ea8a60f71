// Write mode state. Until writing arrives, write mode is never on.
#include "modbus_core/write_mode.h"

namespace brisel::modbus_core {

bool write_mode_enabled() { return false; }

}  // namespace brisel::modbus_core
