// The stores of the routes, one slot each for the whole process: a store is built at
// the first request that needs it (see LazyStore).
#pragma once

#include "ai_settings/ai_settings_store.h"
#include "device/write_journal.h"
#include "device_catalog/device_catalog_store.h"
#include "profile_store/profile_store.h"
#include "write_log/write_log_store.h"

namespace brisel::app {

// Each returns the process's one store, building it on first use. Throws what the store's
// constructor throws (StorageError, std::filesystem::filesystem_error); the next call tries
// again. Safe from any thread.
profile_store::ProfileStore& profile_store();
ai_settings::AiSettingsStore& ai_settings_store();
// Takes over the shipped seed files right after its creation.
device_catalog::DeviceCatalogStore& device_catalog_store();
write_log::WriteLogStore& write_log_store();

// The journal every write route hands to its feature: the write log. An attempt that cannot
// be recorded is refused with BriselError 500 before anything is sent; a completion that
// cannot be stored leaves the entry "unknown" and is reported on the error stream.
device::WriteJournal& write_journal();

}  // namespace brisel::app
