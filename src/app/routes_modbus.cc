// Routes of one feature area. Modbus access: connection status, communication statistics,
// closing a connection and ending its pause.
#include "app/route.h"
#include "connection_pool/shared_client.h"
#include "connection_pool/statistics_view.h"

namespace brisel::app {

// The two views are GET routes. Reset, close and retry act on a connection and are POST, which
// puts them under the check for another site's Origin.
void add_modbus_routes(RouteTable& routes) {
  routes.push_back(
      {"GET", "/api/connections", Body::none, [](const Request&) { return connection_pool::connection_status(); }});
  Route statistics{"GET", "/api/statistics", Body::query, [](const Request& request) {
                     return connection_pool::statistics(request.query_value("connection"));
                   }};
  // Without this entry the parameter would not be collected for the route. When the caller leaves
  // it out, statistics() receives "" and has to answer that case itself.
  statistics.query_names = {"connection"};
  routes.push_back(std::move(statistics));
  routes.push_back({"POST", "/api/statistics/reset", Body::strict,
                    [](const Request& request) { return connection_pool::reset_statistics(request.body); }});
  routes.push_back({"POST", "/api/connections/close", Body::strict,
                    [](const Request& request) { return connection_pool::disconnect_device(request.body); }});
  // Like reset and close, this operation receives the complete body and finds the connection in
  // it, so nothing is checked at this level.
  routes.push_back({"POST", "/api/connections/retry", Body::strict,
                    [](const Request& request) { return connection_pool::retry_device(request.body); }});
}

}  // namespace brisel::app
