// Clocks and timestamps.
#include "util/clock.h"

#include <chrono>
#include <cstdio>

namespace brisel {

double monotonic_seconds() {
  using namespace std::chrono;
  // The starting point of steady_clock is unspecified, so only differences between two readings
  // mean something.
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double wall_seconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string utc_timestamp() {
  using namespace std::chrono;
  // The cast drops the fraction of the second.
  return utc_timestamp(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

std::string utc_timestamp(long long seconds) {
  using namespace std::chrono;
  sys_seconds tp{std::chrono::seconds{seconds}};
  // Rounds down, also before 1970, which keeps the time of day from going negative: -1 gives
  // 1969-12-31 and 23:59:59.
  auto day = floor<days>(tp);
  year_month_day ymd{day};
  hh_mm_ss hms{tp - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d+00:00", int(ymd.year()), unsigned(ymd.month()),
                unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()));
  return buf;
}

}  // namespace brisel
