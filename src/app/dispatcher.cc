// Dispatch: the request rules, the route by method and path, its body, its call, its answer.
#include "app/dispatcher.h"

#include <exception>
#include <iostream>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include <httplib.h>

#include "app/answers.h"
#include "app/app.h"
#include "app/body_reader.h"
#include "app/request_rules.h"
#include "request/brisel_error.h"
#include "request/storage_error.h"
#include "util/caller_watch.h"

namespace brisel::app {
namespace {

// A refused request's body up to this size is read and dropped, so that the connection
// stays usable; a larger one is not read at all.
constexpr std::size_t REFUSED_BODY_DRAINED_BYTES = 64 * 1024;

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

bool api_path(const std::vector<std::string>& segments) { return !segments.empty() && segments[0] == "api"; }

// 403 before the body is read. Another site's page may send a large body to have it read:
// more than a little is left unread, and the connection ends with the answer.
void refuse_unread(const std::string& message, BodySource& body, httplib::Response& res) {
  answer_error(res, 403, message);
  if (body.declared_or_chunked_above(REFUSED_BODY_DRAINED_BYTES)) return close_after_answer(res);
  body.discard();
}

// The route's body and query into `request`.
BodySource::Read read_request(const Route& route, const httplib::Request& req, BodySource& body, Request& request) {
  auto read = read_json_body(body, route.body, route.max_body, request.body);
  if (read == BodySource::Read::ok && route.body == Body::query)
    for (const auto& name : route.query_names)
      request.query[name] = req.has_param(name) ? req.get_param_value(name) : "";
  return read;
}

void answer_unread(BodySource::Read read, BodySource& body, httplib::Response& res) {
  if (read == BodySource::Read::too_large) return answer_too_large(body, res);
  answer_error(res, 400, BAD_REQUEST_MESSAGE);
}

Json call(const Route& route, const Request& request, const httplib::Request& req) {
  // Every operation expects an object. A body that is a non-empty list or text, true
  // or a non-zero number fails here, for every route alike, as an unexpected failure.
  if (!request.body.is_object()) throw std::invalid_argument("request body is not a JSON object");
  // Device work stops between two requests to the device once the caller has hung up.
  CallerWatch watch([&req] { return req.is_connection_closed(); });
  return route.run(request);
}

// The answer to the exception in flight.
void answer_failure(const httplib::Request& req, httplib::Response& res) {
  try {
    throw;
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

}  // namespace

Dispatcher::Dispatcher(int port, std::filesystem::path program_dir, RouteTable routes)
    : port_(port), files_(std::move(program_dir)) {
  for (auto& r : routes) {
    auto pattern = split_segments(r.path);
    compiled_.push_back({std::move(r), std::move(pattern)});
  }
}

void Dispatcher::handle(const httplib::Request& req, httplib::Response& res, BodySource& body) const {
  if (!host_allowed(req, port_)) {
    body.discard();
    return answer_error(res, 403, HOST_REFUSED_MESSAGE);
  }
  if (body.declared_too_large(MAX_FILE_BODY_BYTES)) return answer_too_large(body, res);
  auto segments = request_segments(req);
  if (req.method == "GET" || req.method == "HEAD") {
    if (page_path(segments)) return files_.page(res);
    if (static_path(segments)) return files_.file(segments, res);
  }
  bool path_known = false;
  std::vector<std::string> params;
  std::string method = req.method == "HEAD" ? "GET" : req.method;
  for (const auto& c : compiled_) {
    if (!match(c.pattern, segments, &params)) continue;
    path_known = true;
    if (c.route.method == method) return run(c.route, std::move(params), req, res, body);
  }
  body.discard();
  answer_unrouted(path_known, segments, res);
}

void Dispatcher::answer_unrouted(bool path_known, const std::vector<std::string>& segments,
                                 httplib::Response& res) const {
  if (path_known || page_path(segments) || static_path(segments)) {
    if (api_path(segments)) return answer_error(res, 405, METHOD_NOT_ALLOWED_MESSAGE);
    res.status = 405;
    res.set_content("405 Methode nicht erlaubt", "text/plain; charset=utf-8");
    return;
  }
  if (api_path(segments)) return answer_error(res, 404, NOT_FOUND_MESSAGE);
  answer_not_found(res);
}

void Dispatcher::run(const Route& route, std::vector<std::string> params, const httplib::Request& req,
                     httplib::Response& res, BodySource& body) const {
  Request request;
  // A large body is emptied level by level when the request ends (see release_json).
  struct ReleaseBody {
    Json& body;
    ~ReleaseBody() { release_json(body); }
  } release{request.body};
  try {
    request.params = std::move(params);
    request.remote_addr = req.remote_addr;
    if (auto refused = refusal(route, req, port_, Stage::before_body)) return refuse_unread(*refused, body, res);
    if (auto read = read_request(route, req, body, request); read != BodySource::Read::ok)
      return answer_unread(read, body, res);
    if (auto refused = refusal(route, req, port_, Stage::after_body)) return answer_error(res, 403, *refused);
    answer_json(res, 200, call(route, request, req));
  } catch (...) {
    answer_failure(req, res);
  }
}

}  // namespace brisel::app
