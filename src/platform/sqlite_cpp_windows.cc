// The SQLite C++ wrapper's classes for the Windows build. Debian ships the wrapper's headers
// but its compiled library only for Linux, so the Windows programs get the members here,
// written against those same headers and the SQLite amalgamation. Same behaviour as the
// wrapper: every failing SQLite call throws SQLite::Exception with SQLite's message.
#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <cstring>

namespace SQLite {

// The values are SQLite's own, so the Database constructor can pass a combination of them to
// sqlite3_open_v2 unchanged.
const int OPEN_READONLY = SQLITE_OPEN_READONLY;
const int OPEN_READWRITE = SQLITE_OPEN_READWRITE;
const int OPEN_CREATE = SQLITE_OPEN_CREATE;
const int OPEN_URI = SQLITE_OPEN_URI;
const int OPEN_MEMORY = SQLITE_OPEN_MEMORY;
const int OPEN_NOMUTEX = SQLITE_OPEN_NOMUTEX;
const int OPEN_FULLMUTEX = SQLITE_OPEN_FULLMUTEX;
const int OPEN_SHAREDCACHE = SQLITE_OPEN_SHAREDCACHE;
const int OPEN_PRIVATECACHE = SQLITE_OPEN_PRIVATECACHE;
const int OPEN_NOFOLLOW = SQLITE_OPEN_NOFOLLOW;
const int OK = SQLITE_OK;
const char* const VERSION = SQLITE_VERSION;
const int VERSION_NUMBER = SQLITE_VERSION_NUMBER;

// These are the codes that Column::getType returns, again with SQLite's values.
const int INTEGER = SQLITE_INTEGER;
const int FLOAT = SQLITE_FLOAT;
const int TEXT = SQLITE_TEXT;
const int BLOB = SQLITE_BLOB;
const int Null = SQLITE_NULL;

// Asks the linked library at run time, whereas VERSION above is fixed by the header at compile
// time.
const char* getLibVersion() noexcept { return sqlite3_libversion(); }
int getLibVersionNumber() noexcept { return sqlite3_libversion_number(); }

// Exception

Exception::Exception(const char* aErrorMessage, int ret)
    : std::runtime_error(aErrorMessage), mErrcode(ret), mExtendedErrcode(-1) {}

// Reads the connection's latest error, so it must run before another call on the same connection
// replaces it. runtime_error copies the text, which therefore outlives the handle.
Exception::Exception(sqlite3* apSQLite)
    : std::runtime_error(sqlite3_errmsg(apSQLite)),
      mErrcode(sqlite3_errcode(apSQLite)),
      mExtendedErrcode(sqlite3_extended_errcode(apSQLite)) {}

Exception::Exception(sqlite3* apSQLite, int ret)
    : std::runtime_error(sqlite3_errmsg(apSQLite)),
      mErrcode(ret),
      mExtendedErrcode(sqlite3_extended_errcode(apSQLite)) {}

// The generic text for the result code; what() carries the more specific message of the
// connection.
const char* Exception::getErrorStr() const noexcept { return sqlite3_errstr(mErrcode); }

// Database

Database::Database(const char* apFilename, const int aFlags, const int aBusyTimeoutMs, const char* apVfs)
    : mFilename(apFilename) {
  sqlite3* handle = nullptr;
  const int ret = sqlite3_open_v2(apFilename, &handle, aFlags, apVfs);
  // SQLite usually returns a handle even when opening fails. Taking ownership before the check
  // means the already built member closes it when the throw below leaves the constructor.
  mSQLitePtr.reset(handle);
  if (ret != SQLITE_OK) {
    // With a handle the reason comes from SQLite. Without one, as when memory ran out, there is no
    // connection to ask, so a fixed text is used.
    if (handle) throw Exception(handle, ret);
    throw Exception("Datenbank konnte nicht geöffnet werden", ret);
  }
  if (aBusyTimeoutMs > 0) setBusyTimeout(aBusyTimeoutMs);
}

// The _v2 form puts off the real close until the last statement is finalized, so a Statement or
// Column that outlives its Database doesn't make closing fail.
void Database::Deleter::operator()(sqlite3* apSQLite) { sqlite3_close_v2(apSQLite); }

void Database::setBusyTimeout(const int aBusyTimeoutMs) { check(sqlite3_busy_timeout(getHandle(), aBusyTimeoutMs)); }

// Runs every statement in the text, stopping at the first error. The count returned is that of the
// latest INSERT, UPDATE or DELETE on the connection, so after a CREATE TABLE it still shows an
// earlier statement's number.
int Database::exec(const char* apQueries) {
  check(sqlite3_exec(getHandle(), apQueries, nullptr, nullptr, nullptr));
  return sqlite3_changes(getHandle());
}

// Returns the SQLite result code, not a row count as exec() does, and leaves the error check to
// the caller.
int Database::tryExec(const char* apQueries) noexcept {
  return sqlite3_exec(getHandle(), apQueries, nullptr, nullptr, nullptr);
}

// The Column returned shares ownership of the prepared statement, so it stays readable after the
// local query is destroyed. A query that yields no row throws in getColumn.
Column Database::execAndGet(const char* apQuery) {
  Statement query(*this, apQuery);
  (void)query.executeStep();
  return query.getColumn(0);
}

bool Database::tableExists(const char* apTableName) const {
  // count(*) yields one row even when nothing matches, so column 0 can be read without testing the
  // step. Views don't count, nor do temporary tables, which SQLite lists in a separate schema
  // table.
  Statement query(*this, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=?");
  query.bind(1, apTableName);
  (void)query.executeStep();
  return query.getColumn(0).getInt() == 1;
}

int64_t Database::getLastInsertRowid() const noexcept { return sqlite3_last_insert_rowid(getHandle()); }
int Database::getChanges() const noexcept { return sqlite3_changes(getHandle()); }
int Database::getTotalChanges() const noexcept { return sqlite3_total_changes(getHandle()); }
int Database::getErrorCode() const noexcept { return sqlite3_errcode(getHandle()); }
int Database::getExtendedErrorCode() const noexcept { return sqlite3_extended_errcode(getHandle()); }
const char* Database::getErrorMsg() const noexcept { return sqlite3_errmsg(getHandle()); }

// Statement

Statement::Statement(const Database& aDatabase, const char* apQuery)
    : mQuery(apQuery), mpSQLite(aDatabase.getHandle()), mpPreparedStatement(prepareStatement()) {
  // Zero for statements that return no data, such as INSERT; checkIndex then has no valid index to
  // accept.
  mColumnCount = sqlite3_column_count(mpPreparedStatement.get());
}

Statement::Statement(Statement&& aStatement) noexcept
    : mQuery(std::move(aStatement.mQuery)),
      mpSQLite(aStatement.mpSQLite),
      mpPreparedStatement(std::move(aStatement.mpPreparedStatement)),
      mColumnCount(aStatement.mColumnCount),
      mbHasRow(aStatement.mbHasRow),
      mbDone(aStatement.mbDone),
      mColumnNames(std::move(aStatement.mColumnNames)) {
  // The source is left without statement, connection or row, so a later getPreparedStatement() on
  // it throws instead of touching the moved statement.
  aStatement.mpSQLite = nullptr;
  aStatement.mColumnCount = 0;
  aStatement.mbHasRow = false;
  aStatement.mbDone = false;
}

// Runs from the constructor's initialiser list and reads mQuery and mpSQLite, so both must be
// initialised before mpPreparedStatement.
Statement::TStatementPtr Statement::prepareStatement() {
  sqlite3_stmt* statement = nullptr;
  // The null tail pointer means that only the first statement of the text is compiled and the rest
  // is ignored. Text holding nothing but blanks or a comment succeeds with a null statement, which
  // getPreparedStatement() rejects later.
  const int ret = sqlite3_prepare_v2(mpSQLite, mQuery.c_str(), static_cast<int>(mQuery.size()), &statement, nullptr);
  if (ret != SQLITE_OK) throw Exception(mpSQLite, ret);
  // The deleter runs when the last owner lets go, be it the Statement or a Column taken from it.
  return TStatementPtr(statement, [](sqlite3_stmt* s) { sqlite3_finalize(s); });
}

sqlite3_stmt* Statement::getPreparedStatement() const {
  sqlite3_stmt* statement = mpPreparedStatement.get();
  if (!statement) throw Exception("Statement was not prepared.");
  return statement;
}

// sqlite3_reset repeats the error of a failed last step, so this can throw although the statement
// has been reset. Use tryReset() where that old error doesn't matter.
void Statement::reset() { check(tryReset()); }

// Clearing mbDone is what lets tryExecuteStep() run the statement again. Bound values survive a
// reset; clearBindings() removes them.
int Statement::tryReset() noexcept {
  mbHasRow = false;
  mbDone = false;
  return sqlite3_reset(mpPreparedStatement.get());
}

void Statement::clearBindings() { check(sqlite3_clear_bindings(getPreparedStatement())); }

// Gives 0 when no parameter has that name. The name includes its prefix, as in ":id".
int Statement::getIndex(const char* const apName) const {
  return sqlite3_bind_parameter_index(getPreparedStatement(), apName);
}

// In all bind functions the first parameter has index 1, unlike columns, which start at 0.
void Statement::bind(const int aIndex, const int32_t aValue) {
  check(sqlite3_bind_int(getPreparedStatement(), aIndex, aValue));
}
void Statement::bind(const int aIndex, const uint32_t aValue) {
  // Bound as 64 bits because the upper half of the range doesn't fit a signed 32-bit integer:
  // 4000000000 would turn negative.
  check(sqlite3_bind_int64(getPreparedStatement(), aIndex, aValue));
}
void Statement::bind(const int aIndex, const int64_t aValue) {
  check(sqlite3_bind_int64(getPreparedStatement(), aIndex, aValue));
}
void Statement::bind(const int aIndex, const double aValue) {
  check(sqlite3_bind_double(getPreparedStatement(), aIndex, aValue));
}
void Statement::bind(const int aIndex, const std::string& aValue) {
  // SQLITE_TRANSIENT makes SQLite copy the text before returning, so the caller may change or
  // destroy it at once. The explicit size keeps embedded NUL characters.
  check(sqlite3_bind_text(getPreparedStatement(), aIndex, aValue.c_str(), static_cast<int>(aValue.size()),
                          SQLITE_TRANSIENT));
}
void Statement::bind(const int aIndex, const char* apValue) {
  // Size -1 reads up to the terminating NUL; a null pointer binds SQL NULL.
  check(sqlite3_bind_text(getPreparedStatement(), aIndex, apValue, -1, SQLITE_TRANSIENT));
}
void Statement::bind(const int aIndex, const void* apValue, const int aSize) {
  check(sqlite3_bind_blob(getPreparedStatement(), aIndex, apValue, aSize, SQLITE_TRANSIENT));
}
// SQLITE_STATIC stores only the pointer. In the bindNoCopy functions the caller must keep the data
// alive and unchanged until the parameter is bound anew or the statement is finalized, so a
// temporary must not be passed.
void Statement::bindNoCopy(const int aIndex, const std::string& aValue) {
  check(sqlite3_bind_text(getPreparedStatement(), aIndex, aValue.c_str(), static_cast<int>(aValue.size()),
                          SQLITE_STATIC));
}
void Statement::bindNoCopy(const int aIndex, const char* apValue) {
  check(sqlite3_bind_text(getPreparedStatement(), aIndex, apValue, -1, SQLITE_STATIC));
}
void Statement::bindNoCopy(const int aIndex, const void* apValue, const int aSize) {
  check(sqlite3_bind_blob(getPreparedStatement(), aIndex, apValue, aSize, SQLITE_STATIC));
}
void Statement::bind(const int aIndex) { check(sqlite3_bind_null(getPreparedStatement(), aIndex)); }

// True while a row is ready to read, false once the statement has finished; other results throw.
bool Statement::executeStep() {
  const int ret = tryExecuteStep();
  if (ret != SQLITE_ROW && ret != SQLITE_DONE) {
    // tryExecuteStep() can return SQLITE_MISUSE without calling SQLite. The connection's error
    // code then differs from ret and its message would describe something else, hence the fixed
    // text below.
    if (ret == sqlite3_errcode(mpSQLite)) throw Exception(mpSQLite, ret);
    throw Exception("Statement needs to be reset", ret);
  }
  return mbHasRow;
}

int Statement::tryExecuteStep() noexcept {
  // SQLite would restart a finished statement on the next step, so an INSERT could run twice.
  // Finished statements are therefore refused until reset.
  if (mbDone) return SQLITE_MISUSE;
  const int ret = sqlite3_step(mpPreparedStatement.get());
  if (ret == SQLITE_ROW) {
    mbHasRow = true;
  } else {
    mbHasRow = false;
    // Only SQLITE_DONE marks the end. After an error such as SQLITE_BUSY mbDone stays false, so
    // another step is still let through.
    mbDone = ret == SQLITE_DONE;
  }
  return ret;
}

// For statements that return no rows: one step must finish the work, and a row counts as an error.
// Reset before running it again.
int Statement::exec() {
  const int ret = tryExecuteStep();
  if (ret != SQLITE_DONE) {
    if (ret == SQLITE_ROW) throw Exception("exec() does not expect results. Use executeStep.");
    if (ret == sqlite3_errcode(mpSQLite)) throw Exception(mpSQLite, ret);
    throw Exception("Statement needs to be reset", ret);
  }
  return sqlite3_changes(mpSQLite);
}

Column Statement::getColumn(const int aIndex) const {
  checkRow();
  checkIndex(aIndex);
  // The Column holds the statement and an index, not the value. It reads whichever row is current
  // at the time, so copy the value out before the next step.
  return Column(mpPreparedStatement, aIndex);
}

Column Statement::getColumn(const char* apName) const {
  checkRow();
  return Column(mpPreparedStatement, getColumnIndex(apName));
}

bool Statement::isColumnNull(const int aIndex) const {
  checkRow();
  checkIndex(aIndex);
  return sqlite3_column_type(getPreparedStatement(), aIndex) == SQLITE_NULL;
}

bool Statement::isColumnNull(const char* apName) const {
  checkRow();
  return sqlite3_column_type(getPreparedStatement(), getColumnIndex(apName)) == SQLITE_NULL;
}

const char* Statement::getColumnName(const int aIndex) const {
  checkIndex(aIndex);
  return sqlite3_column_name(getPreparedStatement(), aIndex);
}

int Statement::getColumnIndex(const char* apName) const {
  // The name map is built at the first lookup and then reused. With duplicate names the last
  // column wins: in a join with "id" at 0 and 3, the lookup gives 3.
  if (mColumnNames.empty())
    for (int i = 0; i < mColumnCount; ++i) mColumnNames[sqlite3_column_name(getPreparedStatement(), i)] = i;
  auto found = mColumnNames.find(apName);
  if (found == mColumnNames.end()) throw Exception("Unknown column name.");
  return found->second;
}

const char* Statement::getColumnDeclaredType(const int aIndex) const {
  checkIndex(aIndex);
  // SQLite gives null for a result that isn't a plain table column, such as count(*), and that
  // throws here.
  const char* type = sqlite3_column_decltype(getPreparedStatement(), aIndex);
  if (!type) throw Exception("Could not determine declared column type.");
  return type;
}

// Counts for the whole connection, so another statement run in between changes the result.
int Statement::getChanges() const noexcept { return sqlite3_changes(mpSQLite); }
int Statement::getBindParameterCount() const noexcept {
  return sqlite3_bind_parameter_count(mpPreparedStatement.get());
}
int Statement::getErrorCode() const noexcept { return sqlite3_errcode(mpSQLite); }
int Statement::getExtendedErrorCode() const noexcept { return sqlite3_extended_errcode(mpSQLite); }
const char* Statement::getErrorMsg() const noexcept { return sqlite3_errmsg(mpSQLite); }

std::string Statement::getExpandedSQL() const {
  // SQLite allocates this text, with the bound values filled in, and it must go back through
  // sqlite3_free, which also accepts the null of a failed allocation.
  char* expanded = sqlite3_expanded_sql(getPreparedStatement());
  std::string text = expanded ? expanded : "";
  sqlite3_free(expanded);
  return text;
}

// Column

Column::Column(const Statement::TStatementPtr& aStmtPtr, int aIndex) : mStmtPtr(aStmtPtr), mIndex(aIndex) {
  if (!aStmtPtr) throw Exception("Statement was destroyed");
}

const char* Column::getName() const noexcept { return sqlite3_column_name(mStmtPtr.get(), mIndex); }
int32_t Column::getInt() const noexcept { return sqlite3_column_int(mStmtPtr.get(), mIndex); }
uint32_t Column::getUInt() const noexcept {
  // Reads 64 bits and keeps the low 32, the counterpart of bind(uint32_t): 4000000000 comes back
  // intact.
  return static_cast<uint32_t>(sqlite3_column_int64(mStmtPtr.get(), mIndex));
}
int64_t Column::getInt64() const noexcept { return sqlite3_column_int64(mStmtPtr.get(), mIndex); }
double Column::getDouble() const noexcept { return sqlite3_column_double(mStmtPtr.get(), mIndex); }
// The default replaces SQL NULL only. Other text belongs to SQLite and becomes invalid on the next
// step, reset or conversion of this column.
const char* Column::getText(const char* apDefaultValue) const noexcept {
  auto text = reinterpret_cast<const char*>(sqlite3_column_text(mStmtPtr.get(), mIndex));
  return text ? text : apDefaultValue;
}
const void* Column::getBlob() const noexcept { return sqlite3_column_blob(mStmtPtr.get(), mIndex); }
std::string Column::getString() const {
  // Blob first, then its size: the order SQLite needs for a value that converts.
  auto data = static_cast<const char*>(sqlite3_column_blob(mStmtPtr.get(), mIndex));
  return std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(mStmtPtr.get(), mIndex)));
}
// Ask for the type before reading the value in another form, because SQLite leaves the type
// undefined after a conversion.
int Column::getType() const noexcept { return sqlite3_column_type(mStmtPtr.get(), mIndex); }
int Column::getBytes() const noexcept { return sqlite3_column_bytes(mStmtPtr.get(), mIndex); }

