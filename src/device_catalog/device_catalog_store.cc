// Device catalog on SQLite.
#include "device_catalog/device_catalog_store.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "device_catalog/catalog_entry.h"
#include "request/brisel_error.h"
#include "store/store_db.h"
#include "util/clock.h"
#include "util/json_scan.h"
#include "util/raw_json.h"
#include "util/text.h"
#include "util/uuid.h"

namespace brisel::device_catalog {
namespace {

using store::Database;
using store::in_transaction;
using store::LIBRARY_BUSY_TIMEOUT;
using store::Statement;

// Same order as columns 1 to 6 of METADATA_COLUMNS and as placeholders 2 to 7 in upsert, which
// both loop over this list.
constexpr const char* TEXT_COLUMNS[] = {"manufacturer", "model", "aliases", "notes", "source_url", "source_note"};
// metadata_row reads these by position, from id at 0 to updated_at at 11. A query that appends a
// column finds it at 12, so adding a name here shifts those readers too.
constexpr const char* METADATA_COLUMNS =
    "id, manufacturer, model, aliases, notes, source_url, source_note, verified, device_type, "
    "point_count, created_at, updated_at";

// Can run on an existing database: tables and indexes are created only if absent, and the column
// only if the table lacks it.
void create_schema(Database& db) {
  db.exec(R"(CREATE TABLE IF NOT EXISTS catalog_entries (
      id TEXT PRIMARY KEY,
      manufacturer TEXT NOT NULL DEFAULT '',
      model TEXT NOT NULL DEFAULT '',
      aliases TEXT NOT NULL DEFAULT '',
      notes TEXT NOT NULL DEFAULT '',
      source_url TEXT NOT NULL DEFAULT '',
      source_note TEXT NOT NULL DEFAULT '',
      verified INTEGER NOT NULL DEFAULT 0,
      device_type TEXT NOT NULL DEFAULT '',
      payload_json TEXT NOT NULL,
      point_count INTEGER NOT NULL DEFAULT 0,
      created_at TEXT NOT NULL,
      updated_at TEXT NOT NULL))");
  // Remembers which seed entries were dealt with. Removing a catalog entry leaves its key here, so
  // seeding does not bring back a device the user deleted.
  db.exec(R"(CREATE TABLE IF NOT EXISTS catalog_seeded (
      seed_key TEXT PRIMARY KEY,
      seeded_at TEXT NOT NULL))");
  // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so a table without device_type
  // gets the column here. Column 1 of table_info is the column name. This has to happen before the
  // index on device_type is created.
  bool has_type = false;
  Statement columns(db, "PRAGMA table_info(catalog_entries)");
  while (columns.step()) has_type |= columns.column_text(1) == "device_type";
  if (!has_type) db.exec("ALTER TABLE catalog_entries ADD COLUMN device_type TEXT NOT NULL DEFAULT ''");
  db.exec("CREATE INDEX IF NOT EXISTS idx_catalog_model ON catalog_entries(manufacturer, model)");
  db.exec("CREATE INDEX IF NOT EXISTS idx_catalog_updated ON catalog_entries(updated_at DESC)");
  db.exec("CREATE INDEX IF NOT EXISTS idx_catalog_type ON catalog_entries(device_type)");
}

Database open_db(const std::filesystem::path& file) { return store::open_store_db(file, LIBRARY_BUSY_TIMEOUT); }

// Shared by save, get and remove, so an id is cleaned the same way when written and when looked
// up.
std::string _entry_id(const std::string& id) { return clean_text(id, 80); }

// Expects METADATA_COLUMNS as the first twelve columns of the query, positioned on a row.
// `verified` comes out as 0 or 1 here, while the stored document holds a boolean.
Json metadata_row(Statement& q) {
  Json row = Json::object();
  row["id"] = q.column_text(0);
  for (int i = 0; i < 6; ++i) row[TEXT_COLUMNS[i]] = q.column_text(i + 1);
  row["verified"] = q.column_int(7);
  row["device_type"] = q.column_text(8);
  row["point_count"] = q.column_int64(9);
  row["created_at"] = q.column_text(10);
  row["updated_at"] = q.column_text(11);
  return row;
}

