// Timing advice for a connection that works: response times over a series of reads, and
// the timeout, pause and block size to use (POST /api/timing-advice); the pause search that
// the fault finder shares.
#pragma once

#include <array>
#include <optional>

#include "device/fault_probe.h"
#include "util/json.h"

namespace brisel::device {

// Reads of the advice.
inline constexpr int ADVICE_READS = 20;
// Pauses tried in this order, in milliseconds.
inline constexpr std::array<int, 6> PAUSE_STEPS = {100, 200, 300, 500, 1000, 2000};

// The least of PAUSE_STEPS with which a few reads of `read` in a row all answer; none when
// none does. Appends the deciding series to `evidence`.
std::optional<int> find_pause_ms(FaultProbe& probe, const ReadPayload& read, Json& evidence);

// {"ok", "response_ms": {"min", "median", "p95", "max"}, "answered", "requests", "timeout_ms",
// "wait_ms", "max_count"} for the request's connection and `unit_id` (`function`, `address`
// default 3 and 0). Throws BriselError 400 for an invalid request, 504 when no read answers.
Json timing_advice(const Json& request, ConnectionPool& pool = POOL);

}  // namespace brisel::device
