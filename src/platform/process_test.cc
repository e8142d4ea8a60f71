#include "platform/process.h"

#include <gtest/gtest.h>

namespace brisel::platform {
namespace {

TEST(RunProgramTest, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
  EXPECT_EQ(run_program("printf", {"%s|", "a b", "$HOME;x", "*", "`id`"}, 5.0), "a b|$HOME;x|*|`id`|");
  EXPECT_EQ(run_program("head", {"-c", "100000", "/dev/zero"}, 5.0, 10), std::string(10, '\0'));
}

TEST(RunProgramTest, FailureMissingProgramAndTimeLimitGiveNothing) {
  EXPECT_EQ(run_program("false", {}, 5.0), std::nullopt);
  EXPECT_EQ(run_program("no-such-program-anywhere", {}, 5.0), std::nullopt);
  EXPECT_EQ(run_program("sleep", {"30"}, 0.2), std::nullopt);
  // A program that closes its output but goes on running is killed at the limit as well.
  EXPECT_EQ(run_program("sh", {"-c", "exec >&-; sleep 30"}, 0.2), std::nullopt);
}

}  // namespace
}  // namespace brisel::platform
