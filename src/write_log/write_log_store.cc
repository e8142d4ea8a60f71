// Write log on SQLite.
#include "write_log/write_log_store.h"

#include "store/store_db.h"

namespace brisel::write_log {
namespace {

using store::Database;
using store::LIBRARY_BUSY_TIMEOUT;
using store::Statement;
using store::storage_call;

// Entries are only added and completed once: the guards refuse any other change, also
// from a program that opens the file on its own.
void create_schema(Database& db) {
  // The outcome 'unknown' marks an entry as still open; the update guard and complete() both test
  // for it. The JSON columns default to the text 'null', which parses to a JSON null, and not to
  // SQL NULL. AUTOINCREMENT keeps ids rising without reuse, so id order is the order of recording.
  db.exec(R"(CREATE TABLE IF NOT EXISTS write_log (
      id INTEGER PRIMARY KEY AUTOINCREMENT,
      time REAL NOT NULL,
      connection TEXT NOT NULL DEFAULT '',
      connection_key TEXT NOT NULL DEFAULT '',
      unit_id INTEGER NOT NULL,
      function INTEGER NOT NULL,
      sub_function INTEGER,
      address INTEGER,
      words_json TEXT NOT NULL DEFAULT 'null',
      before_json TEXT NOT NULL DEFAULT 'null',
      request_pdu TEXT NOT NULL DEFAULT '',
      outcome TEXT NOT NULL DEFAULT 'unknown',
      readback_json TEXT NOT NULL DEFAULT 'null',
      verified INTEGER,
      error TEXT NOT NULL DEFAULT '',
      response_pdu TEXT NOT NULL DEFAULT '',
      answered_time REAL))");
  db.exec("CREATE INDEX IF NOT EXISTS idx_write_log_time ON write_log(time)");
  db.exec("CREATE INDEX IF NOT EXISTS idx_write_log_key ON write_log(connection_key, id)");
  db.exec(R"(CREATE TRIGGER IF NOT EXISTS write_log_kept BEFORE DELETE ON write_log
      BEGIN SELECT RAISE(ABORT, 'write log entries are never deleted'); END)");
  // The first condition closes an entry once it has an outcome; the others hold the listed columns
  // fixed while it is still open. `address` may be NULL and is compared with IS NOT, because `<>`
  // against NULL yields NULL and the guard would not fire.
  db.exec(R"(CREATE TRIGGER IF NOT EXISTS write_log_completed_once BEFORE UPDATE ON write_log
      WHEN OLD.outcome <> 'unknown' OR NEW.id <> OLD.id OR NEW.time <> OLD.time OR NEW.words_json <> OLD.words_json
        OR NEW.before_json <> OLD.before_json OR NEW.address IS NOT OLD.address OR NEW.function <> OLD.function
        OR NEW.unit_id <> OLD.unit_id OR NEW.connection <> OLD.connection OR NEW.request_pdu <> OLD.request_pdu
      BEGIN SELECT RAISE(ABORT, 'write log entries are completed once and never changed'); END)");
}

// A connection whose commits reach the disk before they return.
Database open_log(const std::filesystem::path& file) {
  Database db = store::open_store_db(file, LIBRARY_BUSY_TIMEOUT);
  // SQLite keeps this setting per connection, not in the file, so it has to be set again after
  // every open.
  db.exec("PRAGMA synchronous=FULL");
  return db;
}

// A missing key gives a reference to one shared null, so callers can test the type directly
// without checking for presence. The result otherwise points into `object` and must not outlive
// it.
const Json& field(const Json& object, const char* key) {
  static const Json NONE;
  auto it = object.find(key);
  return it == object.end() ? NONE : *it;
}

// Anything but an integer, including 1.5 or a numeric string, is stored as NULL.
void bind_int_or_null(Statement& q, int index, const Json& value) {
  if (value.is_number_integer())
    q.bind(index, value.get<std::int64_t>());
  else
    q.bind_null(index);
}

std::string text_of(const Json& value) { return value.is_string() ? value.get<std::string>() : ""; }

Json null_or_int(const Statement& q, int column) {
  return q.column_is_null(column) ? Json() : Json(q.column_int64(column));
}

// The column numbers follow the SELECT list in list(); a column added or moved there must be
// changed here as well.
Json entry_row(const Statement& q) {
  return {{"id", q.column_int64(0)},
          {"time", q.column_double(1)},
          {"connection", q.column_text(2)},
          {"connection_key", q.column_text(3)},
          {"unit_id", q.column_int64(4)},
          {"function", q.column_int64(5)},
          {"sub_function", null_or_int(q, 6)},
          {"address", null_or_int(q, 7)},
          {"words", store::parse_stored(q.column_text(8))},
          {"before", store::parse_stored(q.column_text(9))},
          {"request_pdu", q.column_text(10)},
          {"outcome", q.column_text(11)},
          {"readback", store::parse_stored(q.column_text(12))},
          {"verified", q.column_is_null(13) ? Json() : Json(q.column_int64(13) != 0)},
          {"error", q.column_text(14)},
          {"response_pdu", q.column_text(15)},
          {"answered_time", q.column_is_null(16) ? Json() : Json(q.column_double(16))}};
}

}  // namespace

