// HTTP application on cpp-httplib. All requests go through one dispatcher so that the
// route table, 404/405, the Host and Origin rules, the body limit and the security headers
// live in one place.
#include "app/app.h"

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <type_traits>
#include <utility>

#include <httplib.h>

#include "platform/network.h"
#include "register_data/write_mode.h"
#include "request/brisel_error.h"
#include "request/storage_error.h"
#include "util/caller_watch.h"
#include "util/text.h"

namespace brisel::app {
namespace {

const httplib::Headers SECURITY_HEADERS = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
};

// The page and its files load nothing from elsewhere and carry no inline script or style.
const char* const CONTENT_SECURITY_POLICY = "default-src 'self'";

// One thread per connection, so a request that takes minutes never delays another, and at
// most MAX_CONNECTIONS of them: a further connection waits in the listen queue until one
// ends. The count lives apart from the queue, which the library destroys while connection
// threads may still be ending.
// The library's enqueue returns void in older releases and bool (accepted) in newer ones.
using EnqueueResult = decltype(std::declval<httplib::TaskQueue&>().enqueue(std::function<void()>()));

template <typename Result>
Result accepted() {
  if constexpr (!std::is_void_v<Result>) return true;
}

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

void answer_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.body = dump_compact(body);  // moved: answers can be megabytes (the catalog listing)
  res.headers.erase("Content-Type");
  res.set_header("Content-Type", "application/json");
}

void answer_error(httplib::Response& res, int status, const std::string& message) {
  answer_json(res, status, envelope(message));
}

// A refused request's body up to this size is read and dropped, so that the connection
// stays usable; a larger one is not read at all.
constexpr std::size_t REFUSED_BODY_DRAINED_BYTES = 64 * 1024;

// Sends the answer already in `res` and then ends the connection, whose request body was not
// read: the library keeps a connection open unless writing the answer fails, so the answer
// goes out through a provider that reports failure once it has written everything.
void close_after_answer(httplib::Response& res) {
  auto text = std::make_shared<std::string>(std::move(res.body));
  res.body.clear();
  res.headers.erase("Content-Type");
  res.set_header("Connection", "close");
  res.set_content_provider(text->size(), "application/json",
                           [text](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             sink.write(text->data() + offset, length);
                             return false;
                           });
}

// The request body as the dispatcher reaches it. For methods that carry a body the library
// hands over a reader before reading anything, so that refused requests are answered without
// their body being taken in, and the body is read here within the route's limit.
class BodySource {
 public:
  enum class Read { ok, too_large, broken };

  BodySource(const httplib::Request& req, const httplib::ContentReader* reader) : req_(req), reader_(reader) {}

  // A body was announced: a Content-Length above 0 or chunked transfer. Without either the
  // body is empty; the library would otherwise wait for the client to close the connection.
  bool present() const {
    if (!reader_) return false;
    if (chunked()) return true;
    return req_.has_header("Content-Length") && declared_length() > 0;
  }

  // More than `bytes` announced, or a chunked body of unknown length.
  bool declared_or_chunked_above(std::size_t bytes) const {
    return present() && (chunked() || declared_length() > bytes);
  }

  // A Content-Length beyond `limit`: answered 413 without reading.
  bool declared_too_large(std::size_t limit) const { return present() && !chunked() && declared_length() > limit; }

  // Reads the whole body into `out`, keeping at most `limit` bytes. A longer chunked body is
  // read on without being kept (up to the library's limit), so that the answer is not
  // mistaken for the start of the next request.
  Read read(std::string& out, std::size_t limit) {
    out.clear();
    if (!present()) return Read::ok;
    if (!chunked()) out.reserve(static_cast<std::size_t>(declared_length()));
    bool too_large = false;
    std::size_t total = 0;
    bool complete = (*reader_)([&](const char* data, std::size_t size) {
      total += size;
      if (too_large || size > limit - out.size()) {
        if (!too_large) std::string().swap(out);
        too_large = true;
        return total <= MAX_FILE_BODY_BYTES;
      }
      out.append(data, size);
      return true;
    });
    consumed_ = true;
    if (too_large) return Read::too_large;
    return complete ? Read::ok : Read::broken;
  }

  // Reads and drops an announced body that the request does not use, so that the next
  // request on the same connection starts where it should. Nothing of it is kept; a
  // Content-Length beyond the library's limit is skipped by the library itself.
  void discard() {
    if (consumed_ || !present()) return;
    consumed_ = true;
    std::size_t total = 0;
    (*reader_)([&](const char*, std::size_t size) {
      total += size;
      return total <= MAX_FILE_BODY_BYTES;
    });
  }

