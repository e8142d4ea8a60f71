// Routes of one feature area. Device features: reading, scans, polling, connection test, serial ports, RTU probe.
#include "app/route.h"

namespace brisel::app {

void add_device_routes(RouteTable& routes) { (void)routes; }

}  // namespace brisel::app
