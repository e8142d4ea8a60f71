// Reading members of JSON objects in requests and stored documents.
#pragma once

#include <string_view>

#include "util/json.h"

namespace brisel::request {

// The value under `key` of `object`; nullptr when absent or when `object` is no object.
inline const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The value under `key` of `object`, or `fallback` when absent. A copy, so a temporary
// `fallback` cannot dangle.
inline Json member_or(const Json& object, std::string_view key, const Json& fallback) {
  const Json* value = member(object, key);
  return value ? *value : fallback;
}

// The value under `key` of `object`, or null when absent. A reference into `object`, for
// large members that should not be copied.
inline const Json& member_or_null(const Json& object, std::string_view key) {
  static const Json absent;
  const Json* value = member(object, key);
  return value ? *value : absent;
}

}  // namespace brisel::request
