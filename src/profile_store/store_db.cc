// Store connections and transactions.
#include "profile_store/store_db.h"

namespace brisel::profile_store {

// The folder must exist first, because SQLite creates a missing file but not a missing folder.
// When `schema` throws, its statements are rolled back, while the folder and the file stay.
void create_store_file(const std::filesystem::path& db_file, std::chrono::milliseconds busy,
                       const std::function<void(SQLite::Database&)>& schema) {
  std::filesystem::create_directories(db_file.parent_path());
  auto db = open_store_db(db_file, busy);
  in_transaction(db, [&] { schema(db); });
}

SQLite::Database open_store_db(const std::filesystem::path& db_file, std::chrono::milliseconds busy) {
  SQLite::Database db(db_file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, static_cast<int>(busy.count()));
  // Set before any transaction starts, since SQLite does not switch into WAL mode inside one. The
  // busy timeout from the constructor already covers this statement.
  db.exec("PRAGMA journal_mode=WAL");
  return db;
}

void in_transaction(SQLite::Database& db, const std::function<void()>& work) {
  SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
  // An exception skips the commit, and the destructor of `transaction` then rolls back.
  work();
  transaction.commit();
}

std::string column_text(SQLite::Statement& query, int index) { return query.getColumn(index).getString(); }

Json parse_stored(const std::string& payload_json) { return Json::parse(payload_json); }

std::string contains_pattern(const std::string& text) { return "%" + text + "%"; }

}  // namespace brisel::profile_store
