// The store slots of the routes.
#include "app/store_slots.h"

#include "platform/process.h"
#include "request/storage_error.h"
#include "util/lazy_store.h"

namespace brisel::app {
namespace {

using ai_settings::AiSettingsStore;
using device_catalog::DeviceCatalogStore;
using profile_store::ProfileStore;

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

}  // namespace

ProfileStore& profile_store() { return *profile_slot.get(); }
AiSettingsStore& ai_settings_store() { return *ai_settings_slot.get(); }
DeviceCatalogStore& device_catalog_store() { return *catalog_slot.get(); }

}  // namespace brisel::app