 private:
  bool chunked() const {
    return ascii_lower(req_.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
  }
  std::uint64_t declared_length() const {
    // Digits only: anything else is no length (0), as the library reads it.
    auto text = req_.get_header_value("Content-Length");
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
  }

  const httplib::Request& req_;
  const httplib::ContentReader* reader_;
  bool consumed_ = false;
};

std::vector<std::string> split_segments(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

// The raw request target split at "/" and each segment decoded, so that an encoded "/"
// stays inside its segment.
std::vector<std::string> request_segments(const httplib::Request& req) {
  std::string raw = req.target.substr(0, req.target.find('?'));
  if (raw.empty() || raw[0] != '/') raw = req.path;
  auto segments = split_segments(raw);
  for (auto& s : segments) s = httplib::detail::decode_url(s, false);
  return segments;
}

bool match(const std::vector<std::string>& pattern, const std::vector<std::string>& segments,
           std::vector<std::string>* params) {
  if (pattern.size() != segments.size()) return false;
  params->clear();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto& p = pattern[i];
    if (p.size() > 1 && p.front() == '{' && p.back() == '}') {
      if (segments[i].empty()) return false;
      params->push_back(segments[i]);
    } else if (p != segments[i]) {
      return false;
    }
  }
  return true;
}

bool host_allowed(const httplib::Request& req, int port) {
  if (!req.has_header("Host")) return true;
  std::string host = ascii_lower(req.get_header_value("Host"));
  const std::string suffix = ":" + std::to_string(port);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"})
    if (host == name || host == std::string(name) + suffix) return true;
  return false;
}

// An Origin header is present and names anything but the page's own origin (http,
// 127.0.0.1 or localhost, this port). "null" is foreign. Every Origin header counts.
bool foreign_origin(const httplib::Request& req, int port) {
  const std::string suffix = ":" + std::to_string(port);
  auto [first, last] = req.headers.equal_range("Origin");
  for (auto it = first; it != last; ++it) {
    std::string origin = ascii_lower(it->second);
    if (origin != "http://127.0.0.1" + suffix && origin != "http://localhost" + suffix) return true;
  }
  return false;
}

bool local_caller(const httplib::Request& req, int port) {
  if (req.remote_addr != "127.0.0.1" && req.remote_addr != "::1") return false;
  return !foreign_origin(req, port);
}

// The parsed body as `mode` says; none when a strict body is not JSON. Strict and lenient
// bodies that are false, 0, null, "", [] or {} count as {}. A body whose document would take
// more memory than its size warrants is refused as too large in either mode.
struct ParsedBody {
  std::optional<Json> value;
  bool too_costly = false;
};

ParsedBody parse_body(const std::string& text, Body mode) {
  ParsedJson parsed = parse_json_within(text, json_memory_budget(text.size()));
  if (parsed.too_costly) return {std::nullopt, true};
  if (!parsed.value) {
    if (mode == Body::strict) return {};
    return {Json::object()};
  }
  if (!truthy(*parsed.value)) return {Json::object()};
  return {std::move(parsed.value)};
}

bool api_path(const std::vector<std::string>& segments) { return !segments.empty() && segments[0] == "api"; }

struct CompiledRoute {
  Route route;
  std::vector<std::string> pattern;
};

class Application {
 public:
  Application(int port, std::filesystem::path program_dir, RouteTable routes)
      : port_(port), program_dir_(std::move(program_dir)) {
    for (auto& r : routes) {
      auto pattern = split_segments(r.path);
      compiled_.push_back({std::move(r), std::move(pattern)});
    }
  }

  void handle(const httplib::Request& req, httplib::Response& res, BodySource& body) {
    if (!host_allowed(req, port_)) {
      body.discard();
      return answer_error(res, 403, HOST_REFUSED_MESSAGE);
    }
    if (body.declared_too_large(MAX_FILE_BODY_BYTES)) return too_large(body, res);
    auto segments = request_segments(req);
    if (req.method == "GET" || req.method == "HEAD") {
      if (segments.size() == 1 && segments[0].empty()) return page(res);
      if (segments.size() >= 2 && segments[0] == "static") return static_file(segments, res);
    }
    bool path_known = false;
    std::vector<std::string> params;
    for (const auto& c : compiled_) {
      if (!match(c.pattern, segments, &params)) continue;
      path_known = true;
      std::string method = req.method == "HEAD" ? "GET" : req.method;
      if (c.route.method == method) return run(c.route, std::move(params), req, res, body);
    }
    body.discard();
    bool page_path = segments.size() == 1 && segments[0].empty();
    bool static_path = segments.size() >= 2 && segments[0] == "static";
    if (path_known || page_path || static_path) {
      if (api_path(segments)) return answer_error(res, 405, METHOD_NOT_ALLOWED_MESSAGE);
      res.status = 405;
      res.set_content("405 Methode nicht erlaubt", "text/plain; charset=utf-8");
      return;
    }
    if (api_path(segments)) return answer_error(res, 404, NOT_FOUND_MESSAGE);
    not_found(res);
  }