// Writes the normalised `document` under `id`, keeping created_at of an existing row.
void upsert(Database& db, const std::string& id, const Json& document) {
  // One reading serves both timestamps, so a new row has equal created_at and updated_at. On a
  // conflict only updated_at is taken over.
  std::string now = utc_timestamp();
  Statement q(db, R"(INSERT INTO catalog_entries
      (id, manufacturer, model, aliases, notes, source_url, source_note, verified, device_type,
       payload_json, point_count, created_at, updated_at)
      VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
      ON CONFLICT(id) DO UPDATE SET manufacturer = excluded.manufacturer,
        model = excluded.model, aliases = excluded.aliases, notes = excluded.notes,
        source_url = excluded.source_url, source_note = excluded.source_note,
        verified = excluded.verified, device_type = excluded.device_type,
        payload_json = excluded.payload_json, point_count = excluded.point_count,
        updated_at = excluded.updated_at)");
  q.bind(1, id);
  for (int i = 0; i < 6; ++i) q.bind(i + 2, document[TEXT_COLUMNS[i]].get<std::string>());
  q.bind(8, document["verified"].get<bool>() ? 1 : 0);
  q.bind(9, document["device_type"].get<std::string>());
  // The whole document is stored beside the columns that repeat parts of it for searching and
  // sorting. One statement writes both, so they agree.
  q.bind(10, dump_compact(document));
  q.bind(11, document["point_count"].get<int64_t>());
  q.bind(12, now);
  q.bind(13, now);
  q.exec();
}

// SQLite's built-in lower() folds ASCII letters only, so "ZELTA" finds "Zelta" but "Ä" does not
// find "ä". save() does not look for an existing device, so several rows can match; one of them is
// returned.
std::optional<std::string> find_id(Database& db, const std::string& manufacturer, const std::string& model) {
  Statement q(db,
              "SELECT id FROM catalog_entries "
              "WHERE lower(manufacturer) = lower(?) AND lower(model) = lower(?) LIMIT 1");
  q.bind(1, manufacturer);
  q.bind(2, model);
  if (!q.step()) return std::nullopt;
  return q.column_text(0);
}

// The points of a stored document. The listing carries every point of up to 100 entries,
// so a stored points list is passed on as its text (a raw_json value) once the scan has
// vouched for the document; any other document is read whole, as before.
Json stored_points(std::string_view payload_json) {
  std::optional<std::string_view> text = json_member_text(payload_json, "points");
  // The leading bracket shows that the member is an array; null or an object takes the slower path
  // below, which ends in an empty list.
  if (text && text->front() == '[') return raw_json(*text);
  Json payload = store::parse_stored(std::string(payload_json));
  auto points = payload.find("points");
  return points != payload.end() && points->is_array() ? std::move(*points) : Json::array();
}

// Lower-cases more than ASCII, so the spelling of umlauts does not matter either: "Zelta" and "WR
// 10" give "zelta|wr 10".
std::string seed_key(const Json& entry) {
  return unicode_lower(entry_manufacturer(entry)) + "|" + unicode_lower(entry_model(entry));
}

// The entries of one seed file; none when the file cannot be read or parsed.
Json seed_file_entries(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Json::array();
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  if (!parsed || !parsed->is_object()) return Json::array();
  // A file holds either one entry or an object with an `entries` list. For the list form the
  // schema is not checked here, unlike in import_payload.
  if (parsed->contains("schema") && (*parsed)["schema"] == ENTRY_SCHEMA) return Json::array({*parsed});
  auto entries = parsed->find("entries");
  return entries != parsed->end() && entries->is_array() ? *entries : Json::array();
}

std::string file_name(const std::filesystem::path& path) {
  // u8string gives UTF-8 on each platform but in char8_t, so the bytes are copied into a plain
  // string.
  auto name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

std::vector<std::filesystem::path> seed_files(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::error_code ec;
  // A missing folder means nothing to seed; the error_code overload reports it without throwing.
  if (!fs::is_directory(folder, ec)) return files;
  const std::string suffix = SEED_SUFFIX;
  for (const auto& item : fs::directory_iterator(folder)) {
    std::string name = file_name(item.path());
    // The name must be longer than the suffix, so a file called just like the suffix is skipped.
    if (name.size() > suffix.size() && name.ends_with(suffix) && item.is_regular_file(ec)) files.push_back(item.path());
  }
  // Directory order is unspecified. Sorting by name fixes which file wins when two describe the
  // same device, since the first one seeded records the key.
  std::sort(files.begin(), files.end(),
            [](const fs::path& a, const fs::path& b) { return file_name(a) < file_name(b); });
  return files;
}

}  // namespace

DeviceCatalogStore::DeviceCatalogStore(std::filesystem::path db_file) : db_file_(std::move(db_file)) {
  store::storage_call([&] { store::create_store_file(db_file_, LIBRARY_BUSY_TIMEOUT, create_schema); });
}

