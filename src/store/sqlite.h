// A thin layer over SQLite's C interface for the stores: a connection, a prepared statement
// with typed binds and columns, and a transaction that rolls back unless committed. Every
// failing SQLite call throws SqliteError with SQLite's own message.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace brisel::store {

// A failed SQLite call: SQLite's message (English, as SQLite words it) and its result code.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// One connection. Not thread-safe: one thread uses it at a time.
class Database {
 public:
  // Opens `file` for reading and writing, creating it when missing (not its folder). A
  // locked database is waited for up to `busy` before a call fails with "database is locked".
  // Throws SqliteError.
  Database(const std::filesystem::path& file, std::chrono::milliseconds busy);
  ~Database();
  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs `sql`, one or more statements separated by ";", dropping any rows. Throws SqliteError.
  void exec(const std::string& sql);

  // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
  int changes() const;

  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// One prepared statement on a Database that outlives it. Parameters count from 1, columns
// from 0. Not thread-safe.
class Statement {
 public:
  // Prepares the first statement of `sql`. Throws SqliteError (syntax, unknown table).
  Statement(Database& db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds parameter `index`, or the named parameter `name` (":q"). Texts are copied.
  // Throws SqliteError for an index or name the statement does not have.
  void bind(int index, std::int64_t value);
  void bind(int index, int value) { bind(index, static_cast<std::int64_t>(value)); }
  void bind(int index, double value);
  void bind(int index, std::string_view text);
  void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
  void bind(int index, const char* text) { bind(index, std::string_view(text)); }
  void bind_null(int index);
  template <class Value>
  void bind(const char* name, const Value& value) {
    bind(parameter_index(name), value);
  }

  // Steps to the next row: true when a row is there, false when the statement has run to
  // its end (then reset() before stepping again). Throws SqliteError.
  bool step();
  // Runs a statement that gives no rows to its end and returns the rows it changed.
  // Throws SqliteError, also when the statement gives a row.
  int exec();
  // Makes the statement ready to run again; the bound values stay.
  void reset();

  // The value of column `index` of the current row. A NULL reads as 0, 0.0 or "".
  std::int64_t column_int64(int index) const;
  int column_int(int index) const;
  double column_double(int index) const;
  std::string column_text(int index) const;
  // The text as SQLite holds it, valid until the next step, reset or destruction.
  std::string_view column_view(int index) const;
  bool column_is_null(int index) const;

 private:
  int parameter_index(const char* name) const;
  void check(int result) const;
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  bool done_ = false;
};

// A transaction on `db`: BEGIN at construction, ROLLBACK at destruction unless committed.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at once; DEFERRED at the first write (a read snapshot
  // until then).
  enum class Mode { deferred, immediate };

  // Throws SqliteError (also "database is locked" once the busy time has passed).
  explicit Transaction(Database& db, Mode mode = Mode::immediate);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Throws SqliteError; a failed commit leaves the rollback to the destructor.
  void commit();

 private:
  Database& db_;
  bool committed_ = false;
};

}  // namespace brisel::store
