// ProfileStore: device profiles (a profile document composed by the browser) kept in the
// table `profiles` of the data file, with search, backup export and import.
#pragma once

#include <filesystem>
#include <string>

#include "store/data_dir.h"
#include "util/json.h"

namespace brisel::profile_store {

inline constexpr const char* PROFILE_SCHEMA = "dravik-modbus-profile";
inline constexpr const char* LIBRARY_SCHEMA = "dravik-modbus-profile-library";
inline constexpr int SCHEMA_VERSION = 1;
inline constexpr std::size_t MAX_PROFILE_POINTS = 1000;
inline constexpr std::size_t MAX_BACKUP_PROFILES = 200;
inline constexpr const char* PROFILE_NOT_FOUND = "Geräteprofil wurde nicht gefunden.";

// The normalised document and the six cleaned fields with the point count. Throws
// BriselError (400) with the message of the first rule that fails.
struct NormalisedProfile {
  Json document;
  Json metadata;  // name, project, manufacturer, model, firmware, notes, point_count
};
NormalisedProfile normalise_profile(const Json& document);

// Every operation opens its own connection, so one store is safe from any thread.
// Failures: BriselError for validation (400) and a missing profile (404); StorageError
// (500) for a failure of the database or a stored document that no longer parses;
// std::filesystem::filesystem_error when the folder cannot be made.
class ProfileStore {
 public:
  // Creates the folder and the table with its indexes if missing.
  explicit ProfileStore(std::filesystem::path db_file = store::default_database_path());

  // Saves `document` under `id` (cleaned to 80; empty: a new UUID), keeping the first
  // created_at of an existing profile. Returns the metadata record.
  Json save(const Json& document, const std::string& id = "");
  // Metadata records containing `search` (LIKE), newest first; `limit` clamped to 1..200.
  Json list(const std::string& search = "", int limit = 100);
  // {"metadata", "payload"}; BriselError 404 when absent.
  Json get(const std::string& id);
  bool remove(const std::string& id);
  // The 200 most recently updated profiles as a backup document.
  Json export_backup();
  // Applies a backup record by record, each in its own transaction; stops at the first
  // invalid one (earlier ones stay). Returns {"created", "updated", "total"}.
  Json import_backup(const Json& backup);

  const std::filesystem::path& db_file() const { return db_file_; }

 private:
  std::filesystem::path db_file_;
};

}  // namespace brisel::profile_store
