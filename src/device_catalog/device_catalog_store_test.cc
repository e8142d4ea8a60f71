/*
 * Checks the normalising of points and entries by itself, then the store against an SQLite file in
 * a temporary directory. Fixture tests start with an empty database, fill it through
 * import_payload or seed files written to disk, and read it back through list, listed and counts.
 * States that the store's own calls do not produce, such as an old table layout, a payload in
 * foreign formatting or a past timestamp, are written with SQL over a second connection. Error
 * cases compare the exact German message, so a change of wording in the code has to be made here
 * too.
 */
#include "device_catalog/device_catalog_store.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "device_catalog/catalog_entry.h"
#include "request/brisel_error.h"
#include "request/storage_error.h"
#include "store/sqlite_test_util.h"
#include "store/store_db.h"
#include "testing/temp_dir.h"
#include "util/lazy_store.h"

namespace brisel::device_catalog {
namespace {

// Holds the keys normalise_entry insists on, so a test can erase or overwrite one key and reach a
// single rule. With the default empty points list the entry counts as incomplete.
Json entry(const std::string& manufacturer, const std::string& model, Json points = Json::array()) {
  return Json{{"schema", ENTRY_SCHEMA},          {"schema_version", 1},
              {"manufacturer", manufacturer},    {"model", model},
              {"device_type", "energiezaehler"}, {"points", points}};
}

// Keys in `extra` replace the defaults: {"function", 5} overwrites the 3, and the other keys stay
// valid, so one case tests one rule.
Json point(const std::string& name, Json extra = Json::object()) {
  Json p = {{"name", name}, {"function", 3}, {"address", 0}, {"data_type", "uint16"}};
  for (auto& [k, v] : extra.items()) p[k] = v;
  return p;
}

// The listing as the client reads it: written by dump_compact, read back.
Json listed(DeviceCatalogStore& store, const std::string& search = "") {
  // Points leave list() as stored text, so tests that look inside them take this round trip; tests
  // that need only metadata call list() directly.
  return Json::parse(dump_compact(store.list(search)));
}

// Returns an empty string when nothing was thrown, so comparing with a non-empty message also
// proves that the call failed. An exception that is not a BriselError passes through and fails the
// test.
std::string message_of(const std::function<void()>& work) {
  try {
    work();
  } catch (const BriselError& e) {
    return e.what();
  }
  return "";
}

// Each case sends one point and looks at one stored key. A bad optional value is replaced or set
// to null and the point survives; a blank name, an unsupported data type or a value that is no
// object loses the whole point.
TEST(CatalogEntryTest, PointRulesSubstituteOrDrop) {
  struct Case {
    Json sent;
    const char* key;
    Json stored;  // null key: the point is dropped
  };
  // The order has to fit the width of the data type: "AB" is too short for a uint32 and becomes
  // "ABCD", while eight letters are kept for a float64. Numbers must be JSON integers where a
  // register is meant, so 3.0 and true are refused as a function although they look like numbers.
  const Case cases[] = {
      {point("P", {{"data_type", "uint32"}, {"order", "AB"}}), "order", "ABCD"},
      {point("P", {{"data_type", "uint32"}, {"order", "abcd"}}), "order", "ABCD"},
      {point("P", {{"data_type", "float64"}, {"order", "GHEFCDAB"}}), "order", "GHEFCDAB"},
      {point("P", {{"data_type", "bool"}}), "order", "AB"},
      {point("P", {{"data_type", "string"}}), nullptr, nullptr},
      {point("  ", {}), nullptr, nullptr},
      {Json("text"), nullptr, nullptr},
      {point("P", {{"confidence", "sehr hoch"}}), "confidence", "mittel"},
      {point("P", {{"confidence", "hoch"}}), "confidence", "hoch"},
      {point("P", {{"quantity_kind", "pressure"}}), "quantity_kind", "other"},
      {point("P", {{"quantity_kind", "energy"}}), "quantity_kind", "energy"},
      {point("P", {{"function", 5}}), "function", nullptr},
      {point("P", {{"function", 3.0}}), "function", nullptr},
      {point("P", {{"function", true}}), "function", nullptr},
      {point("P", {{"address", -1}}), "address", nullptr},
      {point("P", {{"address", "12"}}), "address", nullptr},
      {point("P", {{"address", 40001}}), "address", 40001},
      {point("P", {{"scale", "0.1"}}), "scale", nullptr},
      {point("P", {{"scale", 0.1}}), "scale", 0.1},
      {point("P", {{"scale_factor_type", "int16"}}), "scale_factor_type", ""},
      {point("P", {{"scale_factor_address", 40100}, {"scale_factor_type", "int16"}}), "scale_factor_type", "int16"},
      {point("P", {{"unit", std::string(50, 'k')}}), "unit", std::string(40, 'k')},
  };
  for (const Case& c : cases) {
    Json stored = normalise_point(c.sent);
    if (!c.key) {
      EXPECT_TRUE(stored.is_null()) << c.sent.dump();
      continue;
    }
    // Must come before the subscript: a null Json that is not const turns into an object on
    // stored[key] and yields null, so the rows expecting null would also pass for a dropped point.
    ASSERT_TRUE(stored.is_object()) << c.sent.dump();
    EXPECT_EQ(stored[c.key], c.stored) << c.sent.dump();
  }
  std::vector<std::string> keys;
  // The unknown key "extra" is not taken over, and the full set of keys appears in a fixed order
  // even for those the sent point lacks, such as "caveats".
  Json full = normalise_point(point("P", {{"extra", 1}}));
  for (auto& [k, v] : full.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "quantity_kind", "function", "address", "address_notes",
                                            "data_type", "order", "scale", "scale_factor_address", "scale_factor_type",
                                            "unit", "confidence", "caveats"}));
}

