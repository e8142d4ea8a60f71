// Conventions shared by the three stores on the one data file: a connection per operation in
// WAL mode with a busy timeout, one IMMEDIATE transaction per changing operation, and the
// cleaning and JSON helpers of stored records.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "request/storage_error.h"
#include "store/sqlite.h"
#include "util/json.h"

namespace brisel::store {

inline constexpr std::chrono::milliseconds LIBRARY_BUSY_TIMEOUT{10000};
inline constexpr std::chrono::milliseconds SETTINGS_BUSY_TIMEOUT{5000};

// Creates the folder of `db_file` with its missing parents, then opens the file and runs
// `schema` (CREATE ... IF NOT EXISTS statements) in one transaction. Throws
// std::filesystem::filesystem_error or SqliteError.
void create_store_file(const std::filesystem::path& db_file, std::chrono::milliseconds busy,
                       const std::function<void(Database&)>& schema);

// A new connection to `db_file` in WAL mode that waits up to `busy` for a lock.
Database open_store_db(const std::filesystem::path& db_file, std::chrono::milliseconds busy);

// Runs `work` in one IMMEDIATE transaction on `db`: committed when `work` returns, rolled
// back when it throws. IMMEDIATE takes the write lock up front, so a read followed by a
// write never fails on a snapshot that another writer made stale.
void in_transaction(Database& db, const std::function<void()>& work);

// Parses a stored payload_json; throws nlohmann::json::exception when it does not parse.
Json parse_stored(const std::string& payload_json);

// Runs `work` and returns its result; a SqliteError leaves as StorageError with SQLite's
// text, and with `documents` also a nlohmann::json::exception with its text. The public
// operations of the stores run inside, so no storage exception reaches a caller.
template <bool documents = true, class Work>
auto storage_call(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const SqliteError& e) {
    throw StorageError(e.what());
  } catch (const nlohmann::json::exception& e) {
    if constexpr (documents) throw StorageError(e.what());
    throw;
  }
}

// SQLite's LIKE pattern for "contains `text`": "%" and "_" inside `text` stay wildcards.
std::string contains_pattern(const std::string& text);

}  // namespace brisel::store
