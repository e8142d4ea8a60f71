// The store slots of the routes.
#include "app/store_slots.h"

#include <filesystem>
#include <iostream>

#include "platform/process.h"
#include "request/brisel_error.h"
#include "request/storage_error.h"
#include "util/lazy_store.h"

namespace brisel::app {
namespace {

using ai_settings::AiSettingsStore;
using device_catalog::DeviceCatalogStore;
using profile_store::ProfileStore;
using write_log::WriteLogStore;

LazyStore<ProfileStore> profile_slot([] { return std::make_shared<ProfileStore>(); });
// The settings keep no state beyond their file name; the library's settings routes and the
// AI lookup share this one.
LazyStore<AiSettingsStore> ai_settings_slot([] { return std::make_shared<AiSettingsStore>(); });
// The catalog takes over the shipped seed files right after its creation; a database
// failure there leaves the store in use with whatever was seeded.
LazyStore<DeviceCatalogStore> catalog_slot([] { return std::make_shared<DeviceCatalogStore>(); },
                                           [](DeviceCatalogStore& store) {
                                             try {
                                               store.seed_from_directory(platform::executable_dir() /
                                                                         device_catalog::SEED_FOLDER);
                                             } catch (const StorageError&) {
                                             }
                                           });

LazyStore<WriteLogStore> write_log_slot([] { return std::make_shared<WriteLogStore>(); });

class LogJournal : public device::WriteJournal {
 public:
  std::int64_t sent(const Json& attempt) override {
    try {
      return write_log_slot.get()->record(attempt);
    } catch (const StorageError& e) {
      throw refused(e.what());
    } catch (const std::filesystem::filesystem_error& e) {
      throw refused(e.what());
    }
  }

  void answered(std::int64_t id, const Json& result) noexcept override {
    try {
      write_log_slot.get()->complete(id, result);
    } catch (const std::exception& e) {
      std::cerr << "write log: entry " << id << " not completed: " << e.what() << std::endl;
    }
  }

 private:
  static BriselError refused(const std::string& error) {
    return BriselError("Das Schreibprotokoll konnte nicht geschrieben werden – nichts gesendet: " + error, 500);
  }
};

LogJournal log_journal;

}  // namespace

ProfileStore& profile_store() { return *profile_slot.get(); }
AiSettingsStore& ai_settings_store() { return *ai_settings_slot.get(); }
DeviceCatalogStore& device_catalog_store() { return *catalog_slot.get(); }
WriteLogStore& write_log_store() { return *write_log_slot.get(); }
device::WriteJournal& write_journal() { return log_journal; }

}  // namespace brisel::app
