// Write mode: writing to devices is allowed only while it is switched on, for 30 minutes
// from the last switching on. The state is derived from one deadline whenever it is asked
// for; no timer runs.
#pragma once

#include <mutex>

#include "util/clock.h"
#include "util/json.h"

namespace brisel::register_data {

inline constexpr double WRITE_MODE_SECONDS = 1800;

// The process-wide deadline `enabled_until` in wall-clock seconds; 0 means off. Every
// member is safe from any thread (one short lock).
class WriteMode {
 public:
  explicit WriteMode(Clock wall = wall_seconds) : wall_(std::move(wall)) {}

  // On: deadline = now + WRITE_MODE_SECONDS (also when already on); off: deadline 0.
  // Returns the status after the change.
  Json set(bool enabled);
  // {"ok": true, "enabled": remaining_s > 0, "remaining_s": deadline − now rounded half to
  // even, at least 0}.
  Json status() const;
  bool enabled() const;

 private:
  long long remaining_s() const;

  Clock wall_;
  mutable std::mutex mutex_;
  double enabled_until_ = 0;
};

// The write mode of the process; off at start.
extern WriteMode WRITE_MODE;

// POST /api/write-mode with the truthiness of the body's `enabled`.
Json set_write_mode(bool enabled, WriteMode& mode = WRITE_MODE);
// GET /api/write-mode.
Json write_mode_status(const WriteMode& mode = WRITE_MODE);
// True while the process's write mode is on (the health answer's read_only is its negation).
bool write_mode_enabled();

}  // namespace brisel::register_data
