// Write mode state: one deadline under one lock.
#include "register_data/write_mode.h"

#include <algorithm>
#include <cmath>

namespace brisel::register_data {

WriteMode WRITE_MODE;

Json WriteMode::set(bool enabled) {
  {
    // The lock covers only the assignment. status() locks the same mutex again through
    // remaining_s(), so this scope has to end first.
    std::lock_guard lock(mutex_);
    enabled_until_ = enabled ? wall_() + WRITE_MODE_SECONDS : 0;
  }
  return status();
}

long long WriteMode::remaining_s() const {
  double until;
  {
    std::lock_guard lock(mutex_);
    until = enabled_until_;
  }
  // Rounds to whole seconds and stops at 0 once the deadline has passed. With 0.4 s left the
  // result is already 0, and enabled() follows this rounded value.
  return std::max(0LL, static_cast<long long>(std::nearbyint(until - wall_())));
}

Json WriteMode::status() const {
  long long remaining = remaining_s();
  return {{"ok", true}, {"enabled", remaining > 0}, {"remaining_s", remaining}};
}

bool WriteMode::enabled() const { return remaining_s() > 0; }

Json set_write_mode(bool enabled, WriteMode& mode) { return mode.set(enabled); }

Json write_mode_status(const WriteMode& mode) { return mode.status(); }

bool write_mode_enabled() { return WRITE_MODE.enabled(); }

}  // namespace brisel::register_data
