// Communication statistics of one connection: what its requests came to (answers,
// exceptions by code, timeouts, broken answers), its reconnects, and the response times in a
// fixed-size histogram of log-spaced buckets, so recording a request allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "util/json.h"

namespace brisel::connection_pool {

// Response times kept: buckets of a twentieth of a decade (12 % wide) from 0.01 ms to 100 s;
// shorter times fall into the first bucket, longer ones into the last. The exact minimum and
// maximum are kept beside them.
inline constexpr double RESPONSE_FLOOR_MS = 0.01;
inline constexpr int BUCKETS_PER_DECADE = 20;
inline constexpr std::size_t RESPONSE_BUCKETS = 7 * BUCKETS_PER_DECADE;

// What one request through the pool came to.
enum class Exchange {
  answer,     // a regular answer
  exception,  // an exception answer of the device
  timeout,    // no answer in time (or none at all)
  error,      // an unreadable answer (framing, checksum, truncated) or a failed exchange
};

// Counters and response times of one connection since it was opened or last reset. Not
// thread-safe: the pool writes it under the entry's field lock and copies it out under the
// same lock.
class Statistics {
 public:
  // Counts one request. `response_ms` is counted for answers and exception answers;
  // `exception_code` (0–255) for exceptions only.
  void record(Exchange exchange, double response_ms, int exception_code = 0);
  // Counts a request of a search session (unit scan, register finder and the like), which
  // probes on purpose where nothing may answer: kept apart from the figures above.
  void record_scan() { scan_requests_ += 1; }
  void record_reconnect() { reconnects_ += 1; }

  std::uint64_t requests() const { return answers_ + exceptions_total_ + timeouts_ + errors_; }
  std::uint64_t answers() const { return answers_; }
  std::uint64_t exceptions(int code) const { return exceptions_.at(static_cast<std::size_t>(code)); }
  std::uint64_t timeouts() const { return timeouts_; }
  std::uint64_t errors() const { return errors_; }
  std::uint64_t reconnects() const { return reconnects_; }
  std::uint64_t scan_requests() const { return scan_requests_; }
  // The response time at quantile `q` (0 < q ≤ 1) by nearest rank: the middle of its
  // bucket, within the exact minimum and maximum; none before the first answer.
  std::optional<double> response_quantile(double q) const;
  std::optional<double> response_min() const;
  std::optional<double> response_max() const;

  // "requests", "answers", "exceptions" ({"2": count, …}: codes seen, ascending), "timeouts",
  // "errors", "reconnects", "scan_requests" and "response_ms" ({"min", "median", "p95",
  // "max"}, milliseconds to one decimal, null before the first answer).
  Json json() const;

 private:
  std::uint64_t answers_ = 0;
  std::uint64_t exceptions_total_ = 0;
  std::uint64_t timeouts_ = 0;
  std::uint64_t errors_ = 0;
  std::uint64_t reconnects_ = 0;
  std::uint64_t scan_requests_ = 0;
  std::array<std::uint64_t, 256> exceptions_ = {};
  std::array<std::uint64_t, RESPONSE_BUCKETS> buckets_ = {};
  std::uint64_t timed_ = 0;  // answers in the buckets
  double min_ms_ = 0;
  double max_ms_ = 0;
};

}  // namespace brisel::connection_pool
