// Per-user folders, the part both systems share: the local application-data folder.
#include "platform/user_dirs.h"

namespace brisel::platform {

namespace {

constexpr const char* LOCAL_APP_DATA_ENV = "LOCALAPPDATA";

}  // namespace

std::optional<std::filesystem::path> local_app_data_dir(const EnvLookup& env) {
  auto value = env(LOCAL_APP_DATA_ENV);
  if (!value || value->empty()) return std::nullopt;
  return std::filesystem::u8path(*value);
}

}  // namespace brisel::platform
