// Environment access.
#include "util/env.h"

#include <cstdlib>

namespace brisel {

std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // getenv returns null for an unset variable; one set to nothing yields an empty string instead.
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_non_empty(const std::string& name, const EnvLookup& env) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::string base_url_from_env(const char* name, const char* fallback, const EnvLookup& env) {
  // The fallback goes through the same slash removal as a value from the environment.
  std::string url = env_non_empty(name, env).value_or(fallback);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace brisel