std::ostream& operator<<(std::ostream& aStream, const Column& aColumn) {
  aStream.write(aColumn.getText(), aColumn.getBytes());
  return aStream;
}

// Transaction

static const char* begin_statement(TransactionBehavior behavior) {
  switch (behavior) {
    case TransactionBehavior::IMMEDIATE: return "BEGIN IMMEDIATE";
    case TransactionBehavior::EXCLUSIVE: return "BEGIN EXCLUSIVE";
    // A deferred transaction takes no lock until its first read or write, so it may meet a busy
    // database later; IMMEDIATE claims the write lock at BEGIN.
    default: return "BEGIN DEFERRED";
  }
}

Transaction::Transaction(Database& aDatabase) : Transaction(aDatabase, TransactionBehavior::DEFERRED) {}

Transaction::Transaction(Database& aDatabase, TransactionBehavior behavior) : mDatabase(aDatabase) {
  // If BEGIN fails, for example inside an open transaction, the constructor throws and the
  // destructor never runs, so no ROLLBACK hits the outer transaction.
  mDatabase.exec(begin_statement(behavior));
}

Transaction::~Transaction() {
  // Leaving the scope without commit(), also through an exception, undoes the work.
  if (!mbCommited) {
    try {
      mDatabase.exec("ROLLBACK");
    } catch (...) {
      // a destructor never throws; SQLite has rolled back on its own after most failures
    }
  }
}

void Transaction::commit() {
  if (mbCommited) throw Exception("Transaction already committed.");
  mDatabase.exec("COMMIT");
  // Set only after COMMIT succeeded. If it throws, for example because the database is busy,
  // commit() can be tried again and the destructor still rolls back.
  mbCommited = true;
}

}  // namespace SQLite