WriteLogStore::WriteLogStore(std::filesystem::path db_file, Clock wall)
    : db_file_(std::move(db_file)), wall_(std::move(wall)) {
  // The schema is set up at construction, so the other methods can open the file and count on the
  // table being there.
  storage_call([&] { store::create_store_file(db_file_, LIBRARY_BUSY_TIMEOUT, create_schema); });
}

std::int64_t WriteLogStore::record(const Json& attempt) {
  return storage_call([&] {
    Database db = open_log(db_file_);
    Statement q(db, R"(INSERT INTO write_log
        (time, connection, connection_key, unit_id, function, sub_function, address, words_json, before_json,
         request_pdu)
        VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id)");
    // The time comes from the store's clock; a time within `attempt` is not looked at.
    q.bind(1, wall_());
    q.bind(2, text_of(field(attempt, "connection")));
    q.bind(3, text_of(field(attempt, "connection_key")));
    // The column is NOT NULL, so a missing or non-integer value becomes 0 here, where the optional
    // columns below take NULL.
    q.bind(4, field(attempt, "unit_id").is_number_integer() ? field(attempt, "unit_id").get<std::int64_t>() : 0);
    q.bind(5, field(attempt, "function").is_number_integer() ? field(attempt, "function").get<std::int64_t>() : 0);
    bind_int_or_null(q, 6, field(attempt, "sub_function"));
    bind_int_or_null(q, 7, field(attempt, "address"));
    // Without "words" the shared null is dumped, which gives the same 'null' text as the column
    // default.
    q.bind(8, dump_compact(field(attempt, "words")));
    q.bind(9, dump_compact(field(attempt, "before")));
    q.bind(10, text_of(field(attempt, "request_pdu")));
    // The id is read before stepping on, since a row's columns are valid until the next step.
    std::int64_t id = q.step() ? q.column_int64(0) : 0;
    while (q.step()) {
    }  // the insert commits when its statement has run to its end
    return id;
  });
}

bool WriteLogStore::complete(std::int64_t id, const Json& result) {
  return storage_call([&] {
    Database db = open_log(db_file_);
    // The condition on the outcome makes a second completion match no row, so the caller gets
    // false and the guard's error is not raised.
    Statement q(db, R"(UPDATE write_log SET outcome = ?, readback_json = ?, verified = ?, error = ?,
        response_pdu = ?, answered_time = ? WHERE id = ? AND outcome = 'unknown')");
    std::string outcome = text_of(field(result, "outcome"));
    // A missing or empty outcome keeps the entry open.
    q.bind(1, outcome.empty() ? std::string("unknown") : outcome);
    q.bind(2, dump_compact(field(result, "readback")));
    const Json& verified = field(result, "verified");
    // Three states are kept apart: 1 for true, 0 for false, and NULL when the result does not say.
    if (verified.is_boolean())
      q.bind(3, verified.get<bool>() ? 1 : 0);
    else
      q.bind_null(3);
    q.bind(4, text_of(field(result, "error")));
    q.bind(5, text_of(field(result, "response_pdu")));
    q.bind(6, wall_());
    q.bind(7, id);
    // False covers both an id that does not exist and an entry completed earlier.
    return q.exec() > 0;
  });
}

Json WriteLogStore::list(const std::string& connection, double since) {
  return storage_call([&] {
    Database db = open_log(db_file_);
    // The inner query takes the newest rows and the outer one turns them back to oldest first: of
    // 6000 matching entries with ids 1 to 6000, 1001 to 6000 are returned in rising order. Sorting
    // by id keeps the order of recording even if the wall clock was set back. The numbered
    // parameter ?1 is bound once for its three uses.
    Statement q(db, R"(SELECT * FROM (
        SELECT id, time, connection, connection_key, unit_id, function, sub_function, address, words_json,
               before_json, request_pdu, outcome, readback_json, verified, error, response_pdu, answered_time
        FROM write_log
        WHERE (?1 = '' OR connection = ?1 OR connection_key = ?1) AND time >= ?2
        ORDER BY id DESC LIMIT ?3) ORDER BY id ASC)");
    q.bind(1, connection);
    q.bind(2, since);
    q.bind(3, MAX_LISTED_ENTRIES);
    Json entries = Json::array();
    while (q.step()) entries.push_back(entry_row(q));
    return entries;
  });
}

}  // namespace brisel::write_log
