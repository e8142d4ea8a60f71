// Device identification: the identification objects of one unit (Read Device
// Identification, function 43 with MEI type 14) read in one pool session, following
// "more follows" across as many requests as the device needs, within a bound.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "connection_pool/shared_client.h"
#include "util/clock.h"
#include "util/json.h"

namespace brisel::device {

using connection_pool::ConnectionPool;

struct IdentificationCategory {
  std::string_view name;  // as in requests
  int read_code;          // stream access code of the request
};

inline constexpr std::array<IdentificationCategory, 3> IDENTIFICATION_CATEGORIES = {{
    {"basic", 1},
    {"regular", 2},
    {"extended", 3},
}};

// Names of the objects 0 to 6; the others (reserved, vendor-specific) have none.
inline constexpr std::array<std::string_view, 7> IDENTIFICATION_OBJECT_NAMES = {
    "VendorName", "ProductCode", "MajorMinorRevision", "VendorUrl", "ProductName", "ModelName", "UserApplicationName",
};

// Requests one identification may take. Every answer that says "more follows" carries at
// least one object and ids rise, so a device needs at most a handful; the bound keeps a
// faulty one from holding the session.
inline constexpr int MAX_IDENTIFICATION_REQUESTS = 32;
// Longest time one identification may take (the page gives up on a request after 30 s):
// no further request is sent after it, and what was read is answered.
inline constexpr double IDENTIFICATION_TIME_LIMIT_S = 30.0;

// POST /api/device-identification: the connection object, `unit_id` (default 1, 0..247) and
// `category` ("basic" default, "regular", "extended"), read in one session "Identifikation"
// on `pool`. Answers {"ok": true, "conformity_level", "objects": [{"id", "name" (or null),
// "value"}]} in id order, the values read as ISO 8859-1. Stops following "more follows" when
// the device points back at an object already asked for, and once IDENTIFICATION_TIME_LIMIT_S
// (on `clock`) have passed since the first request. Throws BriselError: 400 invalid
// request, 502 exception answer (its text) or a failed exchange, 503 no connection, 504 no
// answer.
Json read_device_identification(const Json& request, ConnectionPool& pool = connection_pool::POOL,
                                const Clock& clock = monotonic_seconds);

// The object value as text: ISO 8859-1 bytes to UTF-8, up to the first zero byte, white
// space trimmed.
std::string _identification_text(std::string_view latin1);

}  // namespace brisel::device
