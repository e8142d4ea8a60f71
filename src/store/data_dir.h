// Where the technician's data lives: the folder and the one SQLite file of the three stores.
#pragma once

#include <filesystem>

#include "util/env.h"

namespace brisel::store {

inline constexpr const char* DATA_DIR_ENV = "DVMODBUS_DATA_DIR";
inline constexpr const char* DATABASE_FILE_NAME = "profiles.sqlite3";

// The folder of the data file, the first that applies: DATA_DIR_ENV; on Windows
// LOCALAPPDATA\Dravik\ModbusBrisel; XDG_DATA_HOME/dravik-modbus-brisel;
// ~/.local/share/dravik-modbus-brisel. Empty variables count as unset.
std::filesystem::path default_data_dir(const EnvLookup& env = process_env);

// default_data_dir() / "profiles.sqlite3".
std::filesystem::path default_database_path(const EnvLookup& env = process_env);

}  // namespace brisel::store
