// WriteLogStore: every write attempt the tool made, in the table `write_log` of the data
// file — recorded before its request is sent, completed once after its answer, never
// changed after that and never deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "store/data_dir.h"
#include "util/clock.h"
#include "util/json.h"

namespace brisel::write_log {

// The most entries one listing answers: the newest ones of the filter.
inline constexpr int MAX_LISTED_ENTRIES = 5000;

// Each operation opens its own connection (busy timeout 10 s) and syncs its commit to disk
// before it returns, so an entry survives a crash of the program or the computer right
// after. Safe from any thread. Failures: StorageError (500) for a failure of the database,
// std::filesystem::filesystem_error when the folder cannot be made.
class WriteLogStore {
 public:
  // Creates the folder and the table with its indexes and guards if missing.
  explicit WriteLogStore(std::filesystem::path db_file = store::default_database_path(), Clock wall = wall_seconds);

  // Records `attempt` (device::write_attempt: "connection", "connection_key", "unit_id",
  // "function", optional "sub_function", "address", "words", "before", "request_pdu") at
  // the current wall time with the outcome "unknown". Returns the entry's id.
  std::int64_t record(const Json& attempt);
  // Completes entry `id` with `result` ("outcome", optional "readback", "verified",
  // "error", "response_pdu") and the current time. An entry that is already complete stays
  // as it is (the table refuses a second completion); returns whether it was completed.
  bool complete(std::int64_t id, const Json& result);
  // The entries of `connection` (its label or key text "host:port:transport"; empty: all)
  // with a time from `since` (seconds since 1970-01-01 UTC) on, oldest first; of more than
  // MAX_LISTED_ENTRIES the newest ones. Each entry: {"id", "time", "connection",
  // "connection_key", "unit_id", "function", "sub_function", "address", "words", "before",
  // "outcome", "readback", "verified", "error", "request_pdu", "response_pdu",
  // "answered_time"}, absent values null.
  Json list(const std::string& connection = "", double since = 0);

  const std::filesystem::path& db_file() const { return db_file_; }

 private:
  std::filesystem::path db_file_;
  Clock wall_;
};

}  // namespace brisel::write_log
