// Catalog points with named bits and value texts, and catalog points through the CSV layout.
#include <gtest/gtest.h>

#include "device_catalog/catalog_entry.h"
#include "point_sheet/point_sheet.h"

namespace brisel::device_catalog {
namespace {

// The smallest frame normalise_entry accepts around the given points, so a test depends on its
// points alone.
Json entry_with(Json points) {
  return Json{{"schema", ENTRY_SCHEMA},
              {"schema_version", 1},
              {"manufacturer", "Zelta"},
              {"model", "WR 10"},
              {"points", std::move(points)}};
}

TEST(CatalogTextsTest, TextsAreKeptInNormalFormAndOnlyWhenPresent) {
  // Each kind of unusable text appears once: a key with a leading zero, a key that is no number,
  // an empty text, bit 64, and an object replaced by a string. Only these are dropped; their
  // points stay. The last point has an empty object, which must vanish as well.
  Json sent = Json::parse(R"([
    {"name": "Zustand", "function": 3, "address": 40107, "data_type": "uint16",
     "value_texts": {"4": " Einspeisung ", "07": "falsch geschrieben", "x": "kein Wert", "-1": "Unbekannt", "5": ""}},
    {"name": "Alarme", "function": 3, "address": 40108, "data_type": "uint32",
     "bit_names": {"31": "Erdschluss", "0": "Überspannung", "64": "zu hoch"}, "value_texts": "kein Objekt"},
    {"name": "Leistung", "function": 3, "address": 40083, "data_type": "int16", "bit_names": {}}
  ])");
  Json stored = normalise_entry(entry_with(sent))["points"];
  // Expects the text trimmed and -1 listed before 4. The extra parentheses keep the commas inside
  // the braces from splitting the macro's arguments.
  EXPECT_EQ(stored[0]["value_texts"], (Json{{"-1", "Unbekannt"}, {"4", "Einspeisung"}}));
  EXPECT_FALSE(stored[0].contains("bit_names"));
  EXPECT_EQ(stored[1]["bit_names"], (Json{{"0", "Überspannung"}, {"31", "Erdschluss"}}));
  EXPECT_FALSE(stored[1].contains("value_texts"));
  // A point without texts has exactly the keys of older catalog files, in their order.
  std::vector<std::string> keys;
  for (auto& [key, value] : stored[2].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "quantity_kind", "function", "address", "address_notes",
                                            "data_type", "order", "scale", "scale_factor_address", "scale_factor_type",
                                            "unit", "confidence", "caveats"}));
  // The stored form stores again byte for byte.
  Json again = normalise_entry(normalise_entry(entry_with(sent)));
  // Compares the dumped text, so a changed member order would also fail.
  EXPECT_EQ(again.dump(), normalise_entry(entry_with(sent)).dump());
}

TEST(CatalogTextsTest, CatalogPointsReadBackFromTheirCsvUnchanged) {
  // The points cover what a table cell can lose: quotes inside a text, null function and address,
  // a fractional scale, a non-default order, and members left out entirely.
  Json sent = Json::parse(R"([
    {"name": "Betriebszustand", "quantity_kind": "other", "function": 3, "address": 40107, "data_type": "uint16",
     "confidence": "hoch", "value_texts": {"4": "Einspeisung", "7": "Fehler"}},
    {"name": "Ereignisse", "function": 4, "address": 12, "address_notes": "ab Firmware 2.1", "data_type": "uint32",
     "order": "CDAB", "bit_names": {"0": "Erdschluss", "7": "Übertemperatur"}, "caveats": "nur mit \"Netz\" aktiv"},
    {"name": "Wirkleistung", "quantity_kind": "power", "function": 3, "address": 40083, "data_type": "int16",
     "scale_factor_address": 40084, "scale_factor_type": "sunssf", "unit": "W", "confidence": "niedrig"},
    {"name": "Unbekannte Lage", "function": null, "address": null, "data_type": "float32", "scale": 0.001,
     "unit": "kWh", "quantity_kind": "energy"},
    {"name": "Relais", "function": 1, "address": 3, "data_type": "bool", "scale": 1}
  ])");
  // Normalised before the export, so defaults such as the order are already filled in and the
  // comparison is between two stored forms.
  Json stored = normalise_entry(entry_with(sent))["points"];
  std::string csv = point_sheet::sheet_csv(stored, "catalog");
  Json read = point_sheet::read_sheet({{"text", csv}, {"purpose", "catalog"}});
  // Checked separately so that a rejected row shows its reason instead of only a differing list.
  EXPECT_EQ(read["rejected_count"], 0) << read["rejected"].dump();
  Json again = Json::array();
  // Rows read back pass through normalise_point as an import would; a dropped point would appear
  // as null and break the equality.
  for (const Json& p : read["points"]) again.push_back(normalise_point(p));
  EXPECT_EQ(again, stored);
}

}  // namespace
}  // namespace brisel::device_catalog
