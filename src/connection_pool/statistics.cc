// Counting requests and placing response times into their bucket.
#include "connection_pool/statistics.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "util/text.h"

namespace brisel::connection_pool {
namespace {

// The comparison is negated so that NaN takes the early return too. Above the floor the logarithm
// is positive, and capping while still a double keeps a huge or infinite time from overflowing the
// cast. 12.3 ms: log10(1230) × 20 ≈ 61.8, so bucket 61.
std::size_t bucket_of(double ms) {
  if (!(ms > RESPONSE_FLOOR_MS)) return 0;  // also NaN
  double index = std::floor(std::log10(ms / RESPONSE_FLOOR_MS) * BUCKETS_PER_DECADE);
  return static_cast<std::size_t>(std::min(index, static_cast<double>(RESPONSE_BUCKETS - 1)));
}

// The geometric middle of bucket `index`.
double middle_of(std::size_t index) {
  // Half a bucket is a factor of 10^(0.5/20) ≈ 1.06, which bounds the error; bucket 61 gives about
  // 11.9 ms.
  return RESPONSE_FLOOR_MS * std::pow(10.0, (static_cast<double>(index) + 0.5) / BUCKETS_PER_DECADE);
}

Json one_decimal(const std::optional<double>& ms) { return ms ? Json(round_half_even(*ms, 1)) : Json(); }

}  // namespace

void Statistics::record(Exchange exchange, double response_ms, int exception_code) {
  switch (exchange) {
    case Exchange::answer: answers_ += 1; break;
    case Exchange::exception:
      exceptions_total_ += 1;
      // The mask keeps the index inside the 256 counters: 258 counts as 2.
      exceptions_[static_cast<std::size_t>(exception_code & 0xFF)] += 1;
      break;
    case Exchange::timeout: timeouts_ += 1; return;
    case Exchange::error: errors_ += 1; return;
  }
  // With 0.0 as the first argument, NaN becomes 0 as well as negative times.
  response_ms = std::max(0.0, response_ms);
  // min_ms_ starts at 0, so without the timed_ test no positive time would ever replace it; timed_
  // must therefore grow afterwards.
  if (timed_ == 0 || response_ms < min_ms_) min_ms_ = response_ms;
  if (timed_ == 0 || response_ms > max_ms_) max_ms_ = response_ms;
  timed_ += 1;
  buckets_[bucket_of(response_ms)] += 1;
}

std::optional<double> Statistics::response_quantile(double q) const {
  if (timed_ == 0) return std::nullopt;
  // Seven times at q = 0.95 give ceil(6.65) = 7, the largest.
  auto rank = static_cast<std::uint64_t>(std::ceil(q * static_cast<double>(timed_)));
  rank = std::clamp<std::uint64_t>(rank, 1, timed_);
  std::uint64_t seen = 0;
  std::size_t index = 0;
  for (; index < RESPONSE_BUCKETS; ++index) {
    seen += buckets_[index];
    if (seen >= rank) break;
  }
  // A single time of 12.3 ms has the bucket middle 11.9 and is lifted to 12.3 here.
  return std::clamp(middle_of(index), min_ms_, max_ms_);
}

std::optional<double> Statistics::response_min() const { return timed_ ? std::optional(min_ms_) : std::nullopt; }

std::optional<double> Statistics::response_max() const { return timed_ ? std::optional(max_ms_) : std::nullopt; }

Json Statistics::json() const {
  Json exceptions = Json::object();
  for (std::size_t code = 0; code < exceptions_.size(); ++code)
    if (exceptions_[code]) exceptions[std::to_string(code)] = exceptions_[code];
  return Json{{"requests", requests()},
              {"answers", answers_},
              {"exceptions", std::move(exceptions)},
              {"timeouts", timeouts_},
              {"errors", errors_},
              {"reconnects", reconnects_},
              {"scan_requests", scan_requests_},
              {"response_ms",
               {{"min", one_decimal(response_min())},
                {"median", one_decimal(response_quantile(0.5))},
                {"p95", one_decimal(response_quantile(0.95))},
                {"max", one_decimal(response_max())}}}};
}

}  // namespace brisel::connection_pool
