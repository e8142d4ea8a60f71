// The published SunSpec model definitions, prepared as one file
// {"models": {"<id>": top-level group, ...}}, loaded once and shared by every scan.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "util/json.h"

namespace brisel::sunspec {

// Most levels of groups inside a model's top-level group.
inline constexpr int MAX_GROUP_DEPTH = 8;

// The definitions of one file. The file is read at the first call of `models` and kept for
// the life of the object; a failed load is tried again at the next call.
//
// Before a load is accepted the file is checked for what the walk relies on: `models` an
// object of group objects; `points` and `groups` lists; every point an object with a
// non-empty text `name` and a text `type`; `size` a whole number from 1 (float32 exactly 2,
// float64 exactly 4, other types except "string" and "pad" at most 8); `sf` a text or a
// number; `count` a number, a text or null; groups nested at most MAX_GROUP_DEPTH deep.
//
// Thread-safe: concurrent first calls load the file once.
class ModelLibrary {
 public:
  explicit ModelLibrary(std::filesystem::path file);

  // The member `models` of the file. Throws BriselError 502 "SunSpec-Abfrage
  // fehlgeschlagen: {reason}" when the file cannot be read, is not valid JSON or fails
  // the checks above.
  std::shared_ptr<const Json> models();

 private:
  std::filesystem::path file_;
  std::mutex mutex_;                    // guards loaded_ and the load itself
  std::shared_ptr<const Json> loaded_;  // null until a load succeeded
};

// The top-level group of model `id` in `models`, or null when the file has no definition.
const Json* model_group(const Json& models, long long id);

}  // namespace brisel::sunspec
