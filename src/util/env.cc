// Environment access.
#include "util/env.h"

#include <cstdlib>

#ifndef BRISEL_DEFAULT_UPDATE_URL
#define BRISEL_DEFAULT_UPDATE_URL "https://www.dravik.ch"
#endif

namespace brisel {
namespace {

std::string base_url(const char* name, const char* fallback, const EnvLookup& env) {
  std::string url = env_non_empty(name, env).value_or(fallback);
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> env_non_empty(const std::string& name, const EnvLookup& env) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::string update_base_url(const EnvLookup& env) {
  return base_url(env_names::UPDATE_URL, BRISEL_DEFAULT_UPDATE_URL, env);
}

std::string anthropic_base_url(const EnvLookup& env) {
  return base_url(env_names::ANTHROPIC_URL, "https://api.anthropic.com", env);
}

std::string gemini_base_url(const EnvLookup& env) {
  return base_url(env_names::GEMINI_URL, "https://generativelanguage.googleapis.com", env);
}

}  // namespace brisel
