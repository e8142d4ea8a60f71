// A clock that moves only when the test says so.
#pragma once

#include <atomic>

#include "util/clock.h"

namespace brisel::testing {

class ManualClock {
 public:
  explicit ManualClock(double start = 0.0) : now_(start) {}
  double now() const { return now_.load(); }
  void set(double seconds) { now_.store(seconds); }
  void advance(double seconds) { now_.store(now_.load() + seconds); }
  Clock clock() {
    return [this] { return now(); };
  }

 private:
  std::atomic<double> now_;
};

}  // namespace brisel::testing
