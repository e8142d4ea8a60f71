// Profile library on SQLite.
#include "profile_store/profile_store.h"

#include <algorithm>

#include "request/brisel_error.h"
#include "store/store_db.h"
#include "util/clock.h"
#include "util/text.h"
#include "util/uuid.h"

namespace brisel::profile_store {
namespace {

using store::contains_pattern;
using store::Database;
using store::in_transaction;
using store::LIBRARY_BUSY_TIMEOUT;
using store::open_store_db;
using store::parse_stored;
using store::Statement;
using store::storage_call;

struct Field {
  const char* name;
  std::size_t limit;
};
// The order is part of the contract: entry i is column i + 1 in METADATA_COLUMNS and parameter i +
// 2 in upsert. A new field must be added in those places, in the table and in the loops that count
// to 6.
constexpr Field PROFILE_FIELDS[] = {{"name", 160},  {"project", 160},  {"manufacturer", 160},
                                    {"model", 160}, {"firmware", 120}, {"notes", 2000}};

// metadata_row reads these by position, 0 to 9, and get() appends payload_json as column 10.
constexpr const char* METADATA_COLUMNS =
    "id, name, project, manufacturer, model, firmware, notes, point_count, created_at, updated_at";

// Each statement does nothing when its object exists, so running it on an existing file is
// harmless. For the same reason a column added here does not reach a table that was already
// created.
void create_schema(Database& db) {
  db.exec(R"(CREATE TABLE IF NOT EXISTS profiles (
      id TEXT PRIMARY KEY,
      name TEXT NOT NULL,
      project TEXT NOT NULL DEFAULT '',
      manufacturer TEXT NOT NULL DEFAULT '',
      model TEXT NOT NULL DEFAULT '',
      firmware TEXT NOT NULL DEFAULT '',
      notes TEXT NOT NULL DEFAULT '',
      payload_json TEXT NOT NULL,
      point_count INTEGER NOT NULL DEFAULT 0,
      created_at TEXT NOT NULL,
      updated_at TEXT NOT NULL))");
  db.exec("CREATE INDEX IF NOT EXISTS idx_profiles_name ON profiles(name)");
  db.exec("CREATE INDEX IF NOT EXISTS idx_profiles_model ON profiles(manufacturer, model)");
  db.exec("CREATE INDEX IF NOT EXISTS idx_profiles_updated ON profiles(updated_at DESC)");
}

Json metadata_row(Statement& q) {
  Json row = Json::object();
  row["id"] = q.column_text(0);
  for (int i = 0; i < 6; ++i) row[PROFILE_FIELDS[i].name] = q.column_text(i + 1);
  row["point_count"] = q.column_int64(7);
  row["created_at"] = q.column_text(8);
  row["updated_at"] = q.column_text(9);
  return row;
}

// Saving, reading and removing share this cleaning, so an id of 90 characters is found again under
// the 80 that were stored.
std::string _profile_id(const std::string& id) { return clean_text(id, 80); }

// Inserts or overwrites in one statement. created_at is left out of the update list, so an
// existing row keeps its first value although `now` is bound for both times. The profile must come
// from normalise_profile, which sets the six texts and the count read here.
void upsert(Database& db, const std::string& id, const NormalisedProfile& profile, const std::string& now) {
  Statement q(db, R"(INSERT INTO profiles
      (id, name, project, manufacturer, model, firmware, notes, payload_json, point_count,
       created_at, updated_at)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
      ON CONFLICT(id) DO UPDATE SET name = excluded.name, project = excluded.project,
        manufacturer = excluded.manufacturer, model = excluded.model,
        firmware = excluded.firmware, notes = excluded.notes,
        payload_json = excluded.payload_json, point_count = excluded.point_count,
        updated_at = excluded.updated_at)");
  q.bind(1, id);
  for (int i = 0; i < 6; ++i) q.bind(i + 2, profile.metadata[PROFILE_FIELDS[i].name].get<std::string>());
  q.bind(8, dump_compact(profile.document));
  q.bind(9, profile.metadata["point_count"].get<int64_t>());
  q.bind(10, now);
  q.bind(11, now);
  q.exec();
}

// Only the presence of a row matters. import_backup needs this because upsert does not tell
// whether it inserted or updated.
bool exists(Database& db, const std::string& id) {
  Statement q(db, "SELECT 1 FROM profiles WHERE id = ?");
  q.bind(1, id);
  return q.step();
}

}  // namespace

