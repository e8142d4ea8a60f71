// The request rules as a table of rows: when a row applies to a route, what refuses the
// request, and the text of the 403.
#include "app/request_rules.h"

#include <httplib.h>

#include "app/app.h"
#include "util/text.h"

namespace brisel::app {
namespace {

bool local_route(const Route& route) { return !route.local_only.empty(); }
bool checks_caller_first(const Route& route) { return local_route(route) && !route.body_before_check; }
bool checks_caller_after_body(const Route& route) { return local_route(route) && route.body_before_check; }
bool open_state_changing(const Route& route) {
  return !local_route(route) && (route.method == "POST" || route.method == "DELETE");
}

bool from_elsewhere(const httplib::Request& req, int port) {
  return (req.remote_addr != "127.0.0.1" && req.remote_addr != "::1") || foreign_origin(req, port);
}

std::string route_text(const Route& route) { return route.local_only; }
std::string foreign_origin_text(const Route&) { return FOREIGN_ORIGIN_MESSAGE; }

struct Rule {
  Stage stage;
  bool (*applies)(const Route&);
  bool (*refuses)(const httplib::Request&, int port);
  std::string (*message)(const Route&);
};

// Checked from the top; the first row that refuses answers. A foreign Origin is refused
// before the body on every route that changes state or is local-only, so that another site's
// page cannot have a body read.
const Rule RULES[] = {
    {Stage::before_body, local_route, foreign_origin, route_text},
    {Stage::before_body, open_state_changing, foreign_origin, foreign_origin_text},
    {Stage::before_body, checks_caller_first, from_elsewhere, route_text},
    {Stage::after_body, checks_caller_after_body, from_elsewhere, route_text},
};

}  // namespace

bool host_allowed(const httplib::Request& req, int port) {
  if (!req.has_header("Host")) return true;
  std::string host = ascii_lower(req.get_header_value("Host"));
  const std::string suffix = ":" + std::to_string(port);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
    if (host == name || host == std::string(name) + suffix) return true;
  return false;
}

bool foreign_origin(const httplib::Request& req, int port) {
  const std::string suffix = ":" + std::to_string(port);
  auto [first, last] = req.headers.equal_range("Origin");
  for (auto it = first; it != last; ++it) {
    std::string origin = ascii_lower(it->second);
    if (origin != "http://127.0.0.1" + suffix && origin != "http://localhost" + suffix) return true;
  }
  return false;
}

std::optional<std::string> refusal(const Route& route, const httplib::Request& req, int port, Stage stage) {
  for (const Rule& rule : RULES)
    if (rule.stage == stage && rule.applies(route) && rule.refuses(req, port)) return rule.message(route);
  return std::nullopt;
}

}  // namespace brisel::app
