// Loopback HTTP servers for tests.
#include "testing/http_server.h"

#include <chrono>
#include <stdexcept>

#include "platform/network.h"

namespace brisel::testing {

LocalHttpServer::LocalHttpServer(std::unique_ptr<httplib::Server> server, int port) : server_(std::move(server)) {
  server_->set_socket_options(platform::set_listen_socket_options);
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  if (port_ <= 0) throw std::runtime_error("no free loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalHttpServer::~LocalHttpServer() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

httplib::Client LocalHttpServer::client() const {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(20, 0);
  // httplib writes headers and body separately; without this a POST body waits ~40 ms for
  // the server's delayed ACK.
  client.set_tcp_nodelay(true);
  return client;
}

int free_port() { return platform::free_loopback_port(); }

}  // namespace brisel::testing
