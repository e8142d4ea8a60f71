// Per-user folders.
#pragma once

#include <filesystem>

namespace brisel::platform {

// The user's home directory.
std::filesystem::path home_dir();

// The user's configuration folder (XDG_CONFIG_HOME or ~/.config on POSIX, the roaming
// application-data folder on Windows).
std::filesystem::path config_dir();

}  // namespace brisel::platform
