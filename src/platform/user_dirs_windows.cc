// Per-user folders on Windows.
#include "platform/user_dirs.h"

#include "platform/windows_api.h"
// The Windows headers depend on this order.
// clang-format off
#include <shlobj.h>
// clang-format on

#include <cstdlib>

namespace brisel::platform {
namespace {

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) result = path;
  CoTaskMemFree(path);
  return result;
}

}  // namespace

std::filesystem::path home_dir() {
  auto profile = known_folder(FOLDERID_Profile);
  return profile.empty() ? std::filesystem::current_path() : profile;
}

std::filesystem::path config_dir() {
  auto roaming = known_folder(FOLDERID_RoamingAppData);
  return roaming.empty() ? home_dir() : roaming;
}

}  // namespace brisel::platform