// Checks run from the outer shape inward, and the first failure decides the message. The cleaned
// fields are then written to both the metadata and the document copy, so the table columns and the
// stored payload agree.
NormalisedProfile normalise_profile(const Json& document) {
  if (!document.is_object()) throw BriselError("Ungültiges Geräteprofil.");
  auto schema = document.find("schema");
  auto version = document.find("schema_version");
  // The is_number test comes before the comparison, so a version sent as the text "1" is refused.
  if (schema == document.end() || *schema != PROFILE_SCHEMA || version == document.end() || !version->is_number() ||
      *version != SCHEMA_VERSION)
    throw BriselError("Kein gültiges Zelta-Modbusprofil.");
  auto info = document.find("profile");
  if (info == document.end() || !info->is_object()) throw BriselError("Profilinformationen fehlen.");
  auto points = document.find("points");
  if (points == document.end() || !points->is_array()) throw BriselError("Datenpunktliste fehlt.");
  // Tested before the document is copied, so an oversized list costs no copy. 1000 points pass,
  // 1001 do not.
  if (points->size() > MAX_PROFILE_POINTS) throw BriselError("Ein Profil darf höchstens 1000 Datenpunkte enthalten.");
  // `info` still points into the caller's document, so writing to the copy does not disturb the
  // values being read.
  NormalisedProfile out{document, Json::object()};
  Json& stored_info = out.document["profile"];
  for (const Field& f : PROFILE_FIELDS) {
    std::string value = info->contains(f.name) ? clean_text((*info)[f.name], f.limit) : "";
    out.metadata[f.name] = value;
    stored_info[f.name] = value;  // replaces in place, or appends in this order
  }
  out.metadata["point_count"] = points->size();
  // This tests the cleaned name, so a name of blanks counts as missing.
  if (out.metadata["name"].get<std::string>().empty())
    throw BriselError("Ein Profilname oder Produktname ist erforderlich.");
  return out;
}

ProfileStore::ProfileStore(std::filesystem::path db_file) : db_file_(std::move(db_file)) {
  storage_call([&] { store::create_store_file(db_file_, LIBRARY_BUSY_TIMEOUT, create_schema); });
}

Json ProfileStore::save(const Json& document, const std::string& id) {
  return storage_call([&]() -> Json {
    // Validation comes before the database is opened, so an invalid document changes nothing.
    NormalisedProfile profile = normalise_profile(document);
    std::string now = utc_timestamp();
    std::string profile_id = _profile_id(id);
    // The id is cleaned first, so one that is empty after cleaning also gets a new UUID.
    if (profile_id.empty()) profile_id = uuid4();
    auto db = open_store_db(db_file_, LIBRARY_BUSY_TIMEOUT);
    in_transaction(db, [&] { upsert(db, profile_id, profile, now); });
    // Reads the row back after the transaction, since only the table knows the created_at that an
    // existing profile kept.
    return get(profile_id)["metadata"];
  });
}

Json ProfileStore::list(const std::string& search, int limit) {
  return storage_call([&]() -> Json {
    std::string text = clean_text(search, 160);
    limit = std::clamp(limit, 1, 200);
    std::string sql = std::string("SELECT ") + METADATA_COLUMNS + " FROM profiles";
    // ?1 is one parameter used six times. The limit is numbered ?2 in both forms of the statement,
    // so its bind below does not depend on the search. The search text itself never becomes part
    // of the SQL.
    if (!text.empty())
      sql +=
          " WHERE name LIKE ?1 OR project LIKE ?1 OR manufacturer LIKE ?1 OR model LIKE ?1"
          " OR firmware LIKE ?1 OR notes LIKE ?1";
    // Profiles with the same updated_at are ordered by manufacturer, model and name.
    sql += " ORDER BY updated_at DESC, manufacturer ASC, model ASC, name ASC LIMIT ?2";
    auto db = open_store_db(db_file_, LIBRARY_BUSY_TIMEOUT);
    Statement q(db, sql);
    if (!text.empty()) q.bind(1, contains_pattern(text));
    q.bind(2, limit);
    Json rows = Json::array();
    while (q.step()) rows.push_back(metadata_row(q));
    return rows;
  });
}

