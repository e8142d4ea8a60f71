// The program's health answer and the error envelope.
#include "app/app.h"

#include "register_data/write_mode.h"

namespace brisel::app {

Json envelope(const std::string& message) { return Json{{"ok", false}, {"error", message}}; }

Json health() {
  return Json{{"ok", true},
              {"service", SERVICE_NAME},
              {"version", APP_VERSION},
              {"read_only", !register_data::write_mode_enabled()}};
}

}  // namespace brisel::app
