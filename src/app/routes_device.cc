// Routes of one feature area. Device features: reading, scans, polling, connection test, serial ports, RTU probe,
// network discovery, raw requests, diagnostic functions and the function check.
#include "app/route.h"
#include "app/store_slots.h"
#include "connection_pool/traffic.h"
#include "device/device_identification.h"
#include "device/fault_finder.h"
#include "device/polling.h"
#include "device/raw_request.h"
#include "device/read_values.h"
#include "device/register_scan.h"
#include "device/serial_tools.h"
#include "device/sunspec_scan.h"
#include "device/timing_advice.h"
#include "device/unit_scan.h"
#include "discovery/network_scan.h"

namespace brisel::app {
namespace {

using BodyOperation = Json (*)(const Json&, connection_pool::ConnectionPool&);

// Builds a strict POST route for an operation that needs the connection pool. The lambda captures
// the function pointer by value, because the route outlives this call, and passes the process-wide
// POOL by reference at each request.
Route post(const char* path, BodyOperation operation) {
  return {"POST", path, Body::strict,
          [operation](const Request& request) { return operation(request.body, connection_pool::POOL); }};
}

}  // namespace

// Operations with the signature of BodyOperation go through post(); those that take only the body,
// or need more than body and pool, get their own lambda. The lambdas run per request, so building
// the table contacts no device.
void add_device_routes(RouteTable& routes) {
  routes.push_back(post("/api/connect", device::connect_test));
  routes.push_back(
      {"GET", "/api/serial-ports", Body::none, [](const Request&) { return device::list_serial_ports(); }});
  routes.push_back(post("/api/rtu-probe", device::rtu_probe));
  routes.push_back({"GET", "/api/interfaces", Body::none, [](const Request&) {
                      // list_interfaces gives just the list, so the "ok" member is added here; the
                      // other routes of this function return the operation's result as it is.
                      return Json{{"ok", true}, {"interfaces", discovery::list_interfaces()}};
                    }});
  routes.push_back({"POST", "/api/network-scan", Body::strict,
                    [](const Request& request) { return discovery::scan_network(request.body); }});
  routes.push_back({"POST", "/api/unit-scan", Body::strict,
                    [](const Request& request) { return device::scan_unit_ids(request.body); }});
  routes.push_back(post("/api/read", device::read_values));
  routes.push_back({"POST", "/api/register-scan", Body::strict,
                    [](const Request& request) { return device::scan_registers(request.body); }});
  routes.push_back(post("/api/poll", device::poll_points));
  routes.push_back(post("/api/sunspec-scan", device::sunspec_scan));
  routes.push_back({"POST", "/api/device-identification", Body::strict,
                    [](const Request& request) { return device::read_device_identification(request.body); }});
  Route traffic{"GET", "/api/traffic", Body::query, [](const Request& request) {
                  return connection_pool::traffic(request.query_value("connection"), request.query_value("since"));
                }};
  // Both names must be listed for the request to carry them. An absent parameter reaches traffic()
  // as "", so the operation itself handles the missing case and reads `since` as text.
  traffic.query_names = {"connection", "since"};
  routes.push_back(std::move(traffic));
  // Raw requests and diagnostic functions may write: local callers only, as every write.
  Route raw{"POST", "/api/raw-request", Body::strict, [](const Request& request) {
              // write_journal() is called inside the lambda, so the journal is looked up when a
              // request runs and not while the table is built.
              return device::send_raw_request(request.body, register_data::WRITE_MODE, connection_pool::POOL,
                                              write_journal());
            }};
  Route diagnostic{"POST", "/api/diagnostic-function", Body::strict, [](const Request& request) {
                     return device::run_diagnostic_function(request.body, register_data::WRITE_MODE,
                                                            connection_pool::POOL, write_journal());
                   }};
  // The loop goes over pointers so that the message is set on the two routes themselves; a braced
  // list of Route values would hold copies that are const and could not be moved from. The message
  // has to be set before the push, since the table keeps the moved route. Afterwards `raw` and
  // `diagnostic` are moved-from and must not be used. body_before_check stays false, so a remote
  // caller is refused before the body is read.
  for (Route* route : {&raw, &diagnostic}) {
    route->local_only = "Anfragen senden ist nur lokal erlaubt.";
    routes.push_back(std::move(*route));
  }
  routes.push_back(post("/api/function-check", device::check_functions));
  routes.push_back(post("/api/diagnose", device::diagnose));
  routes.push_back(post("/api/timing-advice", device::timing_advice));
}

}  // namespace brisel::app
