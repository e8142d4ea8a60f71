// The server object: its thread queue, socket options, headers, and the two ways a request
// reaches the dispatcher (before routing without a body, through a reader with one).
#include "app/http_server.h"

#include <condition_variable>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include <httplib.h>

#include "app/answers.h"
#include "app/app.h"
#include "app/body_reader.h"
#include "app/dispatcher.h"
#include "platform/network.h"

namespace brisel::app {
namespace {

const httplib::Headers SECURITY_HEADERS = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
};

// The library's enqueue returns void in older releases and bool (accepted) in newer ones.
using EnqueueResult = decltype(std::declval<httplib::TaskQueue&>().enqueue(std::function<void()>()));

template <typename Result>
Result accepted() {
  if constexpr (!std::is_void_v<Result>) return true;
}

// One thread per connection, so a request that takes minutes never delays another, and at
// most MAX_CONNECTIONS of them: a further connection waits in the listen queue until one
// ends. The count lives apart from the queue, which the library destroys while connection
// threads may still be ending.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  EnqueueResult enqueue(std::function<void()> fn) override {
    {
      std::unique_lock lock(slots_->mutex);
      slots_->changed.wait(lock, [&] { return slots_->active < MAX_CONNECTIONS; });
      ++slots_->active;
    }
    std::thread([slots = slots_, fn = std::move(fn)] {
      try {
        fn();
      } catch (const std::exception& e) {
        std::cerr << "Unerwarteter Fehler im Anfrage-Thread: " << e.what() << std::endl;
      } catch (...) {
        std::cerr << "Unerwarteter Fehler im Anfrage-Thread." << std::endl;
      }
      std::lock_guard lock(slots->mutex);
      --slots->active;
      slots->changed.notify_all();
    }).detach();
    return accepted<EnqueueResult>();
  }

  // The server stops: wait for the connection threads, which use the server object.
  void shutdown() override {
    std::unique_lock lock(slots_->mutex);
    slots_->changed.wait(lock, [&] { return slots_->active == 0; });
  }

 private:
  struct Slots {
    std::mutex mutex;
    std::condition_variable changed;
    int active = 0;
  };
  std::shared_ptr<Slots> slots_ = std::make_shared<Slots>();
};

// Methods whose body the library reads before routing unless a route takes a reader.
// Requests of other methods are answered without reading a body.
bool carries_body(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// No compression on loopback: it only costs time, and the HTTP library's own client fails on
// some of its compressed answers. The request object is the server's own, not const; dropping
// the header here is what the library reads when it answers.
void drop_accept_encoding(const httplib::Request& req) {
  const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
}

// Every request reaches `dispatcher`. Requests without a body are dispatched before the
// library's own routing, whose patterns would have to match the whole decoded path.
void route_everything(httplib::Server& server, std::shared_ptr<const Dispatcher> dispatcher) {
  server.set_pre_routing_handler([dispatcher](const httplib::Request& req, httplib::Response& res) {
    if (carries_body(req.method)) return httplib::Server::HandlerResponse::Unhandled;
    drop_accept_encoding(req);
    BodySource body(req, nullptr);
    dispatcher->handle(req, res, body);
    return httplib::Server::HandlerResponse::Handled;
  });
  auto with_body = [dispatcher](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
    drop_accept_encoding(req);
    BodySource body(req, &reader);
    dispatcher->handle(req, res, body);
  };
  // Any path, line breaks included.
  const std::string any = R"([\s\S]*)";
  server.Post(any, with_body);
  server.Put(any, with_body);
  server.Patch(any, with_body);
  server.Delete(any, with_body);
}

// Requests the server rejects before routing (malformed, too large), exceptions that escape
// the dispatcher, and the log line of every request.
void answer_outside_dispatch(httplib::Server& server) {
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    if (res.status == 413)
      res.set_content(dump_compact(envelope(BODY_TOO_LARGE_MESSAGE)), "application/json");
    else if (res.status == 400 || res.status == 414)
      res.set_content(dump_compact(envelope(BAD_REQUEST_MESSAGE)), "application/json");
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    answer_error(res, 500, SERVER_ERROR_MESSAGE);
  });
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::cerr << req.remote_addr << " \"" << req.method << " " << req.path << "\" " << res.status << "\n";
  });
}

// The listening socket, which the library keeps in a protected member.
struct ListenSocket : httplib::Server {
  static socket_t of(const httplib::Server& server) { return server.*(&ListenSocket::svr_sock_); }
};

}  // namespace

std::unique_ptr<httplib::Server> build_app(int port, const std::filesystem::path& program_dir, RouteTable routes) {
  auto server = std::make_unique<httplib::Server>();
  server->new_task_queue = [] { return new ThreadPerConnection; };
  // The library's default adds SO_REUSEPORT, which would let a second instance listen on
  // the same port beside the first. Plain address reuse only.
  server->set_socket_options(platform::set_listen_socket_options);
  server->set_default_headers(SECURITY_HEADERS);
  // Headers and body go out in separate writes; without TCP_NODELAY every keep-alive answer
  // waits for the peer's delayed acknowledgement (about 40 ms).
  server->set_tcp_nodelay(true);
  // The library skips a body whose Content-Length exceeds this without keeping it; the
  // dispatcher answers 413 before that and holds every body to its route's limit.
  server->set_payload_max_length(MAX_FILE_BODY_BYTES);
  route_everything(*server, std::make_shared<const Dispatcher>(port, program_dir, std::move(routes)));
  answer_outside_dispatch(*server);
  return server;
}

void serve(httplib::Server& server, int port) {
  if (!server.bind_to_port(BIND_ADDRESS, port))
    throw std::runtime_error("Port " + std::to_string(port) + " kann nicht gebunden werden.");
  // The library listens with a queue of 5 connections; many connections opened at once
  // would then wait for the client's SYN retry (a second). Widen it to the system maximum;
  // on a listening socket this only sets the queue length.
  ::listen(ListenSocket::of(server), SOMAXCONN);
  server.listen_after_bind();
}

}  // namespace brisel::app
