// Per-user folders on POSIX.
#include "platform/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace brisel::platform {

std::filesystem::path home_dir() {
  // An empty HOME counts as unset, so the password database is asked next, and the working
  // directory is the last resort.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return std::filesystem::current_path();
}

std::filesystem::path config_dir() {
  // Used as given, with no `.config` appended.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) return config;
  return home_dir() / ".config";
}

}  // namespace brisel::platform