Json DeviceCatalogStore::save(const Json& entry, const std::string& id) {
  return store::storage_call([&]() -> Json {
    // Normalised before the database is opened, so an invalid entry changes nothing.
    Json document = normalise_entry(entry);
    std::string entry_id = _entry_id(id);
    // An empty id asks for a new entry. A given id is used as it is: it overwrites the row that
    // has it, or creates one under it.
    if (entry_id.empty()) entry_id = uuid4();
    auto db = open_db(db_file_);
    in_transaction(db, [&] { upsert(db, entry_id, document); });
    // Read back after the transaction, so the caller sees the stored timestamps, including a
    // created_at that was kept.
    return get(entry_id)["metadata"];
  });
}

Json DeviceCatalogStore::list(const std::string& search, const std::string& device_type, int limit,
                              const std::string& status) {
  return store::storage_call([&]() -> Json {
    std::string text = clean_text(search, 160);
    std::string type = ascii_lower(clean_text(device_type, 40));
    std::string state = ascii_lower(clean_text(status, 20));
    // A limit of 0 becomes 1 and 500 becomes 200.
    limit = std::clamp(limit, 1, 200);
    std::vector<std::string> conditions;
    if (!text.empty())
      conditions.push_back("(manufacturer LIKE :q OR model LIKE :q OR aliases LIKE :q OR notes LIKE :q)");
    // An unknown type or status adds no condition, so it lists everything instead of failing.
    if (is_device_type(type)) conditions.push_back("device_type = :type");
    if (state == "incomplete") conditions.push_back("point_count = 0");
    if (state == "complete") conditions.push_back("point_count > 0");
    // The order needs a sort; sorting rowids and metadata, without the documents, keeps it
    // small. The documents are then read by rowid in the same read transaction.
    std::string sql = std::string("SELECT ") + METADATA_COLUMNS + ", rowid FROM catalog_entries";
    for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
    // The comparison yields 1 for entries without points, so these come first, then the most
    // recently changed.
    sql += " ORDER BY (point_count = 0) DESC, updated_at DESC, manufacturer ASC, model ASC LIMIT :limit";
    auto db = open_db(db_file_);
    db.exec("PRAGMA mmap_size = 268435456");  // read the documents in place, not through copies
    // Both queries below read from one snapshot, so a row found by the first cannot be deleted
    // before the second reads it.
    store::Transaction snapshot(db, store::Transaction::Mode::deferred);
    Statement q(db, sql);
    if (!text.empty()) q.bind(":q", store::contains_pattern(text));
    // Repeats the test that added the condition, because :type exists in the statement only then.
    if (is_device_type(type)) q.bind(":type", type);
    q.bind(":limit", limit);
    Json rows = Json::array();
    std::vector<std::int64_t> rowids;
    while (q.step()) {
      rows.push_back(metadata_row(q));
      // Collected in step with `rows`, so index i means the same entry in both. Column 12 is the
      // rowid behind the metadata.
      rowids.push_back(q.column_int64(12));
    }
    Statement document(db, "SELECT payload_json FROM catalog_entries WHERE rowid = ?");
    for (std::size_t i = 0; i < rowids.size(); ++i) {
      document.bind(1, rowids[i]);
      if (!document.step()) throw StorageError("Katalogeintrag während des Lesens verschwunden.");
      // The stored text is scanned where SQLite holds it; only the points are copied.
      rows[i]["points"] = stored_points(document.column_view(0));
      // Must follow stored_points, because the view into the row ends with the reset, and must
      // precede the next bind, which SQLite refuses on a statement still running.
      document.reset();
    }
    return rows;
  });
}

Json DeviceCatalogStore::counts() {
  return store::storage_call([&]() -> Json {
    auto db = open_db(db_file_);
    // SUM over an empty table is NULL, which COALESCE turns into 0. Both figures come from one
    // query, so complete and incomplete add up to the total.
    Statement q(db, "SELECT COUNT(*), COALESCE(SUM(point_count = 0), 0) FROM catalog_entries");
    q.step();
    int64_t total = q.column_int64(0);
    int64_t incomplete = q.column_int64(1);
    return Json{{"total", total}, {"incomplete", incomplete}, {"complete", total - incomplete}};
  });
}

Json DeviceCatalogStore::get(const std::string& id) {
  return store::storage_call([&]() -> Json {
    auto db = open_db(db_file_);
    Statement q(db, std::string("SELECT ") + METADATA_COLUMNS + ", payload_json FROM catalog_entries WHERE id = ?");
    q.bind(1, _entry_id(id));
    // An unknown id is an error with status 404 here, whereas remove() just returns false.
    if (!q.step()) throw BriselError(ENTRY_NOT_FOUND, 404);
    Json metadata = metadata_row(q);
    Json payload = store::parse_stored(q.column_text(12));
    return Json{{"metadata", std::move(metadata)}, {"payload", std::move(payload)}};
  });
}

