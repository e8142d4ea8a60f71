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

// Variables of the operating system the program reads. The program's own variables are
// named by the modules that read them.
namespace env_names {
inline constexpr const char* XDG_DATA_HOME = "XDG_DATA_HOME";
}  // namespace env_names

// A base address of outgoing HTTP: variable `name` when set and not empty, else `fallback`;
// trailing slashes removed. Lets tests point a service at a local server.
std::string base_url_from_env(const char* name, const char* fallback, const EnvLookup& env = process_env);

}  // namespace brisel
