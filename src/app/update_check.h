// Update check: compares the published version of this tool with APP_VERSION.
#pragma once

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/env.h"
#include "util/http_client.h"
#include "util/json.h"

namespace brisel::app {

// The base address of the list of tools; set by tests to a local server.
inline constexpr const char* UPDATE_URL_ENV = "DVMODBUS_UPDATE_URL";
inline constexpr const char* TOOL_ID = "modbus-brisel";
inline constexpr const char* TOOLS_JSON_PATH = "/data/tools.json";
inline constexpr const char* DOWNLOAD_PATH = "/tools/modbus-brisel/#download";
inline constexpr std::size_t UPDATE_READ_LIMIT = 524288;
// The limit for connecting and for each read, and the one for the whole exchange, so that a
// server sending a trickle of bytes cannot hold the check open.
inline constexpr double UPDATE_TIMEOUT_S = 4.0;
inline constexpr double UPDATE_TOTAL_TIMEOUT_S = 10.0;

// "0.10.1" → {0, 10, 1}; non-digits inside a piece are dropped, an empty piece is 0.
std::vector<unsigned long long> _version_tuple(const std::string& version);

// True when `a` is smaller than `b` (element-wise, a prefix is smaller).
bool version_less(const std::string& a, const std::string& b);

// The published version, or none when the list has no usable entry. Throws on any
// failure to fetch or read the list.
std::optional<std::string> _fetch_latest_version(double timeout_s = UPDATE_TIMEOUT_S, const HttpSend& send = http_send,
                                                 const EnvLookup& env = process_env,
                                                 double total_timeout_s = UPDATE_TOTAL_TIMEOUT_S);

// One update check, whatever else runs. Never fails: every failure answers "checked": false.
Json update_check(const HttpSend& send = http_send, const EnvLookup& env = process_env,
                  double total_timeout_s = UPDATE_TOTAL_TIMEOUT_S);

// Runs at most one update check at a time: a caller arriving while one runs gets that
// check's answer instead of starting a second request. Nothing is kept after a check ends.
class UpdateChecker {
 public:
  explicit UpdateChecker(HttpSend send = http_send, EnvLookup env = process_env,
                         double total_timeout_s = UPDATE_TOTAL_TIMEOUT_S);
  // The answer of the check running now, or of one started on a thread of its own.
  std::shared_future<Json> start();
  Json check() { return start().get(); }

 private:
  HttpSend send_;
  EnvLookup env_;
  double total_timeout_s_;
  std::mutex mutex_;  // guards running_
  std::shared_future<Json> running_;
};

// GET /api/update-check, through the process's one UpdateChecker.
Json update_check_route();

}  // namespace brisel::app