 private:
  void run(const Route& route, std::vector<std::string> params, const httplib::Request& req, httplib::Response& res,
           BodySource& body) {
    Request request;
    // A large body is emptied level by level when the request ends (see release_json).
    struct ReleaseBody {
      Json& body;
      ~ReleaseBody() { release_json(body); }
    } release{request.body};
    try {
      request.params = std::move(params);
      request.remote_addr = req.remote_addr;
      if (auto refusal = refused_before_body(route, req)) {
        answer_error(res, 403, *refusal);
        // Another site's page may send a large body to have it read: more than a little is
        // left unread, and the connection ends with the answer.
        if (body.declared_or_chunked_above(REFUSED_BODY_DRAINED_BYTES)) return close_after_answer(res);
        return body.discard();
      }
      if (body.declared_too_large(route.max_body)) return too_large(body, res);
      if (route.body == Body::strict || route.body == Body::lenient) {
        ParsedBody parsed;
        {
          std::string text;
          switch (body.read(text, route.max_body)) {
            case BodySource::Read::ok: break;
            case BodySource::Read::too_large: return too_large(body, res);
            case BodySource::Read::broken: return answer_error(res, 400, BAD_REQUEST_MESSAGE);
          }
          parsed = parse_body(text, route.body);
        }  // the text is freed before the operation runs
        if (parsed.too_costly) return too_large(body, res);
        if (!parsed.value) return answer_error(res, 400, BAD_REQUEST_MESSAGE);
        request.body = std::move(*parsed.value);
      } else {
        body.discard();
        if (route.body == Body::query)
          for (const auto& name : route.query_names)
            request.query[name] = req.has_param(name) ? req.get_param_value(name) : "";
      }
      if (!route.local_only.empty() && route.body_before_check && !local_caller(req, port_))
        return answer_error(res, 403, route.local_only);
      // Every operation expects an object. A body that is a non-empty list or text, true
      // or a non-zero number fails here, for every route alike, as an unexpected failure.
      if (!request.body.is_object()) throw std::invalid_argument("request body is not a JSON object");
      // Device work stops between two requests to the device once the caller has hung up.
      CallerWatch watch([&req] { return req.is_connection_closed(); });
      answer_json(res, 200, route.run(request));
    } catch (const CallerGone&) {
      answer_error(res, 503, CALLER_GONE_MESSAGE);
    } catch (const StorageError& e) {
      // A store failure that no route answered with its own message.
      std::cerr << "Unerwarteter Fehler bei " << req.method << " " << req.path << ": " << e.what() << std::endl;
      answer_error(res, 500, SERVER_ERROR_MESSAGE);
    } catch (const BriselError& e) {
      answer_error(res, e.status_code(), e.what());
    } catch (const std::exception& e) {
      std::cerr << "Unerwarteter Fehler bei " << req.method << " " << req.path << ": " << typeid(e).name() << ": "
                << e.what() << std::endl;
      answer_error(res, 500, SERVER_ERROR_MESSAGE);
    } catch (...) {
      std::cerr << "Unerwarteter Fehler bei " << req.method << " " << req.path << std::endl;
      answer_error(res, 500, SERVER_ERROR_MESSAGE);
    }
  }

  // The 403 text for a request refused before its body is read: a foreign Origin on a route
  // that changes state or is local-only (each local-only route with its own text), and a
  // caller from elsewhere on a local-only route that tests the caller first.
  std::optional<std::string> refused_before_body(const Route& route, const httplib::Request& req) const {
    bool local_route = !route.local_only.empty();
    bool state_changing = route.method == "POST" || route.method == "DELETE";
    if ((local_route || state_changing) && foreign_origin(req, port_))
      return local_route ? route.local_only : FOREIGN_ORIGIN_MESSAGE;
    if (local_route && !route.body_before_check && !local_caller(req, port_)) return route.local_only;
    return std::nullopt;
  }

  // 413 for a body beyond the limit. A body announced by its length is skipped unread; the
  // answer asks the client to close the connection in any case.
  static void too_large(BodySource& body, httplib::Response& res) {
    body.discard();
    answer_error(res, 413, BODY_TOO_LARGE_MESSAGE);
    res.set_header("Connection", "close");
  }

