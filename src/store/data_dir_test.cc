/*
 * Checks which variable decides the path by giving default_database_path a lookup over a map, so
 * the process environment plays no part in the variables it sees.
 */
#include "store/data_dir.h"

#include <map>

#include <gtest/gtest.h>

#include "platform/user_dirs.h"

namespace brisel::store {
namespace {

TEST(DataDirTest, FirstSetVariableWins) {
  struct Case {
    std::map<std::string, std::string> env;
    std::filesystem::path expected;
  };
  const auto home_default = platform::home_dir() / ".local/share/dravik-modbus-brisel";
  const Case cases[] = {
      {{{"DVMODBUS_DATA_DIR", "/d"}, {"XDG_DATA_HOME", "/x"}}, "/d"},
      {{{"DVMODBUS_DATA_DIR", ""}, {"XDG_DATA_HOME", "/x"}}, "/x/dravik-modbus-brisel"},
      {{{"XDG_DATA_HOME", ""}}, home_default},
      {{}, home_default},
  };
  for (const Case& c : cases) {
    EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      // An empty value is handed on as set, so the second row proves that the code under test
      // skips it and falls through to XDG_DATA_HOME.
      return it->second;
    };
    EXPECT_EQ(default_database_path(env), c.expected / "profiles.sqlite3");
  }
}

}  // namespace
}  // namespace brisel::store
