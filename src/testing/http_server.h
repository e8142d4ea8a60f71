// A real HTTP server on 127.0.0.1 with a free port, for tests: canned answers for the update
// check and AI lookups, or the whole application.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace brisel::testing {

class LocalHttpServer {
 public:
  // Takes over `server`, binds it to 127.0.0.1:`port` (0: any free port) and serves it on
  // a thread until destruction.
  explicit LocalHttpServer(std::unique_ptr<httplib::Server> server, int port = 0);
  LocalHttpServer() : LocalHttpServer(std::make_unique<httplib::Server>()) {}
  ~LocalHttpServer();

  httplib::Server& server() { return *server_; }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  httplib::Client client() const;

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

// A loopback port that is free at the moment of the call.
int free_port();

}  // namespace brisel::testing
