// The HTTP server on cpp-httplib: one thread per connection, security headers, the
// dispatcher for every request, and serving on 127.0.0.1.
#pragma once

#include <filesystem>
#include <memory>

#include "app/route.h"

namespace httplib {
class Server;
}

namespace brisel::app {

// Connections served at the same time; further ones wait in the listen queue.
inline constexpr int MAX_CONNECTIONS = 256;

// The server with every route. `port` is the port the server will listen on (for the
// Origin and Host rules); `program_dir` holds templates/ and static/. Every request runs
// on a thread of its own.
std::unique_ptr<httplib::Server> build_app(int port, const std::filesystem::path& program_dir,
                                           RouteTable routes = all_routes());

// Runs `server` on 127.0.0.1:`port` until the process ends, with the system's longest listen
// queue. Throws std::runtime_error when the port cannot be bound.
void serve(httplib::Server& server, int port);

}  // namespace brisel::app
