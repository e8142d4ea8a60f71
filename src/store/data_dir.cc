// Data directory lookup.
#include "store/data_dir.h"

#include "platform/user_dirs.h"

namespace brisel::store {

// DATA_DIR_ENV names the folder itself, so nothing is appended to it. XDG_DATA_HOME is a base
// shared by many programs and gets a subfolder: /x gives /x/dravik-modbus-brisel. Both values are
// read as UTF-8, whatever the platform's narrow encoding.
std::filesystem::path default_data_dir(const EnvLookup& env) {
  namespace fs = std::filesystem;
  if (auto dir = env_non_empty(DATA_DIR_ENV, env)) return fs::u8path(*dir);
#ifdef _WIN32
  if (auto dir = platform::local_app_data_dir(env)) return *dir / "Dravik" / "ModbusBrisel";
#endif
  if (auto dir = env_non_empty(env_names::XDG_DATA_HOME, env)) return fs::u8path(*dir) / "dravik-modbus-brisel";
  return platform::home_dir() / ".local" / "share" / "dravik-modbus-brisel";
}

std::filesystem::path default_database_path(const EnvLookup& env) { return default_data_dir(env) / DATABASE_FILE_NAME; }

}  // namespace brisel::store
