// Routes of one feature area. Device features: reading, scans, polling, connection test, serial ports, RTU probe.
#include "app/route.h"
#include "connection_pool/traffic.h"
#include "device/device_identification.h"
#include "device/network_scan.h"
#include "device/polling.h"
#include "device/read_values.h"
#include "device/register_scan.h"
#include "device/serial_tools.h"
#include "device/sunspec_scan.h"
#include "device/unit_scan.h"

namespace brisel::app {
namespace {

using BodyOperation = Json (*)(const Json&, modbus_core::ConnectionPool&);

Route post(const char* path, BodyOperation operation) {
  return {"POST", path, Body::strict,
          [operation](const Request& request) { return operation(request.body, modbus_core::POOL); }};
}

}  // namespace

void add_device_routes(RouteTable& routes) {
  routes.push_back(post("/api/connect", modbus_core::connect_test));
  routes.push_back(
      {"GET", "/api/serial-ports", Body::none, [](const Request&) { return modbus_core::list_serial_ports(); }});
  routes.push_back(post("/api/rtu-probe", modbus_core::rtu_probe));
  routes.push_back({"GET", "/api/interfaces", Body::none, [](const Request&) {
                      return Json{{"ok", true}, {"interfaces", device::list_interfaces()}};
                    }});
  routes.push_back({"POST", "/api/network-scan", Body::strict,
                    [](const Request& request) { return device::scan_network(request.body); }});
  routes.push_back({"POST", "/api/unit-scan", Body::strict,
                    [](const Request& request) { return modbus_core::scan_unit_ids(request.body); }});
  routes.push_back(post("/api/read", modbus_core::read_values));
  routes.push_back({"POST", "/api/register-scan", Body::strict,
                    [](const Request& request) { return modbus_core::scan_registers(request.body); }});
  routes.push_back(post("/api/poll", modbus_core::poll_points));
  routes.push_back(post("/api/sunspec-scan", device::sunspec_scan));
  routes.push_back(post("/api/device-identification", device::read_device_identification));
  Route traffic{"GET", "/api/traffic", Body::query, [](const Request& request) {
                  return connection_pool::traffic(request.query_value("connection"), request.query_value("since"));
                }};
  traffic.query_names = {"connection", "since"};
  routes.push_back(std::move(traffic));
}

}  // namespace brisel::app
