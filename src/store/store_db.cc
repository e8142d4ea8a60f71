// Store connections and transactions.
#include "store/store_db.h"

namespace brisel::store {

void create_store_file(const std::filesystem::path& db_file, std::chrono::milliseconds busy,
                       const std::function<void(Database&)>& schema) {
  std::filesystem::create_directories(db_file.parent_path());
  auto db = open_store_db(db_file, busy);
  in_transaction(db, [&] { schema(db); });
}

Database open_store_db(const std::filesystem::path& db_file, std::chrono::milliseconds busy) {
  Database db(db_file, busy);
  // The journal mode cannot be switched to WAL inside a transaction, so this runs before one can
  // begin.
  db.exec("PRAGMA journal_mode=WAL");
  return db;
}

void in_transaction(Database& db, const std::function<void()>& work) {
  Transaction transaction(db, Transaction::Mode::immediate);
  // An exception here skips the commit, and the destructor of `transaction` rolls back. `work`
  // must not start a transaction of its own, because SQLite does not nest BEGIN.
  work();
  transaction.commit();
}

Json parse_stored(const std::string& payload_json) { return Json::parse(payload_json); }

std::string contains_pattern(const std::string& text) { return "%" + text + "%"; }

}  // namespace brisel::store
