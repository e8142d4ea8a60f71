/*
 * Drives a WriteMode with a hand-set clock and compares its answers at moments around the
 * deadline, so nothing waits for real time.
 */
#include "register_data/write_mode.h"

#include <gtest/gtest.h>

#include "testing/manual_clock.h"

namespace brisel::register_data {
namespace {

TEST(WriteModeTest, OnForThirtyMinutesFromTheLastSwitch) {
  brisel::testing::ManualClock wall(1000);
  WriteMode mode(wall.clock());
  EXPECT_EQ(mode.status(), (Json{{"ok", true}, {"enabled", false}, {"remaining_s", 0}}));
  EXPECT_EQ(mode.set(true), (Json{{"ok", true}, {"enabled", true}, {"remaining_s", 1800}}));
  wall.advance(600);
  EXPECT_EQ(mode.set(true)["remaining_s"], 1800);  // restarts the period
  struct Step {
    double at;
    bool enabled;
    long long remaining;
  };
  // The second switching on at 1600 moves the deadline to 3400. With 0.6 s left the rest rounds to
  // 1; with 0.5 s it rounds to the even 0, which already counts as off.
  for (Step s : {Step{1600 + 1799.4, true, 1},
                 {1600 + 1799.5, false, 0},
                 {1600 + 1798.5, true, 2},
                 {1600 + 1799.6, false, 0},
                 {1600 + 5000, false, 0}}) {
    wall.set(s.at);
    EXPECT_EQ(mode.status(), (Json{{"ok", true}, {"enabled", s.enabled}, {"remaining_s", s.remaining}})) << s.at;
    EXPECT_EQ(mode.enabled(), s.enabled) << s.at;
  }
  // Going back inside the period turns the mode on again, since passing the deadline stores
  // nothing.
  wall.set(2000);
  EXPECT_TRUE(mode.enabled());
  EXPECT_EQ(mode.set(false), (Json{{"ok", true}, {"enabled", false}, {"remaining_s", 0}}));
}

}  // namespace
}  // namespace brisel::register_data
