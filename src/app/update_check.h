// Update check: compares the published version of this tool with APP_VERSION.
#pragma once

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

// "0.10.1" → {0, 10, 1}; non-digits inside a piece are dropped, an empty piece is 0.
std::vector<unsigned long long> _version_tuple(const std::string& version);

// True when `a` is smaller than `b` (element-wise, a prefix is smaller).
bool version_less(const std::string& a, const std::string& b);

// The published version, or none when the list has no usable entry. Throws on any
// failure to fetch or read the list.
std::optional<std::string> _fetch_latest_version(double timeout_s = 4.0, const HttpSend& send = http_send,
                                                 const EnvLookup& env = process_env);

// GET /api/update-check. Never fails: every failure answers "checked": false.
Json update_check(const HttpSend& send = http_send, const EnvLookup& env = process_env);

}  // namespace brisel::app
