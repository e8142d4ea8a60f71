// HTTP application on cpp-httplib. All requests go through one dispatcher so that the
// route table, 404/405, the Host rule and the security headers live in one place.
#include "app/app.h"

#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "app/brisel_error.h"
#include "modbus_core/write_mode.h"
#include "platform/network.h"
#include "util/text.h"

namespace brisel::app {
namespace {

const httplib::Headers SECURITY_HEADERS = {
    {"Cache-Control", "no-store"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
};

// One thread per connection: a request that takes minutes never delays another.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::thread([fn = std::move(fn)] {
      try {
        fn();
      } catch (const std::exception& e) {
        std::cerr << "Unerwarteter Fehler im Anfrage-Thread: " << e.what() << std::endl;
      } catch (...) {
        std::cerr << "Unerwarteter Fehler im Anfrage-Thread." << std::endl;
      }
    }).detach();
  }
  void shutdown() override {}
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

bool local_caller(const httplib::Request& req, int port) {
  if (req.remote_addr != "127.0.0.1" && req.remote_addr != "::1") return false;
  if (!req.has_header("Origin")) return true;
  std::string origin = ascii_lower(req.get_header_value("Origin"));
  const std::string suffix = ":" + std::to_string(port);
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

// Reads the body as `mode` says; none when a strict body is not JSON.
std::optional<Json> read_body(const httplib::Request& req, Body mode) {
  auto parsed = parse_json(req.body);
  if (!parsed) {
    if (mode == Body::strict) return std::nullopt;
    return Json::object();
  }
  if (!truthy(*parsed)) return Json::object();
  return parsed;
}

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

  void handle(const httplib::Request& req, httplib::Response& res) {
    if (!host_allowed(req, port_)) return answer_error(res, 403, HOST_REFUSED_MESSAGE);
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
      if (c.route.method == method) return run(c.route, std::move(params), req, res);
    }
    bool page_path = segments.size() == 1 && segments[0].empty();
    bool static_path = segments.size() >= 2 && segments[0] == "static";
    if (path_known || page_path || static_path) {
      res.status = 405;
      res.set_content("405 Methode nicht erlaubt", "text/plain; charset=utf-8");
      return;
    }
    not_found(res);
  }

 private:
  void run(const Route& route, std::vector<std::string> params, const httplib::Request& req,
           httplib::Response& res) {
    try {
      Request request;
      request.params = std::move(params);
      request.remote_addr = req.remote_addr;
      bool local_route = !route.local_only.empty();
      if (local_route && !route.body_before_check && !local_caller(req, port_))
        return answer_error(res, 403, route.local_only);
      if (route.body == Body::strict || route.body == Body::lenient) {
        auto body = read_body(req, route.body);
        if (!body) return answer_error(res, 400, BAD_REQUEST_MESSAGE);
        request.body = std::move(*body);
      } else if (route.body == Body::query) {
        for (const auto& name : route.query_names)
          request.query[name] = req.has_param(name) ? req.get_param_value(name) : "";
      }
      if (local_route && route.body_before_check && !local_caller(req, port_))
        return answer_error(res, 403, route.local_only);
      answer_json(res, 200, route.run(request));
    } catch (const BriselError& e) {
      answer_error(res, e.status_code(), e.what());
    } catch (const std::exception& e) {
      std::cerr << "Unerwarteter Fehler bei " << req.method << " " << req.path << ": "
                << typeid(e).name() << ": " << e.what() << std::endl;
      answer_error(res, 500, SERVER_ERROR_MESSAGE);
    } catch (...) {
      std::cerr << "Unerwarteter Fehler bei " << req.method << " " << req.path << std::endl;
      answer_error(res, 500, SERVER_ERROR_MESSAGE);
    }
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
    res.set_content(content.str(), content_type(real.extension().string()));
  }

  static std::string content_type(const std::string& ext) {
    static const std::map<std::string, std::string> TYPES = {
        {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},       {".html", "text/html; charset=utf-8"},
        {".json", "application/json"},             {".svg", "image/svg+xml"},
        {".png", "image/png"},                     {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},     {".woff2", "font/woff2"},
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

}  // namespace

Json envelope(const std::string& message) { return Json{{"ok", false}, {"error", message}}; }

Json health() {
  return Json{{"ok", true},
              {"service", SERVICE_NAME},
              {"version", APP_VERSION},
              {"read_only", !modbus_core::write_mode_enabled()}};
}

RouteTable all_routes() {
  RouteTable routes;
  add_shell_routes(routes);
  add_modbus_routes(routes);
  add_register_data_routes(routes);
  add_device_routes(routes);
  add_library_routes(routes);
  add_export_routes(routes);
  return routes;
}

std::unique_ptr<httplib::Server> build_app(int port, const std::filesystem::path& program_dir,
                                           RouteTable routes) {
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
  server->set_payload_max_length(64 * 1024 * 1024);
  auto handler = [app](const httplib::Request& req, httplib::Response& res) {
    // No compression on loopback: it only costs time, and the HTTP library's own client
    // fails on some of its compressed answers. The request object is the server's own,
    // not const; dropping the header here is what the library reads when it answers.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    app->handle(req, res);
  };
  const std::string any = ".*";
  server->Get(any, handler);
  server->Post(any, handler);
  server->Put(any, handler);
  server->Patch(any, handler);
  server->Delete(any, handler);
  server->Options(any, handler);
  server->set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // Requests the server rejects before routing (malformed, too large).
    if (res.body.empty() && (res.status == 400 || res.status == 413 || res.status == 414))
      res.set_content(dump_compact(envelope(BAD_REQUEST_MESSAGE)), "application/json");
  });
  server->set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        answer_error(res, 500, SERVER_ERROR_MESSAGE);
      });
  server->set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::cerr << req.remote_addr << " \"" << req.method << " " << req.path << "\" " << res.status
              << "\n";
  });
  return server;
}

void serve(httplib::Server& server, int port) {
  if (!server.bind_to_port(BIND_ADDRESS, port))
    throw std::runtime_error("Port " + std::to_string(port) +
                             " kann nicht gebunden werden.");
  server.listen_after_bind();
}

}  // namespace brisel::app
