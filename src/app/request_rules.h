// Which request may reach which route: the Host rule, the Origin rule, the local-only rule and
// the body limits, in the order the dispatcher checks them.
//
//   every request   Host header other than 127.0.0.1, localhost or [::1] (with or without the
//                   port): 403 HOST_REFUSED_MESSAGE, the body unread.
//                   Content-Length above MAX_FILE_BODY_BYTES: 413, unread.
//   before_body     local-only route, foreign Origin: 403 with the route's text.
//                   POST or DELETE route, foreign Origin: 403 FOREIGN_ORIGIN_MESSAGE.
//                   local-only route that tests the caller first, caller not on loopback:
//                   403 with the route's text.
//   body limit      body beyond the route's max_body, or a document beyond the JSON memory
//                   budget: 413.
//   after_body      local-only route with body_before_check, caller not on loopback: 403
//                   with the route's text.
#pragma once

#include <optional>
#include <string>

#include "app/route.h"

namespace httplib {
struct Request;
}

namespace brisel::app {

enum class Stage { before_body, after_body };

// The Host header names this machine on loopback, or is absent.
bool host_allowed(const httplib::Request& req, int port);

// An Origin header is present and names anything but the page's own origin (http,
// 127.0.0.1 or localhost, `port`). "null" is foreign. Every Origin header counts.
bool foreign_origin(const httplib::Request& req, int port);

// The 403 text when `req` may not reach `route` at `stage`; none when it may. `port` is the
// port the server listens on.
std::optional<std::string> refusal(const Route& route, const httplib::Request& req, int port, Stage stage);

}  // namespace brisel::app