Json ProfileStore::get(const std::string& id) {
  return storage_call([&]() -> Json {
    auto db = open_store_db(db_file_, LIBRARY_BUSY_TIMEOUT);
    Statement q(db, std::string("SELECT ") + METADATA_COLUMNS + ", payload_json FROM profiles WHERE id = ?");
    q.bind(1, _profile_id(id));
    if (!q.step()) throw BriselError(PROFILE_NOT_FOUND, 404);
    Json metadata = metadata_row(q);
    Json payload = parse_stored(q.column_text(10));
    return Json{{"metadata", std::move(metadata)}, {"payload", std::move(payload)}};
  });
}

// A missing profile gives false, not the 404 that get() throws. The id is the primary key, so at
// most one row goes.
bool ProfileStore::remove(const std::string& id) {
  return storage_call([&]() -> bool {
    auto db = open_store_db(db_file_, LIBRARY_BUSY_TIMEOUT);
    int removed = 0;
    in_transaction(db, [&] {
      Statement q(db, "DELETE FROM profiles WHERE id = ?");
      q.bind(1, _profile_id(id));
      removed = q.exec();
    });
    return removed > 0;
  });
}

Json ProfileStore::export_backup() {
  return storage_call([&]() -> Json {
    Json profiles = Json::array();
    // list() returns no payloads, so each profile is fetched again by id. list() also clamps to
    // 200, so raising MAX_BACKUP_PROFILES alone would not export more.
    for (const Json& metadata : list("", static_cast<int>(MAX_BACKUP_PROFILES))) {
      Json record = get(metadata["id"].get<std::string>());
      profiles.push_back(Json{{"metadata", record["metadata"]}, {"payload", record["payload"]}});
    }
    return Json{{"schema", LIBRARY_SCHEMA},
                {"schema_version", SCHEMA_VERSION},
                {"exported_at", utc_timestamp()},
                {"profiles", std::move(profiles)}};
  });
}

Json ProfileStore::import_backup(const Json& backup) {
  return storage_call([&]() -> Json {
    // The header and the record count are checked before the loop, so a backup refused for either
    // writes nothing. Each contains() comes before the [] on the same key, because the backup is
    // const and a missing key cannot be created.
    if (!backup.is_object() || !backup.contains("schema") || backup["schema"] != LIBRARY_SCHEMA ||
        !backup.contains("schema_version") || !backup["schema_version"].is_number() ||
        backup["schema_version"] != SCHEMA_VERSION)
      throw BriselError("Keine gültige Zelta-Profilbibliothek.");
    auto records = backup.find("profiles");
    if (records == backup.end() || !records->is_array() || records->size() > MAX_BACKUP_PROFILES)
      throw BriselError("Ungültige oder zu grosse Profilbibliothek.");
    int created = 0, updated = 0;
    for (const Json& record : *records) {
      if (!record.is_object() || !record.contains("payload") || !record["payload"].is_object())
        throw BriselError("Ein Eintrag der Profilbibliothek ist ungültig.");
      std::string id;
      if (auto meta = record.find("metadata"); meta != record.end() && meta->is_object())
        id = meta->contains("id") ? clean_text((*meta)["id"], 80) : "";
      // A record without a usable id becomes a new profile on every import, so importing it twice
      // stores it twice.
      if (id.empty()) id = uuid4();
      // Only the id is taken from the record's metadata. The fields and the point count are
      // derived again from the payload, and the times are those of the import.
      NormalisedProfile profile = normalise_profile(record["payload"]);
      std::string now = utc_timestamp();
      auto db = open_store_db(db_file_, LIBRARY_BUSY_TIMEOUT);
      bool found = false;
      // The lookup and the write share one transaction, so `found` describes the row that upsert
      // then meets.
      in_transaction(db, [&] {
        found = exists(db, id);
        upsert(db, id, profile, now);
      });
      // Counted after the transaction has returned, so a failed write is not included.
      ++(found ? updated : created);
    }
    return Json{{"created", created}, {"updated", updated}, {"total", created + updated}};
  });
}

}  // namespace brisel::profile_store
