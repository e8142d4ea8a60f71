// Routes of one feature area. Register data: expected-value search, write mode, encoding, writing.
#include "app/route.h"

namespace brisel::app {

void add_register_data_routes(RouteTable& routes) { (void)routes; }

}  // namespace brisel::app
