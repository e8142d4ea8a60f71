// The fault finder's conclusions from evidence: ranking, echo, Modicon numbers, timing.
#include "register_data/fault_evidence.h"

#include <algorithm>
#include <cmath>

namespace brisel::register_data {

// The size of the table serves as the rank of an unknown cause: it sorts behind even none_found,
// and cause_title tests for it before indexing.
std::size_t cause_rank(std::string_view cause) {
  for (std::size_t i = 0; i < FAULT_CAUSES.size(); ++i)
    if (FAULT_CAUSES[i].cause == cause) return i;
  return FAULT_CAUSES.size();
}

std::string_view cause_title(std::string_view cause) {
  std::size_t rank = cause_rank(cause);
  return rank < FAULT_CAUSES.size() ? FAULT_CAUSES[rank].title : std::string_view();
}

void rank_findings(Json& findings) {
  // A finding that is no object or has no text under "cause" ranks with the unknown causes, so it
  // ends up last.
  auto rank = [](const Json& finding) {
    const Json* cause = finding.is_object() && finding.contains("cause") ? &finding["cause"] : nullptr;
    return cause && cause->is_string() ? cause_rank(cause->get<std::string>()) : FAULT_CAUSES.size();
  };
  std::stable_sort(findings.begin(), findings.end(), [&](const Json& a, const Json& b) { return rank(a) < rank(b); });
}

bool is_echo(std::span<const std::uint8_t> sent, std::span<const std::uint8_t> received) {
  // The upper bound has to be checked before std::equal, which reads as many bytes of `sent` as
  // `received` holds.
  if (received.size() < 4 || received.size() > sent.size()) return false;
  return std::equal(received.begin(), received.end(), sent.begin());
}

std::optional<ModiconRegister> modicon_register(int number) {
  struct Range {
    int first;
    int function;
  };
  // Each range spans 9999 numbers: 40001 gives address 0 and 49999 gives 9998, while 40000 and
  // 50000 match nothing.
  for (Range range : {Range{10001, 2}, Range{30001, 4}, Range{40001, 3}})
    if (number >= range.first && number < range.first + 9999)
      return ModiconRegister{range.function, number - range.first};
  return std::nullopt;
}

ResponseSpread response_spread(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::size_t n = ms.size();
  double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
  // Ranks count from 1: five values give ceil(4.75) = 5, hence index 4, the largest.
  std::size_t p95 = static_cast<std::size_t>(std::ceil(0.95 * static_cast<double>(n)));
  return {ms.front(), median, ms[std::max<std::size_t>(p95, 1) - 1], ms.back()};
}

int suggested_timeout_ms(double slowest_ms) {
  // The fixed 150 ms decides below 300 ms, the factor above it: 100 gives 250, 1000 gives 1500.
  double wanted = std::max(slowest_ms * 1.5, slowest_ms + 150);
  int rounded = static_cast<int>(std::ceil(wanted / 50.0)) * 50;
  return std::clamp(rounded, 200, 10000);
}

}  // namespace brisel::register_data
