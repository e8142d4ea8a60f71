// The whole route table, apart from the HTTP frame in app.cc, so that the frame builds and
// is tested without the features behind the routes.
#include <utility>

#include "app/route.h"

namespace brisel::app {

RouteTable all_routes(Shutdown shutdown) {
  RouteTable routes;
  add_shell_routes(routes, std::move(shutdown));
  add_modbus_routes(routes);
  add_register_data_routes(routes);
  add_device_routes(routes);
  add_library_routes(routes);
  add_export_routes(routes);
  add_ai_routes(routes);
  add_demo_routes(routes);
  return routes;
}

}  // namespace brisel::app
