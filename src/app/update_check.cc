// Update check against the maker's list of tools.
#include "app/update_check.h"

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/app.h"
#include "util/text.h"

#ifndef BRISEL_DEFAULT_UPDATE_URL
// Applies when the build defines no address of its own; update_base_url() hands it on together
// with the name of the environment variable.
#define BRISEL_DEFAULT_UPDATE_URL "https://www.dravik.ch"
#endif

namespace brisel::app {
namespace {

// Serves both the list and the download link, so another base address moves the two together.
std::string update_base_url(const EnvLookup& env) {
  return base_url_from_env(UPDATE_URL_ENV, BRISEL_DEFAULT_UPDATE_URL, env);
}

// The answer when the fetch failed or no thread could be started. It has no "download_url", unlike
// the answer for a list that was read but names no usable version.
Json unchecked() {
  return Json{
      {"ok", true}, {"checked", false}, {"current", APP_VERSION}, {"latest", nullptr}, {"update_available", false}};
}

}  // namespace

std::vector<unsigned long long> _version_tuple(const std::string& version) {
  std::vector<unsigned long long> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = version.find('.', start);
    // Without a further dot the length is npos, which makes substr take the rest of the text.
    std::string piece = version.substr(start, end == std::string::npos ? end : end - start);
    unsigned long long number = 0;
    for (char c : piece)
      if (c >= '0' && c <= '9') number = number * 10 + static_cast<unsigned>(c - '0');
    parts.push_back(number);
    // Leaving after the push means the last piece counts even when empty: "" gives {0} and "1."
    // gives {1, 0}.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

bool version_less(const std::string& a, const std::string& b) {
  // Numbers are compared, not text, so "0.9" is smaller than "0.10"; "1.0" is smaller than
  // "1.0.0".
  return _version_tuple(a) < _version_tuple(b);  // lexicographic; a prefix is smaller
}

std::optional<std::string> _fetch_latest_version(double timeout_s, const HttpSend& send, const EnvLookup& env,
                                                 double total_timeout_s) {
  HttpRequest request;
  request.url = update_base_url(env) + TOOLS_JSON_PATH;
  request.headers = {{"User-Agent", std::string("Zelta-Modbus-Brisel/") + APP_VERSION}};
  request.connect_timeout_s = timeout_s;
  request.read_timeout_s = timeout_s;
  request.total_timeout_s = total_timeout_s;
  request.max_bytes = UPDATE_READ_LIMIT;
  HttpResponse response = send(request);
  if (response.status < 200 || response.status >= 300)
    throw std::runtime_error("HTTP " + std::to_string(response.status));
  // Invalid UTF-8 or JSON, or a document nested too deep, throws.
  std::optional<Json> parsed = parse_json(response.body);
  if (!parsed) throw std::runtime_error("tools.json is not valid JSON");
  const Json& document = *parsed;
  // Valid JSON of another shape is no failure: the caller then reports "checked" false, but with
  // the download link.
  if (!document.is_array()) return std::nullopt;
  for (const auto& item : document) {
    if (!item.is_object()) continue;
    auto id = item.find("id");
    // An id of another JSON type compares unequal and is passed over like a foreign one.
    if (id == item.end() || *id != TOOL_ID) continue;
    auto version = item.find("version");
    // The first entry with the matching id decides; a later duplicate is not tried when this one
    // has no version.
    if (version == item.end() || !truthy(*version)) return std::nullopt;
    return value_text(*version);
  }
  return std::nullopt;
}

Json update_check(const HttpSend& send, const EnvLookup& env, double total_timeout_s) {
  std::optional<std::string> latest;
  try {
    latest = _fetch_latest_version(UPDATE_TIMEOUT_S, send, env, total_timeout_s);
  } catch (const std::exception&) {
    return unchecked();
  }
  Json answer = {{"ok", true}, {"checked", latest.has_value()}, {"current", APP_VERSION}};
  answer["latest"] = latest ? Json(*latest) : Json(nullptr);
  // Needs a strictly greater published version; an equal or older one, or none, gives false.
  answer["update_available"] = latest && version_less(APP_VERSION, *latest);
  answer["download_url"] = update_base_url(env) + DOWNLOAD_PATH;
  return answer;
}

UpdateChecker::UpdateChecker(HttpSend send, EnvLookup env, double total_timeout_s)
    : send_(std::move(send)), env_(std::move(env)), total_timeout_s_(total_timeout_s) {}

std::shared_future<Json> UpdateChecker::start() {
  std::lock_guard lock(mutex_);
  // valid() comes first because waiting on an empty future is undefined. The wait of zero seconds
  // merely asks whether the check has ended.
  bool running = running_.valid() && running_.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  if (running) return running_;
  try {
    // The thread works on copies of the members, so it needs neither this object nor its lock.
    // Replacing running_ does not block here, as the previous check has already ended.
    running_ = std::async(std::launch::async, [send = send_, env = env_, limit = total_timeout_s_] {
                 return update_check(send, env, limit);
               }).share();
  } catch (const std::system_error&) {  // no thread to spare: no check
    // A future that is ready at once lets callers wait as usual, and the next call tries to start
    // a thread again.
    std::promise<Json> none;
    none.set_value(unchecked());
    running_ = none.get_future().share();
  }
  return running_;
}

Json update_check_route() {
  // One checker for the process, so that simultaneous requests meet in it. check() waits after
  // start() has released the lock, which lets others join the running check.
  static UpdateChecker checker;
  return checker.check();
}

}  // namespace brisel::app
