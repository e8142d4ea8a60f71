// Clocks: a monotonic clock in seconds for timing and pacing, and the wall clock.
#pragma once

#include <functional>
#include <string>

namespace brisel {

// Seconds on some monotonic scale; injected where tests need to control time.
using Clock = std::function<double()>;

double monotonic_seconds();

// Seconds since 1970-01-01 UTC, with fraction.
double wall_seconds();

// Current UTC time to whole seconds, as 2025-03-01T09:15:42+00:00.
std::string utc_timestamp();

// `seconds` since 1970-01-01 UTC formatted as utc_timestamp() does.
std::string utc_timestamp(long long seconds);

}  // namespace brisel
