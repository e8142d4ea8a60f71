// DeviceCatalogStore: the local reference of device register maps, one entry per device
// model, in the tables `catalog_entries` and `catalog_seeded` of the data file.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "store/data_dir.h"
#include "util/json.h"

namespace brisel::device_catalog {

inline constexpr const char* ENTRY_NOT_FOUND = "Katalogeintrag wurde nicht gefunden.";
inline constexpr const char* SEED_FOLDER = "device-catalog-entries";
inline constexpr const char* SEED_SUFFIX = ".dvdevicecatalog.json";

// Every operation opens its own connection. Seeding and importing hold one store-wide lock
// for their whole run, so that finding an entry by device and saving it never interleave
// with another seeding or import of the same store object. Failures: BriselError for
// validation (400) and a missing entry (404); StorageError (500) for a failure of the
// database or a stored document that no longer parses; std::filesystem::filesystem_error
// when the folder cannot be made. Seeding turns only database failures into StorageError.
class DeviceCatalogStore {
 public:
  // Creates the folder, the tables, the device_type column of older databases and the
  // indexes.
  explicit DeviceCatalogStore(std::filesystem::path db_file = store::default_database_path());

  // Saves `entry` under `id` (cleaned to 80; empty: a new UUID), keeping created_at.
  Json save(const Json& entry, const std::string& id = "");
  // Metadata records with their `points`: entries without points first, then newest. A
  // stored points list comes as a raw_json value (its stored text), for dump_compact.
  Json list(const std::string& search = "", const std::string& device_type = "", int limit = 100,
            const std::string& status = "");
  // {"total", "incomplete", "complete"} over the whole table.
  Json counts();
  // {"metadata", "payload"}; BriselError 404 when absent.
  Json get(const std::string& id);
  bool remove(const std::string& id);
  // Takes over the seed files of `folder` once per database. Returns the entries added.
  int seed_from_directory(const std::filesystem::path& folder);
  // One entry document or a backup object; entries matched by manufacturer and model.
  // Returns {"created", "updated", "total"}.
  Json import_payload(const Json& payload);

  // The id of an entry for this device (ASCII letters case-insensitive), if any.
  std::optional<std::string> find_existing_id(const std::string& manufacturer, const std::string& model);

  const std::filesystem::path& db_file() const { return db_file_; }

 private:
  void seed_entry(const Json& entry, int& added);

  std::filesystem::path db_file_;
  std::mutex import_lock_;
};

}  // namespace brisel::device_catalog