  void page(httplib::Response& res) {
    std::ifstream in(program_dir_ / "templates" / "index.html", std::ios::binary);
    if (!in) return answer_error(res, 500, SERVER_ERROR_MESSAGE);
    std::stringstream text;
    text << in.rdbuf();
    std::string html = text.str();
    const std::string placeholder = "{{ app_version }}";
    for (std::size_t at; (at = html.find(placeholder)) != std::string::npos;)
      html.replace(at, placeholder.size(), APP_VERSION);
    res.status = 200;
    res.set_header("Content-Security-Policy", CONTENT_SECURITY_POLICY);
    res.set_content(html, "text/html; charset=utf-8");
  }

  void static_file(const std::vector<std::string>& segments, httplib::Response& res) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path root = fs::weakly_canonical(program_dir_ / "static", ec);
    fs::path file = root;
    for (std::size_t i = 1; i < segments.size(); ++i) {
      const auto& s = segments[i];
      if (s.empty() || s == "." || s == ".." || s.find_first_of("/\\:") != std::string::npos ||
          s.find('\0') != std::string::npos)
        return not_found(res);
      file /= s;
    }
    fs::path real = fs::weakly_canonical(file, ec);
    if (ec || !fs::is_regular_file(real, ec)) return not_found(res);
    auto [a, b] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (a != root.end()) return not_found(res);  // a symlink that leads out of the folder
    std::ifstream in(real, std::ios::binary);
    if (!in) return not_found(res);
    std::stringstream content;
    content << in.rdbuf();
    res.status = 200;
    res.set_header("Content-Security-Policy", CONTENT_SECURITY_POLICY);
    res.set_content(content.str(), content_type(real.extension().string()));
  }

  static std::string content_type(const std::string& ext) {
    static const std::map<std::string, std::string> TYPES = {
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
        {".woff2", "font/woff2"},
    };
    auto it = TYPES.find(ascii_lower(ext));
    return it == TYPES.end() ? "application/octet-stream" : it->second;
  }

  static void not_found(httplib::Response& res) {
    res.status = 404;
    res.set_content("404 Nicht gefunden", "text/plain; charset=utf-8");
  }

  int port_;
  std::filesystem::path program_dir_;
  std::vector<CompiledRoute> compiled_;
};

// Methods whose body the library reads before routing unless a route takes a reader.
// Requests of other methods are answered without reading a body.
bool carries_body(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// The listening socket, which the library keeps in a protected member.
struct ListenSocket : httplib::Server {
  static socket_t of(const httplib::Server& server) { return server.*(&ListenSocket::svr_sock_); }
};

}  // namespace

Json envelope(const std::string& message) { return Json{{"ok", false}, {"error", message}}; }

Json health() {
  return Json{{"ok", true},
              {"service", SERVICE_NAME},
              {"version", APP_VERSION},
              {"read_only", !register_data::write_mode_enabled()}};
}

std::unique_ptr<httplib::Server> build_app(int port, const std::filesystem::path& program_dir, RouteTable routes) {
  auto server = std::make_unique<httplib::Server>();
  auto app = std::make_shared<Application>(port, program_dir, std::move(routes));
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
  // Requests without a body are dispatched before the library's own routing, whose
  // patterns would have to match the whole decoded path.
  server->set_pre_routing_handler([app](const httplib::Request& req, httplib::Response& res) {
    if (carries_body(req.method)) return httplib::Server::HandlerResponse::Unhandled;
    // No compression on loopback: it only costs time, and the HTTP library's own client
    // fails on some of its compressed answers. The request object is the server's own,
    // not const; dropping the header here is what the library reads when it answers.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    BodySource body(req, nullptr);
    app->handle(req, res, body);
    return httplib::Server::HandlerResponse::Handled;
  });
  auto with_body = [app](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    BodySource body(req, &reader);
    app->handle(req, res, body);
  };
  // Any path, line breaks included.
  const std::string any = R"([\s\S]*)";
  server->Post(any, with_body);
  server->Put(any, with_body);
  server->Patch(any, with_body);
  server->Delete(any, with_body);
  server->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // Requests the server rejects before routing (malformed, too large).
    if (!res.body.empty()) return;
    if (res.status == 413)
      res.set_content(dump_compact(envelope(BODY_TOO_LARGE_MESSAGE)), "application/json");
    else if (res.status == 400 || res.status == 414)
      res.set_content(dump_compact(envelope(BAD_REQUEST_MESSAGE)), "application/json");
  });
  server->set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    answer_error(res, 500, SERVER_ERROR_MESSAGE);
  });
  server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::cerr << req.remote_addr << " \"" << req.method << " " << req.path << "\" " << res.status << "\n";
  });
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