TEST(CatalogEntryTest, EntryRules) {
  Json points = Json::array();
  // Builds P0 to P300, then blanks the first. The limit counts points looked at, not points kept:
  // indexes 0 to 299 are read, index 0 is dropped, and 299 remain. P300 does not move up into the
  // free place.
  for (int i = 0; i < 301; ++i) points.push_back(point("P" + std::to_string(i)));
  points[0] = point("");
  Json e = entry("Acme", "EM", points);
  e["device_type"] = "Wechselrichter";
  e["verified"] = "ja";
  e["id"] = "ignored";
  Json stored = normalise_entry(e);
  EXPECT_EQ(stored["point_count"], 299);  // first 300 looked at, one of them dropped
  EXPECT_EQ(stored["points"][0]["name"], "P1");
  EXPECT_EQ(stored["device_type"], "wechselrichter");
  EXPECT_EQ(stored["verified"], true);
  EXPECT_FALSE(stored.contains("id"));
  // A type outside the known list is stored as "sonstiges" instead of failing the entry.
  e["device_type"] = "Kühlschrank";
  EXPECT_EQ(normalise_entry(e)["device_type"], "sonstiges");
  EXPECT_NO_THROW(normalise_entry(entry("", "Nur Modell")));
  EXPECT_EQ(message_of([] { normalise_entry(entry(" ", "")); }), "Hersteller oder Modell ist erforderlich.");
  // Schema and points are both missing here and the schema message is expected, so the schema
  // check has to run before the one for the points list.
  EXPECT_EQ(message_of([] { normalise_entry(Json{{"manufacturer", "A"}}); }), "Kein gültiger Zelta-Katalogeintrag.");
  Json no_points = entry("A", "B");
  no_points.erase("points");
  EXPECT_EQ(message_of([&] { normalise_entry(no_points); }), "Punkteliste fehlt.");
  // The dotted capital İ is expected unchanged, unlike the letters around it; its full lower case
  // in Unicode is two code points.
  EXPECT_EQ(unicode_lower("ÄÖÜ ÉĞİ ŸΩЖ AbC"), "äöü éğİ ÿωж abc");
}

// Members are built in the order declared: the paths need dir_, and store_ needs db_. Destruction
// runs backwards, so the store is gone before the directory object.
class CatalogStoreTest : public ::testing::Test {
 protected:
  void write_seed(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(seeds_);
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before a test starts seeding.
    std::ofstream(seeds_ / name) << text;
  }
  testing::TempDir dir_;
  std::filesystem::path db_ = dir_.path() / "profiles.sqlite3";
  std::filesystem::path seeds_ = dir_.path() / "seeds";
  DeviceCatalogStore store_{db_};
};

