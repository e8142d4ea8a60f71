// Routes of one feature area. Modbus access: connection status.
#include "app/route.h"

namespace brisel::app {

void add_modbus_routes(RouteTable& routes) { (void)routes; }

}  // namespace brisel::app
