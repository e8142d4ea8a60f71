// The route table: method and path mapped to one operation, with the way the request
// body is read and the local-only rule.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "util/json.h"

namespace brisel::app {

// How a route reads its body. strict: JSON, anything else 400 "Ungültige Anfrage.";
// lenient: JSON, anything else counts as {}; query: named query parameters; none.
// In strict and lenient mode null, false, 0, "", [] and {} become {}; any other value that
// is not an object fails as an unexpected failure (500), so operations always get an object.
// POST and DELETE routes refuse a request that carries another site's Origin (403) before
// the body is read.
enum class Body { strict, lenient, query, none };

// Largest request body of a route: 1 MB, far above any request the page makes; the routes
// that take a whole file (profile save, backup restore, catalog and template import) allow
// 32 MB. A larger body is answered 413 and not kept.
inline constexpr std::size_t MAX_BODY_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_FILE_BODY_BYTES = 32 * 1024 * 1024;

struct Request {
  Json body = Json::object();
  std::map<std::string, std::string> query;  // the route's query names, "" when absent
  std::vector<std::string> params;           // the {segments} of the path, in order
  std::string remote_addr;

  const std::string& query_value(const std::string& name) const;
};

using Operation = std::function<Json(const Request&)>;

struct Route {
  std::string method;  // "GET", "POST", "DELETE"
  std::string path;    // "/api/device-catalog/{entry_id}": a {name} is one path segment
  Body body;
  Operation run;  // its result is answered with status 200
  std::vector<std::string> query_names = {};
  // Local-only routes: the 403 message. Empty for routes open to every caller.
  std::string local_only = {};
  // For local-only routes: read the body before testing the caller (lenient bodies). A
  // foreign Origin is refused before the body all the same.
  bool body_before_check = false;
  std::size_t max_body = MAX_BODY_BYTES;
};

using RouteTable = std::vector<Route>;

// `route` allowed a whole file as its body (MAX_FILE_BODY_BYTES).
inline Route takes_file(Route route) {
  route.max_body = MAX_FILE_BODY_BYTES;
  return route;
}

// Route groups; each feature area adds its routes to the table in its own file.
// Ends the program after the answer is sent; given by the start mode. The routes of a
// server built without one answer shutdown requests and keep running.
using Shutdown = std::function<void()>;

void add_shell_routes(RouteTable& routes, Shutdown shutdown = {});
void add_modbus_routes(RouteTable& routes);
void add_register_data_routes(RouteTable& routes);
void add_device_routes(RouteTable& routes);
void add_library_routes(RouteTable& routes);
void add_export_routes(RouteTable& routes);
void add_ai_routes(RouteTable& routes);
void add_demo_routes(RouteTable& routes);

// Every route of the program.
RouteTable all_routes(Shutdown shutdown = {});

}  // namespace brisel::app
