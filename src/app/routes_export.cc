// Routes of one feature area. Exports: meter list and Home Assistant YAML.
#include "app/route.h"

namespace brisel::app {

void add_export_routes(RouteTable& routes) { (void)routes; }

}  // namespace brisel::app
