// The dispatcher: every request goes through it, so that the route table, 404 and 405, the
// request rules and the error envelope live in one place.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "app/route.h"
#include "app/static_files.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace brisel::app {

class BodySource;

class Dispatcher {
 public:
  // `port` is the port the server listens on (for the Host and Origin rules); `program_dir`
  // holds templates/ and static/.
  Dispatcher(int port, std::filesystem::path program_dir, RouteTable routes);

  // Answers `req` into `res`: the page and static files for GET and HEAD, a route by method
  // and path (a HEAD request runs the GET route), 405 for a known path with another method,
  // 404 otherwise; API paths answer in the error envelope. Runs the route on the calling
  // thread and catches everything it throws. Safe from any request thread.
  void handle(const httplib::Request& req, httplib::Response& res, BodySource& body) const;

 private:
  struct CompiledRoute {
    Route route;
    std::vector<std::string> pattern;
  };

  void run(const Route& route, std::vector<std::string> params, const httplib::Request& req, httplib::Response& res,
           BodySource& body) const;
  void answer_unrouted(bool path_known, const std::vector<std::string>& segments, httplib::Response& res) const;

  int port_;
  StaticFiles files_;
  std::vector<CompiledRoute> compiled_;
};

}  // namespace brisel::app