TEST_F(CatalogStoreTest, MigratesTableWithoutDeviceType) {
  testing::TempDir old_dir;
  auto file = old_dir.path() / "profiles.sqlite3";
  {
    // The inner scope closes this connection before the store's constructor opens the same file
    // and alters the table.
    store::Database db(file, store::LIBRARY_BUSY_TIMEOUT);
    db.exec(R"(CREATE TABLE catalog_entries (id TEXT PRIMARY KEY, manufacturer TEXT NOT NULL DEFAULT '',
        model TEXT NOT NULL DEFAULT '', aliases TEXT NOT NULL DEFAULT '', notes TEXT NOT NULL DEFAULT '',
        source_url TEXT NOT NULL DEFAULT '', source_note TEXT NOT NULL DEFAULT '',
        verified INTEGER NOT NULL DEFAULT 0, payload_json TEXT NOT NULL,
        point_count INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL, updated_at TEXT NOT NULL))");
    db.exec(
        "INSERT INTO catalog_entries (id, manufacturer, model, payload_json, created_at, updated_at) "
        "VALUES ('old', 'Alt', 'X', '{\"points\":[]}', '2020-01-01T00:00:00+00:00', "
        "'2020-01-01T00:00:00+00:00')");
  }
  DeviceCatalogStore store(file);
  Json old = store.get("old")["metadata"];
  // Rows from before the column get an empty type. They are not counted as "sonstiges", which is
  // why the filter below finds nothing.
  EXPECT_EQ(old["device_type"], "");
  EXPECT_EQ(store.list("", "sonstiges").size(), 0u);
  store.import_payload(entry("Neu", "Y"));
  EXPECT_EQ(store.list("", "energiezaehler").size(), 1u);
  store::Database db(file, store::LIBRARY_BUSY_TIMEOUT);
  EXPECT_EQ(store::first_text(db, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_catalog_type'"), "1");
}

TEST_F(CatalogStoreTest, ListingFiltersOrderAndCounts) {
  store_.import_payload(entry("Acme", "Leer"));
  store_.import_payload(entry("Acme", "Voll", Json::array({point("A")})));
  Json inverter = entry("Solaris", "Inv 5", Json::array({point("B")}));
  inverter["device_type"] = "wechselrichter";
  // "100%" occurs in no manufacturer or model, so the search case for it shows that notes are
  // searched as well.
  inverter["notes"] = "100% kompatibel";
  store_.import_payload(inverter);
  struct Case {
    const char* q;
    const char* type;
    const char* status;
    std::vector<std::string> models;
  };
  // Status and type are matched without regard to case, and an unknown type filters nothing
  // instead of returning an empty list. The quoted SQL text is searched for as plain text and
  // finds no entry.
  const Case cases[] = {
      {"", "", "", {"Leer", "Inv 5", "Voll"}},
      {"", "", "incomplete", {"Leer"}},
      {"", "", "COMPLETE", {"Inv 5", "Voll"}},
      {"", "WECHSELRICHTER", "", {"Inv 5"}},
      {"", "unbekannt", "", {"Leer", "Inv 5", "Voll"}},
      {"acme", "", "", {"Leer", "Voll"}},
      {"100%", "", "", {"Inv 5"}},
      {"' OR '1'='1", "", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> models;
    for (const Json& row : store_.list(c.q, c.type, 100, c.status)) models.push_back(row["model"]);
    // Same-second timestamps: compare as sets apart from the entries-without-points-first rule.
    if (!models.empty() && c.models.size() == 3) {
      // Leer is the only entry without points, so its first place holds whatever the timestamps
      // are. Only the cases that expect all three models check it.
      EXPECT_EQ(models[0], "Leer");
    }
    std::sort(models.begin(), models.end());
    auto expected = c.models;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(models, expected) << c.q << "/" << c.type << "/" << c.status;
  }
  Json row = listed(store_, "Solaris")[0];
  EXPECT_EQ(row["points"][0]["name"], "B");
  // Rows carry verified as the number 0 or 1, not as the boolean that normalise_entry returns;
  // Json does not treat 0 and false as equal.
  EXPECT_EQ(row["verified"], 0);
  EXPECT_EQ(store_.counts(), (Json{{"total", 3}, {"incomplete", 1}, {"complete", 2}}));
}

// The listing passes stored points on as their stored text when the document is sound, and
// reads the document whole otherwise: either way the client reads the points that reading
// the stored document gives, and a broken document still fails the listing.
TEST_F(CatalogStoreTest, ListingGivesTheStoredPointsHoweverTheyWereWritten) {
  store_.import_payload(entry("Acme", "Stored", Json::array({point("P")})));
  struct Case {
    const char* name;
    std::string payload;  // as some program stored it
  };
  const Case cases[] = {
      {"ours", dump_compact(Json{{"points", Json::array({point("Zähler", {{"scale", 0.1}})})}})},
      {"spaced and escaped",
       "{ \"schema\" : \"x\" ,\n \"points\" : [ {\"name\": \"A\\u00e4\\n\\\"\", "
       "\"scale\": 1e-05, \"x\": [[], {}, null, true, false, -0.5E+2]} ] }"},
      {"points first", R"({"points":[],"notes":"\ud83d\ude00"})"},
      {"no points", R"({"model":"x"})"},
      {"points not a list", R"({"points":{"a":1}})"},
      {"points twice", R"({"points":[1],"points":[2]})"},
      {"escaped key", R"({"p\u006fints":[3]})"},
      {"deep", "{\"points\":" + std::string(600, '[') + std::string(600, ']') + "}"},
      {"large numbers", R"({"points":[1.7976931348623157e+308, 123456789012345678901234567890123456789012]})"},
  };
  for (const Case& c : cases) {
    {
      auto db = store::open_store_db(db_, store::LIBRARY_BUSY_TIMEOUT);
      // No WHERE clause is needed because the table holds a single row.
      store::Statement q(db, "UPDATE catalog_entries SET payload_json = ?");
      q.bind(1, c.payload);
      q.exec();
    }
    // The expected value comes from parsing the whole document, so the test demands agreement with
    // the parser and not a hand-written result.
    Json stored = Json::parse(c.payload);
    Json expected = stored.is_object() && stored.contains("points") && stored["points"].is_array() ? stored["points"]
                                                                                                   : Json::array();
    EXPECT_EQ(listed(store_)[0]["points"], expected) << c.name;
  }
  // In turn: a number beyond the range of a double, a trailing comma, bytes that are not valid
  // UTF-8 (0x28 cannot follow 0xC3), text after the document, and no document at all.
  for (const char* broken :
       {"{\"points\": [1e400]}", "{\"points\": [1,]}", "{\"points\": [\"\xC3\x28\"]}", "{\"points\": []} x", ""}) {
    auto db = store::open_store_db(db_, store::LIBRARY_BUSY_TIMEOUT);
    store::Statement q(db, "UPDATE catalog_entries SET payload_json = ?");
    q.bind(1, std::string(broken));
    q.exec();
    EXPECT_THROW(store_.list(), StorageError) << broken;
  }
}

TEST_F(CatalogStoreTest, ImportMatchesByDeviceIgnoringAsciiCase) {
  EXPECT_EQ(store_.import_payload(entry("Acme", "EM-3")), (Json{{"created", 1}, {"updated", 0}, {"total", 1}}));
  std::string id = store_.list()[0]["id"];
  {
    auto db = store::open_store_db(db_, store::LIBRARY_BUSY_TIMEOUT);
    // Moves the creation time into the past; otherwise both imports could fall within the same
    // second and a lost created_at would go unnoticed.
    db.exec("UPDATE catalog_entries SET created_at = '2020-01-01T00:00:00+00:00'");
  }
  EXPECT_EQ(store_.import_payload(entry("ACME", "em-3")), (Json{{"created", 0}, {"updated", 1}, {"total", 1}}));
  Json rows = store_.list();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"], id);
  EXPECT_EQ(rows[0]["manufacturer"], "ACME");
  EXPECT_EQ(rows[0]["created_at"], "2020-01-01T00:00:00+00:00");
  // Non-ASCII letters differ in case: a different device.
  store_.import_payload(entry("Ölwerk", "X"));
  store_.import_payload(entry("ölwerk", "X"));
  EXPECT_EQ(store_.counts()["total"], 3);
}

TEST_F(CatalogStoreTest, ImportFileRules) {
  // An empty entries list is a valid import of nothing, whereas a backup without the key is
  // refused in the cases below.
  Json backup = {{"schema", BACKUP_SCHEMA}, {"entries", Json::array()}};
  EXPECT_EQ(store_.import_payload(backup), (Json{{"created", 0}, {"updated", 0}, {"total", 0}}));
  struct Case {
    Json payload;
    const char* message;
  };
  Json too_many = backup;
  // 501 entries are refused before the first is saved; the count after the loop would show any
  // that got in.
  for (int i = 0; i < 501; ++i) too_many["entries"].push_back(entry("M", std::to_string(i)));
  Json no_schema = backup;
  no_schema["entries"].push_back(Json{{"manufacturer", "A"}, {"points", Json::array()}});
  Json second_bad = backup;
  // Entries are saved one by one and not rolled back: "First" is stored, 5 stops the import, and
  // "Third" is not reached.
  second_bad["entries"] = Json::array({entry("First", "1"), 5, entry("Third", "3")});
  const Case cases[] = {
      {Json::array(), "Ungültige Katalog-Datei."},
      {Json{{"schema", BACKUP_SCHEMA}}, "Katalog-Sicherung enthält keine Einträge."},
      {Json{{"schema", "other"}}, "Unbekanntes Katalog-Dateiformat."},
      {too_many, "Zu viele Einträge in dieser Katalog-Datei."},
      {no_schema, "Kein gültiger Zelta-Katalogeintrag."},
      {second_bad, "Ein Katalogeintrag ist ungültig."},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of([&] { store_.import_payload(c.payload); }), c.message);
  ASSERT_EQ(store_.counts()["total"], 1);  // only "First" of the last file
  Json twice = backup;
  twice["entries"] =
      Json::array({entry("Dup", "1", Json::array({point("old")})), entry("dup", "1", Json::array({point("new")}))});
  // The second entry finds the one saved just before it from the same file, so it counts as an
  // update and its point "new" replaces "old".
  EXPECT_EQ(store_.import_payload(twice), (Json{{"created", 1}, {"updated", 1}, {"total", 2}}));
  EXPECT_EQ(listed(store_, "Dup")[0]["points"][0]["name"], "new");
}

TEST_F(CatalogStoreTest, SeedingTakesEachEntryOverOnce) {
  write_seed("a.dvdevicecatalog.json", entry("Acme", "Seed 1").dump());
  // A bad entry costs only itself: of these three the first is added, while the nameless one and
  // the 7 are passed over. With the one from a.dvdevicecatalog.json that makes 2; the broken file
  // and the plain list add nothing and do not stop the seeding.
  write_seed("b.dvdevicecatalog.json",
             Json{{"entries", Json::array({entry("Acme", "Seed 2"), entry("", ""), 7})}}.dump());
  write_seed("c.dvdevicecatalog.json", "{ broken");
  write_seed("d.dvdevicecatalog.json", "[1, 2]");
  write_seed("ignored.json", entry("Acme", "Not a seed").dump());
  EXPECT_EQ(store_.seed_from_directory(seeds_), 2);
  // A second start: nothing again; a deleted seeded entry stays deleted.
  DeviceCatalogStore again(db_);
  ASSERT_TRUE(again.remove(again.find_existing_id("acme", "seed 1").value()));
  EXPECT_EQ(again.seed_from_directory(seeds_), 0);
  EXPECT_EQ(again.counts()["total"], 1);
  // An entry the user imported before its seed arrived stays unchanged.
  store_.import_payload(entry("Beta", "B", Json::array({point("mine")})));
  write_seed("e.dvdevicecatalog.json", entry("BETA", "b").dump());
  EXPECT_EQ(store_.seed_from_directory(seeds_), 0);
  EXPECT_EQ(listed(store_, "Beta")[0]["points"][0]["name"], "mine");
  EXPECT_EQ(store_.seed_from_directory(dir_.path() / "missing"), 0);
  auto db = store::open_store_db(db_, store::LIBRARY_BUSY_TIMEOUT);
  // Seed 1, Seed 2 and BETA b are recorded. The last counts as taken over although the user's
  // entry was kept, and Seed 1 stays recorded after its removal, which keeps it from coming back.
  EXPECT_EQ(store::first_text(db, "SELECT count(*) FROM catalog_seeded"), "3");
}

TEST_F(CatalogStoreTest, ShippedSeedFilesAreValidEntries) {
  std::filesystem::path shipped = std::filesystem::path(BRISEL_SOURCE_DIR) / SEED_FOLDER;
  int files = 0;
  for (const auto& item : std::filesystem::directory_iterator(shipped))
    files += item.path().filename().string().ends_with(SEED_SUFFIX);
  // Holds when every shipped file adds one entry: a file whose entry is refused, or a second file
  // for the same device, lowers the sum.
  EXPECT_EQ(store_.seed_from_directory(shipped), files);
  for (const Json& row : store_.list()) EXPECT_GT(row["point_count"], 0) << row["model"];
}

TEST_F(CatalogStoreTest, ConcurrentFirstUseSeedsOnceAndImportsMerge) {
  write_seed("a.dvdevicecatalog.json", entry("Acme", "Seed").dump());
  int constructed = 0;
  LazyStore<DeviceCatalogStore> slot(
      [&] {
        ++constructed;
        // Uses a file of its own, because the fixture's store_ has already created the tables in
        // db_ and this test wants the first use.
        return std::make_shared<DeviceCatalogStore>(dir_.path() / "other.sqlite3");
      },
      [&](DeviceCatalogStore& s) { s.seed_from_directory(seeds_); });
  std::vector<std::thread> threads;
  // Four threads send "G1" and four "g1", which are the same device. If finding and saving were
  // not under one lock, two threads could both find nothing and both insert. Expected are the seed
  // and one Gamma entry, 2 in total. `i` is captured by value because the loop changes it while
  // threads run.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back(
        [&, i] { slot.get()->import_payload(entry("Gamma", i % 2 ? "G1" : "g1", Json::array({point("p")}))); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(constructed, 1);
  EXPECT_EQ(slot.get()->counts()["total"], 2);
}

}  // namespace
}  // namespace brisel::device_catalog
