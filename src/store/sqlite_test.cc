/*
 * Runs the SQLite wrapper and the store helpers against a real database file in a temporary
 * folder. The fixture gives each test a fresh file and an open connection, and a test that needs a
 * table creates it first. Failures are compared by their exact text, which message_of takes out of
 * the SqliteError, so the expected strings are SQLite's wording or the wrapper's own.
 */
#include "store/sqlite.h"

#include <sqlite3.h>

#include <chrono>
#include <limits>

#include <gtest/gtest.h>

#include "store/sqlite_test_util.h"
#include "store/store_db.h"
#include "testing/temp_dir.h"

namespace brisel::store {
namespace {

using std::chrono::milliseconds;

class SqliteTest : public ::testing::Test {
 protected:
  // The order of the members matters: folder, path, connection. Destruction runs backwards, so the
  // connection is closed before the folder object goes. The umlaut in the file name exercises the
  // UTF-8 conversion of the path.
  testing::TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "Datei ä.sqlite3";
  Database db_{file_, milliseconds(0)};
};

// Catches SqliteError alone; another exception escapes and fails the test. The text returned
// without a failure matches none of the expected messages.
std::string message_of(const std::function<void()>& work) {
  try {
    work();
  } catch (const SqliteError& e) {
    return e.what();
  }
  return "(kein Fehler)";
}

TEST_F(SqliteTest, EveryTypeGoesInAndComesOutAsBound) {
  db_.exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, n TEXT)");
  // The length is given because a plain literal would end at the zero byte: 7 bytes for "Zähler"
  // (ä takes two), 1 for the zero, 8 for "mit Null".
  const std::string text("Zähler\0mit Null", 16);
  {
    // Named and unnamed parameters share one numbering, so :s is number 3 and the last "?" is
    // number 4.
    Statement insert(db_, "INSERT INTO t VALUES (?, ?, :s, ?)");
    insert.bind(1, std::numeric_limits<std::int64_t>::min());
    insert.bind(2, -0.125);
    insert.bind(":s", text);
    insert.bind_null(4);
    EXPECT_EQ(insert.exec(), 1);
    insert.reset();
    insert.bind(1, 7);
    insert.bind(":s", "kurz");
    EXPECT_EQ(insert.exec(), 1);
  }
  Statement query(db_, "SELECT i, r, s, n FROM t ORDER BY i");
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_int64(0), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(query.column_double(1), -0.125);
  EXPECT_EQ(query.column_text(2), text);
  EXPECT_EQ(query.column_view(2), text);
  EXPECT_TRUE(query.column_is_null(3));
  EXPECT_EQ(query.column_text(3), "");
  EXPECT_EQ(query.column_int(3), 0);
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_int(0), 7);
  EXPECT_EQ(query.column_text(2), "kurz");
  EXPECT_FALSE(query.column_is_null(1));  // bound values stay after reset
  EXPECT_FALSE(query.step());
  EXPECT_EQ(message_of([&] { query.step(); }), "statement stepped after its end without a reset");
  query.reset();
  EXPECT_TRUE(query.step());
}

TEST_F(SqliteTest, TransactionCommitsOrRollsBack) {
  db_.exec("CREATE TABLE t (v INTEGER)");
  {
    Transaction kept(db_);
    db_.exec("INSERT INTO t VALUES (1)");
    kept.commit();
  }
  {
    // Never committed, so the end of the block rolls the 2 back.
    Transaction dropped(db_, Transaction::Mode::deferred);
    db_.exec("INSERT INTO t VALUES (2)");
  }
  try {
    in_transaction(db_, [&] {
      db_.exec("INSERT INTO t VALUES (3)");
      throw std::runtime_error("Abbruch");
    });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(first_text(db_, "SELECT group_concat(v) FROM t"), "1");
  // A second connection waits for the write lock no longer than its busy time.
  Transaction writing(db_);
  // Opening takes no lock, so this succeeds while `writing` is active; the BEGIN IMMEDIATE of
  // `second` is what fails.
  Database other(file_, milliseconds(1));
  EXPECT_EQ(message_of([&] { Transaction second(other); }), "database is locked");
}

TEST_F(SqliteTest, FailuresCarrySqlitesText) {
  struct Case {
    const char* what;
    std::function<void()> work;
    const char* message;
  };
  db_.exec("CREATE TABLE t (v INTEGER UNIQUE)");
  db_.exec("INSERT INTO t VALUES (1)");
  const Case cases[] = {
      {"syntax", [&] { db_.exec("SELEKT 1"); }, "near \"SELEKT\": syntax error"},
      {"no table", [&] { Statement(db_, "SELECT * FROM missing"); }, "no such table: missing"},
      {"constraint", [&] { Statement(db_, "INSERT INTO t VALUES (1)").exec(); }, "UNIQUE constraint failed: t.v"},
      {"rows", [&] { Statement(db_, "SELECT 1").exec(); }, "statement gave a row where none was expected"},
      {"index", [&] { Statement(db_, "SELECT ?").bind(2, 1); }, "column index out of range"},
      {"name", [&] { Statement(db_, "SELECT :a").bind(":b", 1); }, "no parameter named :b"},
      {"commit", [&] { db_.exec("COMMIT"); }, "cannot commit - no transaction is active"},
      {"folder", [&] { Database(dir_.path() / "fehlt" / "x.sqlite3", milliseconds(0)); },
       "unable to open database file"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(c.work), c.message) << c.what;
  try {
    Statement(db_, "INSERT INTO t VALUES (1)").exec();
  } catch (const SqliteError& e) {
    // Extended result codes are off by default, so this is the primary code and not
    // SQLITE_CONSTRAINT_UNIQUE.
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
  }
}

TEST_F(SqliteTest, StorageCallTurnsFailuresIntoStorageErrors) {
  auto failing = [&] { return storage_call([&] { return Statement(db_, "SELECT * FROM missing").step(); }); };
  try {
    failing();
    ADD_FAILURE();
  } catch (const StorageError& e) {
    EXPECT_STREQ(e.what(), "no such table: missing");
    EXPECT_EQ(e.status_code(), 500);
  }
  EXPECT_THROW(storage_call([] { return parse_stored("{"); }), StorageError);
  // With documents set to false the JSON exception passes through unchanged.
  EXPECT_THROW(storage_call<false>([] { return parse_stored("{"); }), nlohmann::json::exception);
}

}  // namespace
}  // namespace brisel::store
