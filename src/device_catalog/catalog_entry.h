// The catalog entry document and the catalog point in their stored normal form.
#pragma once

#include <string>
#include <string_view>

#include "util/json.h"

namespace brisel::device_catalog {

inline constexpr const char* ENTRY_SCHEMA = "dravik-device-catalog-entry";
inline constexpr const char* BACKUP_SCHEMA = "dravik-device-catalog";
inline constexpr int SCHEMA_VERSION = 1;
inline constexpr std::size_t MAX_POINTS = 300;
inline constexpr std::size_t MAX_ENTRIES_PER_IMPORT = 500;
inline constexpr const char* DEFAULT_DEVICE_TYPE = "sonstiges";

struct DeviceType {
  const char* key;
  const char* label;
};
inline constexpr DeviceType DEVICE_TYPE_LABELS[] = {
    {"wechselrichter", "Wechselrichter"},
    {"energiezaehler", "Energiezähler"},
    {"waermepumpe", "Wärmepumpe"},
    {"waermemengenzaehler", "Wärmemengenzähler"},
    {"batteriespeicher", "Batteriespeicher"},
    {"ladestation", "Ladestation"},
    {"hlk", "Heizung/Lüftung/Klima"},
    {"kaelte", "Kälte-/Kühltechnik"},
    {"sensor", "Sensor"},
    {"gateway", "Gateway/Datenlogger"},
    {"sonstiges", "Sonstiges"},
};

bool is_device_type(std::string_view key);

// The stored form of one sent point, or null when the point is dropped (not an object, no
// name, or no known data type). Named bits and value texts follow in their normal form
// (register_data/point_texts.h), each only when the point has any.
Json normalise_point(const Json& point);

// The stored entry document (exactly the keys of the stored form, in their order). Throws
// BriselError (400): "Kein gültiger Zelta-Katalogeintrag.", "Hersteller oder Modell ist
// erforderlich.", "Punkteliste fehlt.".
Json normalise_entry(const Json& entry);

// Manufacturer and model of a sent entry, each cleaned to 160.
std::string entry_manufacturer(const Json& entry);
std::string entry_model(const Json& entry);

// Lower-cases `text` (UTF-8): ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters.
std::string unicode_lower(std::string_view text);

}  // namespace brisel::device_catalog
