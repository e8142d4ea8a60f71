// Live polling: the current values of up to 100 points of one target, read block by block
// with a per-call cache, decoded, rounded, scaled and checked for plausibility. Points may
// name their own device (a connection object with `unit_id`); then every device of the call
// is read in its own session.
#pragma once

#include <optional>
#include <string>

#include "connection_pool/shared_client.h"
#include "util/json.h"

namespace brisel::device {

using connection_pool::ConnectionPool;
using connection_pool::POOL;

inline constexpr int MAX_POLL_POINTS = 100;  // per device
inline constexpr int MAX_POLL_DEVICES = 16;  // per call

// Reads every point of `points` once (POST /api/poll) in one pool session "Live-Monitor";
// points naming the same block share one request. A failing point gets {id, ok: false,
// error}. Answers {ok, timestamp, duration_ms (the whole round in whole milliseconds, waiting
// for the device included), points}. Throws BriselError 400 for a missing, empty or oversized list or an invalid
// connection, 503 when the connection cannot be used or is dropped during the call.
//
// When a point carries `device` (the connection keys and `unit_id`), the points are read
// per device, one session each, one device after the other; points without `device` belong
// to the request's connection. A device that cannot be reached or is dropped fails only its
// own points; the answer adds `devices` ({connection, ok, error?, points, duration_ms} in the
// order the devices first appear). Throws BriselError 400 for more than MAX_POLL_DEVICES
// devices or more than MAX_POLL_POINTS points of one device.
Json poll_points(const Json& request, ConnectionPool& pool = POOL);

// A point's keys, validated in their fixed order, with the block it is read with.
struct PollPoint {
  std::string id;
  std::string data_type;             // lower-cased
  std::optional<std::string> order;  // absent: the width's default
  int function = 3;
  int address = 0;
  int unit_id = 1;
  int logical_count = 1;  // registers (or the one bit) of the value
  int read_start = 0;
  int read_count = 1;
  int value_offset = 0;
};

// The point's id as text: a text unchanged, a number as its decimal text; "" when absent.
std::string _point_id(const Json& point);

// Validates the keys of `point` (data_type … value_offset) and the three block rules.
// Throws BriselError 400 with the first failing key's message.
PollPoint _poll_point(const Json& point);

// A float16/float32 value reduced to 7 significant digits (229.8000030517578 → 229.8).
double _seven_digits(double value);

}  // namespace brisel::device
