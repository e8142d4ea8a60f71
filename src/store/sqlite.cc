// The SQLite layer over the C interface (Debian's libsqlite3 on Linux, the amalgamation on
// Windows).
#include "store/sqlite.h"

#include <sqlite3.h>

#include <climits>

namespace brisel::store {

namespace {

[[noreturn]] void fail(sqlite3* db, int result) {
  // The connection's message belongs to the call that failed only while its code is that
  // call's; a step after the end, say, leaves an older message there.
  if (db && sqlite3_errcode(db) == result) throw SqliteError(sqlite3_errmsg(db), result);
  throw SqliteError(sqlite3_errstr(result), result);
}

}  // namespace

Database::Database(const std::filesystem::path& file, std::chrono::milliseconds busy) {
  std::u8string name = file.u8string();
  int result = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()), &db_,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (result != SQLITE_OK) {
    // sqlite3_open_v2 hands out a connection even when it fails, to carry the message.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(result);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw SqliteError(message, result);
  }
  if (busy.count() > 0) sqlite3_busy_timeout(db_, static_cast<int>(std::min<long long>(busy.count(), INT_MAX)));
}

Database::~Database() { sqlite3_close_v2(db_); }

Database::Database(Database&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    sqlite3_close_v2(db_);
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

void Database::exec(const std::string& sql) {
  int result = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (result != SQLITE_OK) fail(db_, result);
}

int Database::changes() const { return sqlite3_changes(db_); }

Statement::Statement(Database& db, std::string_view sql) : db_(db.handle()) {
  int result = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr);
  if (result != SQLITE_OK) fail(db_, result);
  if (!statement_) throw SqliteError("no statement in the SQL text", SQLITE_MISUSE);
}

Statement::~Statement() { sqlite3_finalize(statement_); }

void Statement::check(int result) const {
  if (result != SQLITE_OK) fail(db_, result);
}

void Statement::bind(int index, std::int64_t value) { check(sqlite3_bind_int64(statement_, index, value)); }

void Statement::bind(int index, double value) { check(sqlite3_bind_double(statement_, index, value)); }

void Statement::bind(int index, std::string_view text) {
  check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind_null(int index) { check(sqlite3_bind_null(statement_, index)); }

int Statement::parameter_index(const char* name) const {
  int index = sqlite3_bind_parameter_index(statement_, name);
  if (index == 0) throw SqliteError(std::string("no parameter named ") + name, SQLITE_RANGE);
  return index;
}

bool Statement::step() {
  if (done_) throw SqliteError("statement stepped after its end without a reset", SQLITE_MISUSE);
  int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) {
    done_ = true;
    return false;
  }
  fail(db_, result);
}

int Statement::exec() {
  if (step()) throw SqliteError("statement gave a row where none was expected", SQLITE_MISUSE);
  return sqlite3_changes(db_);
}

void Statement::reset() {
  done_ = false;
  check(sqlite3_reset(statement_));
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(statement_, index); }

int Statement::column_int(int index) const { return sqlite3_column_int(statement_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(statement_, index); }

std::string Statement::column_text(int index) const { return std::string(column_view(index)); }

std::string_view Statement::column_view(int index) const {
  // The text first, then its size: the order SQLite asks for when a value is converted.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
  if (!text) return {};
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)));
}

bool Statement::column_is_null(int index) const { return sqlite3_column_type(statement_, index) == SQLITE_NULL; }

Transaction::Transaction(Database& db, Mode mode) : db_(db) {
  db_.exec(mode == Mode::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
}

Transaction::~Transaction() {
  if (committed_) return;
  // A failed statement may already have ended the transaction; nothing is left to undo then.
  if (sqlite3_get_autocommit(db_.handle()) == 0) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  db_.exec("COMMIT");
  committed_ = true;
}

}  // namespace brisel::store
