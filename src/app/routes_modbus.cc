// Routes of one feature area. Modbus access: connection status.
#include "app/route.h"
#include "connection_pool/shared_client.h"

namespace brisel::app {

void add_modbus_routes(RouteTable& routes) {
  routes.push_back(
      {"GET", "/api/connections", Body::none, [](const Request&) { return connection_pool::connection_status(); }});
}

}  // namespace brisel::app
