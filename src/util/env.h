// Environment variables: the one place where the process environment is read. Modules take
// an EnvLookup so tests can hand in their own values.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace brisel {

// Returns the variable's value, or none when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

std::optional<std::string> process_env(const std::string& name);

// The value when set and not empty.
std::optional<std::string> env_non_empty(const std::string& name, const EnvLookup& env = process_env);

// The variables the program reads.
namespace env_names {
inline constexpr const char* PORT = "DVMODBUS_PORT";
inline constexpr const char* NO_BROWSER = "DVMODBUS_NO_BROWSER";
inline constexpr const char* ALLOW_PUBLIC = "DVMODBUS_ALLOW_PUBLIC";
inline constexpr const char* DATA_DIR = "DVMODBUS_DATA_DIR";
inline constexpr const char* LOCALAPPDATA = "LOCALAPPDATA";
inline constexpr const char* XDG_DATA_HOME = "XDG_DATA_HOME";
inline constexpr const char* UPDATE_URL = "DVMODBUS_UPDATE_URL";
inline constexpr const char* ANTHROPIC_URL = "DVMODBUS_ANTHROPIC_URL";
inline constexpr const char* GEMINI_URL = "DVMODBUS_GEMINI_URL";
}  // namespace env_names

// Base addresses of outgoing HTTP, overridable so tests can point them at local servers.
std::string update_base_url(const EnvLookup& env = process_env);
std::string anthropic_base_url(const EnvLookup& env = process_env);
std::string gemini_base_url(const EnvLookup& env = process_env);

}  // namespace brisel
