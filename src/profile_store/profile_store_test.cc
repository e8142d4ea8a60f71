/*
 * Runs the profile store against a real SQLite file in a temporary folder and checks validation,
 * cleaning, saving, search, export and import through its public methods. The fixture gives each
 * test its own empty store, and document() builds a valid profile that a test then bends in one
 * place. Refusals are compared by their exact German message, so changing a text in the store
 * means changing it here. Where a result depends on timestamps or on the stored text, a test opens
 * a second connection to the same file and works on the table directly.
 */
#include "profile_store/profile_store.h"

#include <gtest/gtest.h>

#include "request/brisel_error.h"
#include "store/sqlite_test_util.h"
#include "store/store_db.h"
#include "testing/temp_dir.h"

namespace brisel::profile_store {
namespace {

// `extra` is merged into the profile after the defaults, so it can replace "Acme" as well as add
// keys. project, firmware and notes are not sent by default, which exercises the path for missing
// fields.
Json document(const std::string& name, std::size_t points = 1, Json extra = Json::object()) {
  Json profile = {{"name", name}, {"manufacturer", "Acme"}, {"model", "EM-3"}};
  for (auto& [k, v] : extra.items()) profile[k] = v;
  Json doc = {{"schema", PROFILE_SCHEMA}, {"schema_version", 1}, {"profile", profile}};
  doc["points"] = Json::array();
  for (std::size_t i = 0; i < points; ++i) doc["points"].push_back({{"address", i}});
  // A key that validation does not look at, used to show that the rest of the document is stored
  // unchanged.
  doc["view"] = {{"tab", "poll"}};
  return doc;
}

// Returns an empty text when nothing is thrown, so a missing refusal shows up as a failed
// comparison. Exceptions that are not a BriselError pass through and fail the test.
std::string message_of(const std::function<void()>& work) {
  try {
    work();
  } catch (const BriselError& e) {
    return e.what();
  }
  return "";
}

class ProfileStoreTest : public ::testing::Test {
 protected:
  // Must stay declared before store_: members are built in this order and destroyed in reverse, so
  // the folder exists before the store and outlives it.
  testing::TempDir dir_;
  // "nested" does not exist yet, so every test also relies on the constructor creating the folder.
  ProfileStore store_{dir_.path() / "nested" / "profiles.sqlite3"};
};

TEST_F(ProfileStoreTest, ValidationRulesInOrder) {
  struct Case {
    Json doc;
    const char* message;
  };
  Json wrong_version = document("A");
  wrong_version["schema_version"] = 2;
  Json no_profile = document("A");
  no_profile["profile"] = "x";
  Json no_points = document("A");
  no_points.erase("points");
  Json blank = document("   ");
  const Case cases[] = {
      {Json::array(), "Ungültiges Geräteprofil."},
      {wrong_version, "Kein gültiges Zelta-Modbusprofil."},
      {no_profile, "Profilinformationen fehlen."},
      {no_points, "Datenpunktliste fehlt."},
      {document("A", 1001), "Ein Profil darf höchstens 1000 Datenpunkte enthalten."},
      {blank, "Ein Profilname oder Produktname ist erforderlich."},
  };
  // Each document breaks one rule only, so the message shows which check refused it; the dump
  // names the case on failure.
  for (const Case& c : cases) EXPECT_EQ(message_of([&] { store_.save(c.doc); }), c.message) << c.doc.dump();
  // The largest allowed list, next to the refused 1001 above.
  EXPECT_EQ(store_.save(document("A", 1000))["point_count"], 1000);
}

TEST_F(ProfileStoreTest, CleansFieldsByCodePointsInRowAndDocument) {
  std::string long_name;
  for (int i = 0; i < 100; ++i) long_name += "äö";  // 200 code points, 400 bytes
  // Covers three things at once: blanks around a name that is too long, a number in a text field,
  // and an unknown key.
  Json meta = store_.save(document("  " + long_name + " ", 1, {{"notes", 0}, {"extra", 7}}), "p1");
  std::string expected = long_name.substr(0, 320);  // 160 code points
  EXPECT_EQ(meta["name"], expected);
  Json payload = store_.get("p1")["payload"];
  EXPECT_EQ(payload["profile"]["name"], expected);
  // The number 0 is stored as an empty text, not as "0".
  EXPECT_EQ(payload["profile"]["notes"], "");
  // Sent keys keep their place; missing cleaned keys are appended in their order.
  std::vector<std::string> keys;
  for (auto& [k, v] : payload["profile"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "manufacturer", "model", "notes", "extra", "project", "firmware"}));
  EXPECT_EQ(payload["view"]["tab"], "poll");
}

TEST_F(ProfileStoreTest, SaveKeepsCreatedAtAndCutsIds) {
  std::string long_id(90, 'x');
  Json first = store_.save(document("A"), long_id);
  EXPECT_EQ(first["id"], std::string(80, 'x'));
  // Force an older created_at so the kept value is visible.
  {
    // The block closes this connection before the store opens its next one.
    auto db = store::open_store_db(store_.db_file(), store::LIBRARY_BUSY_TIMEOUT);
    db.exec("UPDATE profiles SET created_at = '2020-01-01T00:00:00+00:00'");
  }
  // This id has 92 characters but the same first 80, so it must hit the same row. The single list
  // entry below confirms an update, not a second insert.
  Json second = store_.save(document("B"), long_id + "yy");
  EXPECT_EQ(second["created_at"], "2020-01-01T00:00:00+00:00");
  EXPECT_EQ(second["name"], "B");
  EXPECT_EQ(store_.list().size(), 1u);
  EXPECT_TRUE(store_.remove(long_id));
  EXPECT_FALSE(store_.remove(long_id));
  EXPECT_EQ(message_of([&] { store_.get(long_id); }), "Geräteprofil wurde nicht gefunden.");
  Json fresh = store_.save(document("C"));
  // The text form of a UUID: 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(fresh["id"].get<std::string>().size(), 36u);
}

TEST_F(ProfileStoreTest, SearchIsLikeWithWildcardsAndAsciiCase) {
  store_.save(document("Zähler Nord", 1, {{"manufacturer", "ACME"}}), "a");
  store_.save(document("Wärmepumpe", 1, {{"manufacturer", "Ölwerk"}}), "b");
  // A quote and SQL inside a value must be stored and found as plain text.
  store_.save(document("x'); DROP TABLE profiles; --", 1, {{"manufacturer", "Evil"}}), "c");
  struct Case {
    const char* q;
    std::size_t hits;
  };
  // SQLite's LIKE ignores case for ASCII letters only: "ölwerk" misses "Ölwerk", while "ÖLWERK"
  // finds it because the Ö is identical and the rest is ASCII. The wildcards in the search text
  // stay active, so "z_hler" finds "Zähler".
  const Case cases[] = {{"", 3},       {"%", 3},      {"acme", 1}, {"ölwerk", 0},     {"Ölwerk", 1},
                        {"ÖLWERK", 1}, {"z_hler", 1}, {"'", 1},    {"DROP TABLE", 1}, {"\" OR 1=1 --", 0}};
  for (const Case& c : cases) EXPECT_EQ(store_.list(c.q).size(), c.hits) << c.q;
  EXPECT_EQ(store_.list("", 0).size(), 1u);  // limit clamped to 1
}

TEST_F(ProfileStoreTest, ExportHoldsTheNewest200AndImportsBack) {
  for (int i = 0; i < 201; ++i) store_.save(document("P" + std::to_string(i)), "id" + std::to_string(i));
  {
    auto db = store::open_store_db(store_.db_file(), store::LIBRARY_BUSY_TIMEOUT);
    // Makes id7 clearly the oldest, so the profile left out of the export does not depend on how
    // quickly the 201 saves ran.
    db.exec("UPDATE profiles SET updated_at = '2000-01-01T00:00:00+00:00' WHERE id = 'id7'");
  }
  Json backup = store_.export_backup();
  ASSERT_EQ(backup["profiles"].size(), 200u);
  for (const Json& record : backup["profiles"]) EXPECT_NE(record["metadata"]["id"], "id7");
  Json counts = store_.import_backup(backup);
  // All exported ids still exist, so every record is an update.
  EXPECT_EQ(counts, (Json{{"created", 0}, {"updated", 200}, {"total", 200}}));

  Json too_many = backup;
  // A copy of the first record makes 201, one over the limit.
  too_many["profiles"].push_back(backup["profiles"][0]);
  EXPECT_EQ(message_of([&] { store_.import_backup(too_many); }), "Ungültige oder zu grosse Profilbibliothek.");
  EXPECT_EQ(message_of([&] { store_.import_backup(Json{{"schema", "x"}}); }), "Keine gültige Zelta-Profilbibliothek.");
}

TEST_F(ProfileStoreTest, ImportStopsAtFirstInvalidRecordKeepingEarlierOnes) {
  // The four records are, in order, valid, valid without an id, without payload, and valid again.
  // The third stops the import, so two profiles remain and "Four" is never reached.
  Json backup = {{"schema", LIBRARY_SCHEMA}, {"schema_version", 1}, {"profiles", Json::array()}};
  backup["profiles"].push_back({{"metadata", {{"id", "one"}}}, {"payload", document("One")}});
  backup["profiles"].push_back({{"payload", document("No metadata")}});
  backup["profiles"].push_back({{"metadata", {{"id", "three"}}}});
  backup["profiles"].push_back({{"metadata", {{"id", "four"}}}, {"payload", document("Four")}});
  EXPECT_EQ(message_of([&] { store_.import_backup(backup); }), "Ein Eintrag der Profilbibliothek ist ungültig.");
  Json names = Json::array();
  for (const Json& m : store_.list()) names.push_back(m["name"]);
  EXPECT_EQ(names.size(), 2u);
  EXPECT_NO_THROW(store_.get("one"));

  // Here the record's shape is fine but its payload is not, so the message comes from
  // normalise_profile.
  backup["profiles"] = Json::array({{{"metadata", {{"id", "five"}}}, {"payload", document("", 1)}}});
  EXPECT_EQ(message_of([&] { store_.import_backup(backup); }), "Ein Profilname oder Produktname ist erforderlich.");
}

TEST_F(ProfileStoreTest, StoresCompactUtf8Json) {
  store_.save(document("Zähler"), "u");
  auto db = store::open_store_db(store_.db_file(), store::LIBRARY_BUSY_TIMEOUT);
  std::string stored = store::first_text(db, "SELECT payload_json FROM profiles");
  // Compact output has no blank after a colon, and none of the stored texts contains ": " itself.
  EXPECT_EQ(stored.find(": "), std::string::npos);
  EXPECT_NE(stored.find("Zähler"), std::string::npos);
  // rfind with position 0 tests for a prefix. It also fixes the key order, which must stay as
  // sent.
  EXPECT_EQ(stored.rfind("{\"schema\":\"dravik-modbus-profile\",\"schema_version\":1,", 0), 0u);
  EXPECT_EQ(store::first_text(db, "PRAGMA journal_mode"), "wal");
}

}  // namespace
}  // namespace brisel::profile_store
