// Routes of one feature area. Register data: expected-value search, write mode, encoding, writing.
#include "app/route.h"
#include "modbus_core/value_search.h"

namespace brisel::app {

void add_register_data_routes(RouteTable& routes) {
  routes.push_back({"POST", "/api/match-values", Body::strict,
                    [](const Request& r) { return modbus_core::match_register_values(r.body); }});
}

}  // namespace brisel::app
