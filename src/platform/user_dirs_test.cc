/*
 * Checks that an unset or empty variable yields no folder and that other values, including one
 * with an umlaut, come back as paths.
 */
#include "platform/user_dirs.h"

#include <gtest/gtest.h>

namespace brisel::platform {
namespace {

TEST(UserDirsTest, LocalAppDataOnlyWhenTheVariableHasAValue) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::filesystem::path> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"/home/techniker/AppData/Local", "/home/techniker/AppData/Local"},
      {"/tmp/Zähler", std::filesystem::u8path("/tmp/Zähler")},
  };
  for (const Case& c : cases) {
    // Records the name asked for, so each case also proves which variable was read.
    std::string asked;
    EnvLookup env = [&](const std::string& name) {
      asked = name;
      return c.value;
    };
    EXPECT_EQ(local_app_data_dir(env), c.expected) << c.value.value_or("(unset)");
    EXPECT_EQ(asked, "LOCALAPPDATA");
  }
}

}  // namespace
}  // namespace brisel::platform
