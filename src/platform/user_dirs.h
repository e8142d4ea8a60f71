// Per-user folders.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace brisel::platform {

// Reads an environment variable; none when it is not set. The same type as brisel::EnvLookup
// (util/env.h), so callers hand theirs in.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The user's home directory.
std::filesystem::path home_dir();

// The user's configuration folder (XDG_CONFIG_HOME or ~/.config on POSIX, the roaming
// application-data folder on Windows).
std::filesystem::path config_dir();

// The user's local application-data folder as the variable LOCALAPPDATA read through `env`
// names it (UTF-8); none when it is unset or empty. Windows sets it for every user; on POSIX
// it is read too, so a test can point the launcher's log folder elsewhere.
std::optional<std::filesystem::path> local_app_data_dir(const EnvLookup& env);

}  // namespace brisel::platform