bool DeviceCatalogStore::remove(const std::string& id) {
  return store::storage_call([&]() -> bool {
    auto db = open_db(db_file_);
    int removed = 0;
    in_transaction(db, [&] {
      Statement q(db, "DELETE FROM catalog_entries WHERE id = ?");
      q.bind(1, _entry_id(id));
      removed = q.exec();
    });
    // False means that no row had this id.
    return removed > 0;
  });
}

std::optional<std::string> DeviceCatalogStore::find_existing_id(const std::string& manufacturer,
                                                                const std::string& model) {
  return store::storage_call([&]() -> std::optional<std::string> {
    auto db = open_db(db_file_);
    return find_id(db, manufacturer, model);
  });
}

int DeviceCatalogStore::seed_from_directory(const std::filesystem::path& folder) {
  return store::storage_call<false>([&]() -> int {
    // Shared with import_payload, so within one store object an import and a seeding run do not
    // interleave.
    std::lock_guard lock(import_lock_);
    int added = 0;
    for (const auto& file : seed_files(folder))
      for (const Json& entry : seed_file_entries(file))
        if (entry.is_object()) seed_entry(entry, added);
    return added;
  });
}

// One seed entry in one transaction: skipped when its key is recorded; saved when no entry
// for the device exists; an invalid entry leaves no key, so the next start tries again.
void DeviceCatalogStore::seed_entry(const Json& entry, int& added) {
  std::string key = seed_key(entry);
  auto db = open_db(db_file_);
  in_transaction(db, [&] {
    Statement seen(db, "SELECT 1 FROM catalog_seeded WHERE seed_key = ?");
    seen.bind(1, key);
    // Leaves only the lambda; an entry with a recorded key is neither added nor compared with the
    // catalog.
    if (seen.step()) return;
    // A device already in the catalog is left untouched, but its key is still recorded below.
    // Deleting that entry later does not let the seed in.
    if (!find_id(db, entry_manufacturer(entry), entry_model(entry))) {
      Json document;
      try {
        document = normalise_entry(entry);
      } catch (const BriselError&) {
        return;
      }
      upsert(db, uuid4(), document);
      ++added;
    }
    Statement record(db, "INSERT OR IGNORE INTO catalog_seeded (seed_key, seeded_at) VALUES (?, ?)");
    record.bind(1, key);
    record.bind(2, utc_timestamp());
    record.exec();
  });
}

Json DeviceCatalogStore::import_payload(const Json& payload) {
  return store::storage_call([&]() -> Json {
    if (!payload.is_object()) throw BriselError("Ungültige Katalog-Datei.");
    auto schema = payload.find("schema");
    Json entries;
    if (schema != payload.end() && *schema == ENTRY_SCHEMA) {
      entries = Json::array({payload});
    } else if (schema != payload.end() && *schema == BACKUP_SCHEMA) {
      auto list = payload.find("entries");
      if (list == payload.end() || !list->is_array()) throw BriselError("Katalog-Sicherung enthält keine Einträge.");
      entries = *list;
    } else {
      throw BriselError("Unbekanntes Katalog-Dateiformat.");
    }
    // The checks up to here cover the file as a whole and run before the first write.
    if (entries.size() > MAX_ENTRIES_PER_IMPORT) throw BriselError("Zu viele Einträge in dieser Katalog-Datei.");
    std::lock_guard lock(import_lock_);
    int created = 0, updated = 0;
    // Each entry has its own transaction. If the third entry is invalid, the exception ends the
    // import and the first two stay saved.
    for (const Json& entry : entries) {
      if (!entry.is_object()) throw BriselError("Ein Katalogeintrag ist ungültig.");
      auto db = open_db(db_file_);
      // Declared outside the lambda because the count after the transaction depends on it.
      std::optional<std::string> found;
      in_transaction(db, [&] {
        // Lookup and write share one transaction. An entry that matches keeps its id and is
        // overwritten; otherwise it gets a new id.
        found = find_id(db, entry_manufacturer(entry), entry_model(entry));
        Json document = normalise_entry(entry);
        upsert(db, found.value_or(uuid4()), document);
      });
      // Counted after the transaction. The same new device twice in one file counts as one created
      // and one updated, for a total of 2.
      ++(found ? updated : created);
    }
    return Json{{"created", created}, {"updated", updated}, {"total", created + updated}};
  });
}

}  // namespace brisel::device_catalog
