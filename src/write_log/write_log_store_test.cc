/*
 * Exercises the write log against a real SQLite file in a temporary folder, with a clock the tests
 * set by hand. One test follows entries from recording through completion to listing and checks
 * the filters. The other goes past the store and sends SQL straight to the file, to show that the
 * guards live in the database itself. Each test gets a fresh fixture, so ids and entries do not
 * carry over.
 */
#include "write_log/write_log_store.h"

#include <gtest/gtest.h>

#include "request/storage_error.h"
#include "store/store_db.h"
#include "testing/temp_dir.h"

namespace brisel::write_log {
namespace {

class WriteLogStoreTest : public ::testing::Test {
 protected:
  Json attempt(const char* key, int function, Json words) {
    // The label differs from the key, so a listing can be checked by either one.
    return {{"connection", std::string(key) + " label"},
            {"connection_key", key},
            {"unit_id", 1},
            {"function", function},
            {"address", 10},
            {"words", words},
            {"before", Json::array({5})}};
  }
  testing::TempDir dir_;
  // The "data" folder is not made here; the store's constructor has to create it.
  std::filesystem::path db_ = dir_.path() / "data" / "profiles.sqlite3";
  double now_ = 1000;
  // Declared last on purpose: its constructor uses `db_`, which needs `dir_`, and members are
  // destroyed in reverse, so the folder outlasts the store. The clock reads `now_` at each call,
  // so assigning it moves time.
  WriteLogStore store_{db_, [this] { return now_; }};
};

TEST_F(WriteLogStoreTest, RecordsCompletesOnceAndLists) {
  auto first = store_.record(attempt("a:502:tcp", 6, {7}));
  // This becomes both the second entry's time and the first one's answered time.
  now_ = 1001.5;
  auto second = store_.record(attempt("b:502:tcp", 16, {1, 2}));
  EXPECT_LT(first, second);
  EXPECT_TRUE(store_.complete(first, {{"outcome", "confirmed"}, {"readback", {7}}, {"verified", true}}));
  // A completed entry keeps its first outcome.
  EXPECT_FALSE(store_.complete(first, {{"outcome", "failed"}}));

  Json all = store_.list();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["outcome"], "confirmed");
  EXPECT_EQ(all[0]["readback"], Json::array({7}));
  EXPECT_EQ(all[0]["verified"], true);
  EXPECT_EQ(all[0]["answered_time"], 1001.5);
  EXPECT_EQ(all[0]["before"], Json::array({5}));
  EXPECT_EQ(all[1]["outcome"], "unknown");
  EXPECT_EQ(all[1]["readback"], nullptr);
  EXPECT_EQ(all[1]["verified"], nullptr);
  EXPECT_EQ(all[1]["answered_time"], nullptr);

  struct Case {
    std::string connection;
    double since;
    std::size_t count;
  };
  // The entries have the times 1000 and 1001.5. The start is inclusive: 1001.5 still finds the
  // second, 1002 finds none.
  for (const Case& c : {Case{"b:502:tcp", 0, 1},
                        {"a:502:tcp label", 0, 1},
                        {"c:502:tcp", 0, 0},
                        {"", 1001, 1},
                        {"", 1001.5, 1},
                        {"", 1002, 0}})
    EXPECT_EQ(store_.list(c.connection, c.since).size(), c.count) << c.connection << " " << c.since;
}

TEST_F(WriteLogStoreTest, TheTableRefusesChangesAndDeletes) {
  auto id = store_.record(attempt("a:502:tcp", 6, {7}));
  // The guards act per row, so an entry has to exist before these statements can be refused.
  auto db = store::open_store_db(db_, store::LIBRARY_BUSY_TIMEOUT);
  // While unknown only the completion columns may change; once complete nothing.
  EXPECT_THROW(db.exec("UPDATE write_log SET words_json = '[8]'"), store::SqliteError);
  EXPECT_THROW(db.exec("DELETE FROM write_log"), store::SqliteError);
  ASSERT_TRUE(store_.complete(id, {{"outcome", "confirmed"}}));
  // The same column was open to complete() a moment ago; the stored outcome now closes the row.
  EXPECT_THROW(db.exec("UPDATE write_log SET outcome = 'failed'"), store::SqliteError);
  EXPECT_EQ(store_.list()[0]["words"], Json::array({7}));
  EXPECT_EQ(store_.list()[0]["outcome"], "confirmed");
}

}  // namespace
}  // namespace brisel::write_log
