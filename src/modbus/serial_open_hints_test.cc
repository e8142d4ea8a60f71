/*
 * Runs open failures through the mapping to a reason and feeds each result back into the hint
 * recogniser, so building and recognising are checked as a pair. Fixed phrases are then checked
 * separately, because comparing with the hint builders alone wouldn't notice a changed wording.
 */
#include "modbus/serial_open_hints.h"

#include <gtest/gtest.h>

namespace brisel::modbus {
namespace {

TEST(SerialOpenHintsTest, FixableFailuresGetAHintOthersTheSystemText) {
  using Failure = platform::SerialOpen::Failure;
  struct Case {
    Failure failure;
    std::string reason;
    bool hint;
  };
  const std::string name = "/dev/ttyUSB0";
  const std::string system = name + ": Permission denied";
  const Case cases[] = {
      {Failure::none, "", false},
      {Failure::other, system, false},
      {Failure::access_denied, access_denied_hint(name), true},
      {Failure::busy, port_busy_hint(name), true},
  };
  for (const Case& c : cases) {
    std::string reason = serial_open_reason(name, {c.failure, c.failure == Failure::none ? "" : system});
    EXPECT_EQ(reason, c.reason) << static_cast<int>(c.failure);
    EXPECT_EQ(is_open_hint(reason), c.hint) << reason;
  }
  EXPECT_NE(access_denied_hint(name).find("Gruppe dialout"), std::string::npos);
  EXPECT_EQ(port_busy_hint(name).rfind("Die Schnittstelle /dev/ttyUSB0 ist von einem anderen Programm belegt.", 0), 0u);
  // Shares its opening words with the busy hint but lacks the middle part, so it must not count as
  // a hint.
  EXPECT_FALSE(is_open_hint("Die Schnittstelle /dev/ttyUSB0 antwortet nicht."));
}

}  // namespace
}  // namespace brisel::modbus
