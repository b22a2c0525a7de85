/*
 * Wraps one ODBC connection to SQL Server behind a small handle-based API: opening by connection
 * string or by server fields, running statements whose results are thrown away, and opening
 * read-only tables whose rows are fetched whole into one of 30 numbered slots. The open, execute
 * and table calls each start by clearing the last SQLSTATE and the link-lost flag; a failing call
 * leaves both for LastSqlState and LinkLost to report. Statements pass through the bracket rewrite
 * with the driver's identifier quote before they reach the driver. The ODBC environment is
 * process-wide and is counted by connection handles, so it exists only while some handle does.
 */
#include "connection/sql_connection.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <memory>
#include <utility>

#include "connection/odbc_platform.h"
#include "connection/bracket_rewrite.h"
#include "connection/connection_string.h"

namespace {

// These are the seconds the driver gets to log in; the value is set on each new handle before
// SQLDriverConnect.
constexpr int kLoginTimeoutSeconds = 15;
constexpr int kQueryTimeoutSeconds = 15;  // queries of OpenTable
// Handles 1 to 30 name the slots; 0 names none, except in CloseTable, where it means all of them.
constexpr int kRecordsetSlots = 30;

// This is the window a driver prompt is owned by. It is process-wide: it is set through
// SetOwnerWindow and read by every later open of any SqlConnection.
void* g_ownerWindow = nullptr;

// One environment for every connection of the process, released with the
// last connection handle. The program has a single thread.
SQLHENV g_environment = SQL_NULL_HENV;
// Counts the live handles made by Allocate; when the count falls to 0 the environment is freed.
int g_connectionHandles = 0;

// Success with info counts as success here, but SQL_NO_DATA does not; SucceededOrNoData also
// admits SQL_NO_DATA.
bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }
bool SucceededOrNoData(SQLRETURN rc) { return Succeeded(rc) || rc == SQL_NO_DATA; }

// Calls again for as long as the driver answers SQL_STILL_EXECUTING, with no pause and no limit,
// and returns the first other code.
template <typename Call>
SQLRETURN Repeat(Call call) {
  SQLRETURN rc;
  do {
    rc = call();
  } while (rc == SQL_STILL_EXECUTING);
  return rc;
}

// ODBC declares its text inputs as non-const SQLCHAR pointers. The string must outlive the call.
SQLCHAR* Text(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

// The first diagnostic record of a handle that is not a warning (class "01"),
// or empty when there is none.
std::string FirstErrorState(SQLSMALLINT type, SQLHANDLE handle) {
  // Records count from 1; the loop ends once SQLGetDiagRec stops succeeding, which it does past
  // the last record.
  for (SQLSMALLINT record = 1;; ++record) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[512];
    SQLSMALLINT length = 0;
    // The message is fetched only because the call needs somewhere to put it; it is discarded.
    const SQLRETURN rc = SQLGetDiagRec(type, handle, record, state, &native, message, sizeof message, &length);
    if (!Succeeded(rc)) return "";
    const std::string s(reinterpret_cast<char*>(state));
    // Example: records 01004 then 42000 give "42000", while a lone 01000 gives empty text.
    if (s.compare(0, 2, "01") != 0) return s;
  }
}

// Collects the outcome of a statement's calls: the first error wins.
class Outcome {
 public:
  Outcome(SQLSMALLINT type, SQLHANDLE handle) : type_(type), handle_(handle) {}

  // Records whatever the call reported. True when the call itself succeeded.
  bool Note(SQLRETURN rc) {
    // SQL_NO_DATA passes as a clean success; callers that must tell it apart test rc before noting
    // it.
    if (rc == SQL_SUCCESS || rc == SQL_NO_DATA) return true;
    std::string state = FirstErrorState(type_, handle_);
    // A warning fails the outcome only when its diagnostics also hold a record outside class 01,
    // yet the call itself still counts as succeeded.
    if (rc == SQL_SUCCESS_WITH_INFO) {
      if (!state.empty()) Fail(state);
      return true;
    }
    // An error with no readable record fails with an empty state, which Impl::Failed later reports
    // as HY000.
    Fail(state);
    return false;
  }

  void Fail(const std::string& state) {
    // Only the first state is kept; later failures leave it unchanged.
    if (!failed_) state_ = state;
    failed_ = true;
  }

  bool failed() const { return failed_; }
  const std::string& state() const { return state_; }

 private:
  SQLSMALLINT type_;
  SQLHANDLE handle_;
  bool failed_ = false;
  std::string state_;
};

// A connection handle together with its share of the environment.
class ConnectionHandle {
 public:
  ConnectionHandle() = default;
  ConnectionHandle(const ConnectionHandle&) = delete;
  ConnectionHandle& operator=(const ConnectionHandle&) = delete;
  // Moves by releasing this object and then swapping, so the source ends empty and the handle
  // count stays the same.
  ConnectionHandle(ConnectionHandle&& other) noexcept { *this = std::move(other); }
  ConnectionHandle& operator=(ConnectionHandle&& other) noexcept {
    if (this != &other) {
      Release();
      std::swap(handle_, other.handle_);
      std::swap(connected_, other.connected_);
    }
    return *this;
  }
  ~ConnectionHandle() { Release(); }

  static ConnectionHandle Allocate() {
    ConnectionHandle result;
    // The environment is made on the first allocation; if that fails it is reset, so the next call
    // tries again.
    if (g_environment == SQL_NULL_HENV && !Succeeded(SQLAllocEnv(&g_environment))) {
      g_environment = SQL_NULL_HENV;
      return result;
    }
    SQLHDBC handle = SQL_NULL_HDBC;
    if (!Succeeded(SQLAllocConnect(g_environment, &handle))) {
      // The environment is freed here only when no other handle shares it, since this allocation
      // would have been its first user.
      if (g_connectionHandles == 0) {
        SQLFreeEnv(g_environment);
        g_environment = SQL_NULL_HENV;
      }
      return result;
    }
    // Counted only on success, which matches the decrement in Release.
    ++g_connectionHandles;
    result.handle_ = handle;
    return result;
  }

  void Release() {
    if (handle_ == SQL_NULL_HDBC) return;
    // ODBC will not free a connected handle, so it disconnects first; connected_ is set only after
    // SQLDriverConnect has succeeded.
    if (connected_) SQLDisconnect(handle_);
    SQLFreeConnect(handle_);
    handle_ = SQL_NULL_HDBC;
    connected_ = false;
    // The last handle to go frees the shared environment.
    if (--g_connectionHandles == 0) {
      SQLFreeEnv(g_environment);
      g_environment = SQL_NULL_HENV;
    }
  }

  explicit operator bool() const { return handle_ != SQL_NULL_HDBC; }
  SQLHDBC get() const { return handle_; }
  void MarkConnected() { connected_ = true; }

 private:
  SQLHDBC handle_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

class StatementHandle {
 public:
  explicit StatementHandle(SQLHDBC connection) {
    // A failed allocation leaves a null handle, which operator bool reports and the destructor
    // skips.
    if (!Succeeded(SQLAllocStmt(connection, &handle_))) handle_ = SQL_NULL_HSTMT;
  }
  StatementHandle(const StatementHandle&) = delete;
  StatementHandle& operator=(const StatementHandle&) = delete;
  ~StatementHandle() {
    // SQL_DROP frees the statement together with any cursor still open on it.
    if (handle_ != SQL_NULL_HSTMT) SQLFreeStmt(handle_, SQL_DROP);
  }
  explicit operator bool() const { return handle_ != SQL_NULL_HSTMT; }
  SQLHSTMT get() const { return handle_; }

 private:
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
};

// Maps the driver's SQL type to the kind stored with each value. Types not listed, character and
// GUID types among them, are read as text.
ValueKind KindOfColumn(SQLSMALLINT type) {
  switch (type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_TINYINT:
    case SQL_BIGINT:
      return ValueKind::Number;
    case SQL_BIT:
      return ValueKind::Boolean;
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case -154:  // SQL Server time(n)
    case -155:  // SQL Server datetimeoffset
      return ValueKind::DateTime;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return ValueKind::Bytes;
    default:  // char, varchar, their wide and long forms, and anything else
      return ValueKind::Text;
  }
}

// Reads one column of the current row in as many pieces as it takes. Character
// columns come as ANSI text converted by the driver, bytes as they are, every
// other type as the driver writes it out as text.
bool ReadColumn(SQLHSTMT statement, SQLUSMALLINT column, ValueKind kind, Outcome& outcome, ColumnValue& value) {
  // Only byte columns are read raw; numbers and dates are also requested as character text.
  const SQLSMALLINT target = kind == ValueKind::Bytes ? SQL_C_BINARY : SQL_C_CHAR;
  // Example: a 10000-byte varchar comes back in pieces of 4095, 4095 and 1810 bytes, because each
  // full character piece spends its last buffer byte on the terminating zero.
  const SQLLEN room = target == SQL_C_CHAR ? 4095 : 4096;  // keep a byte for the zero
  char buffer[4096];
  // Starts as an empty value of the column's kind, so a zero-length column yields empty text
  // rather than null.
  value = ColumnValue{kind, ""};
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc =
        Repeat([&] { return SQLGetData(statement, column, target, buffer, sizeof buffer, &indicator); });
    // SQL_NO_DATA arrives once every piece has already been read.
    if (rc == SQL_NO_DATA) return true;
    if (!outcome.Note(rc)) return false;
    // A null column replaces the value with a default-constructed ColumnValue.
    if (indicator == SQL_NULL_DATA) {
      value = ColumnValue{};
      return true;
    }
    // More data remains when the driver warned of truncation and either could not give the total
    // or gave one larger than the room.
    const bool more = rc == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > room);
    SQLLEN piece = more ? room : indicator;
    // A driver may stop short of the end of the buffer rather than split a
    // double-byte character; the zero it writes tells where.
    if (more && target == SQL_C_CHAR) piece = static_cast<SQLLEN>(strnlen(buffer, room));
    value.text.append(buffer, static_cast<std::size_t>(piece));
    // Otherwise the loop goes on, and the next SQLGetData call resumes where this one stopped.
    if (!more) return true;
  }
}

// Holds the rows of one OpenTable call in memory: position indexes the current row, and eof is
// true past the last row or when there are no rows.
struct Recordset {
  std::vector<std::string> names;
  std::vector<std::vector<ColumnValue>> rows;
  std::size_t position = 0;
  bool eof = true;
};

}  // namespace

// A state of class 08 that a call on an open connection can only get when the
// link to the server broke; 08003 says that no connection was open at all.
bool BreaksTheLink(const std::string& state) { return state.compare(0, 2, "08") == 0 && state != "08003"; }

// Whether the driver has seen the connection go away. The driver's own
// message for that may come as a mere warning, so this is asked directly.
bool ConnectionIsDead(SQLHDBC connection) {
  SQLUINTEGER dead = 0;
  const SQLRETURN rc = SQLGetConnectAttr(connection, SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr);
  // If the attribute query itself fails, the connection counts as alive.
  return Succeeded(rc) && dead == SQL_CD_TRUE;
}

// Holds the per-object state; the environment and the owner window are shared by all objects
// through the globals above.
struct SqlConnection::Impl {
  ConnectionHandle connection;
  // Holds the identifier quote used by the rewrite: a space when the driver gave none or no
  // connection is open.
  char quote = ' ';
  // Once the driver rejects a query timeout, later statements skip the attempt; the flag is
  // cleared for each new connection.
  bool queryTimeoutRejected = false;
  std::array<std::unique_ptr<Recordset>, kRecordsetSlots> recordsets;
  // Holds the SQLSTATE of the last failing call, and stays empty after a success.
  std::string lastState;
  bool linkLost = false;

  // Clearing first ensures that a call which succeeds leaves no stale state from an earlier
  // failure.
  void Begin() {
    lastState.clear();
    linkLost = false;
  }

  // Keeps the state of a failed statement; a lost connection is reported as
  // such ("08S01") whatever the driver said.
  void Failed(const std::string& state) {
    if (connection && ConnectionIsDead(connection.get()))
      lastState = "08S01";
    else
      lastState = state.empty() ? "HY000" : state;
    // Example: a failure that ends as 08S01 sets linkLost, while 08003 or 42000 leaves it false.
    linkLost = BreaksTheLink(lastState);
  }

  Recordset* Find(int handle) {
    // Handles 1 to 30 map to slots 0 to 29; any other number, or an empty slot, gives null.
    if (handle < 1 || handle > kRecordsetSlots) return nullptr;
    return recordsets[handle - 1].get();
  }

  void SetQueryTimeout(SQLHSTMT statement, int seconds) {
    // Zero or a negative value sets no timeout, so the driver's own setting stands.
    if (seconds <= 0 || queryTimeoutRejected) return;
    // Only SQL_ERROR counts as rejection; success with info, such as a value the driver changed,
    // still counts as set.
    if (SQLSetStmtOption(statement, SQL_QUERY_TIMEOUT, static_cast<SQLULEN>(seconds)) == SQL_ERROR)
      queryTimeoutRejected = true;
  }
};

SqlConnection::SqlConnection() : impl_(std::make_unique<Impl>()) {}

// Closing here releases the handle and, when it is the last, the shared environment.
SqlConnection::~SqlConnection() { CloseDatabase(); }

// This affects every SqlConnection of the process, not only this one.
void SqlConnection::SetOwnerWindow(void* window) { g_ownerWindow = window; }

int SqlConnection::OpenSqlServerDatabase(const std::string& server, const std::string& user,
                                         const std::string& password, const std::string& database, bool readOnly,
                                         bool noDialog) {
  // The computer name goes into both the file and the string as WSID, and is left out of both when
  // empty.
  const std::string computer = ComputerNameForConnection();
  const std::string path = TempDataSourcePath();
  // The file holds no password, which travels only in the connection string. The file is deleted
  // after the open, whether it succeeded or not.
  WriteTempDataSourceFile(path, DataSourceFileContent(server, user, database, computer));
  const int result =
      NewOpenDatabase(EnclosedConnectionString(path, server, user, password, database, computer), readOnly, noDialog);
  DeleteTempDataSourceFile(path);
  return result;
}

// The open happens on a fresh handle, which replaces the current one only after every check has
// passed. A failed open therefore leaves the existing connection and its recordsets as they were.
// Returns 1 on success and 0 on failure.
int SqlConnection::NewOpenDatabase(const std::string& connectionString, bool readOnly, bool noDialog) {
  impl_->Begin();
  ConnectionHandle fresh = ConnectionHandle::Allocate();
  if (!fresh) {
    impl_->lastState = "HY001";
    return 0;
  }
  Outcome outcome(SQL_HANDLE_DBC, fresh.get());

  SQLSetConnectOption(fresh.get(), SQL_LOGIN_TIMEOUT, kLoginTimeoutSeconds);
  if (readOnly) SQLSetConnectOption(fresh.get(), SQL_ACCESS_MODE, SQL_MODE_READ_ONLY);

  // Example: noDialog gives NOPROMPT whatever the string; otherwise an empty string makes the
  // driver prompt for everything, and a non-empty one lets it prompt only for what is missing.
  const bool forcedDialog = connectionString.empty();
  const SQLUSMALLINT completion = noDialog       ? SQL_DRIVER_NOPROMPT
                                  : forcedDialog ? SQL_DRIVER_PROMPT
                                                 : SQL_DRIVER_COMPLETE;
  SQLCHAR completed[512];
  SQLSMALLINT completedLength = 0;
  // The completed string is requested only because the call needs a buffer; it is not used.
  const SQLRETURN rc = SQLDriverConnect(fresh.get(), static_cast<SQLHWND>(DriverConnectWindow(g_ownerWindow)),
                                        forcedDialog ? nullptr : Text(connectionString), forcedDialog ? 0 : SQL_NTS,
                                        completed, sizeof completed, &completedLength, completion);
  // SQL_NO_DATA is ODBC's answer when the user cancels the dialog; it, and a failure that carries
  // no state, both report 08001.
  if (rc == SQL_NO_DATA || !Succeeded(rc)) {
    if (rc != SQL_NO_DATA) outcome.Note(rc);
    impl_->lastState = outcome.state().empty() ? "08001" : outcome.state();
    return 0;
  }
  // From here on, releasing fresh disconnects it first; that includes the early return below.
  fresh.MarkConnected();

  SQLSMALLINT apiLevel = 0, grammar = 0;
  // Requires API level 1 and the minimum SQL grammar; the conformance values rise with support, so
  // a smaller value means the driver offers less.
  if (!Succeeded(SQLGetInfo(fresh.get(), SQL_ODBC_API_CONFORMANCE, &apiLevel, sizeof apiLevel, nullptr)) ||
      apiLevel < SQL_OAC_LEVEL1 ||
      !Succeeded(SQLGetInfo(fresh.get(), SQL_ODBC_SQL_CONFORMANCE, &grammar, sizeof grammar, nullptr)) ||
      grammar < SQL_OSC_MINIMUM) {
    impl_->lastState = "IM001";  // the driver lacks what the program needs
    return 0;
  }

  char quote[8] = {};
  SQLSMALLINT quoteLength = 0;
  const bool haveQuote =
      Succeeded(SQLGetInfo(fresh.get(), SQL_IDENTIFIER_QUOTE_CHAR, quote, sizeof quote, &quoteLength));

  // The old connection and its recordsets are closed only now, once the new one has passed every
  // check.
  CloseDatabase();
  impl_->connection = std::move(fresh);
  // A quote longer than one byte, or none at all, falls back to a space, which the rewrite then
  // puts in place of single brackets.
  impl_->quote = haveQuote && quoteLength == 1 ? quote[0] : ' ';
  impl_->queryTimeoutRejected = false;
  return 1;
}

int SqlConnection::ExecuteSql(const std::string& statement, int queryTimeoutSeconds) {
  impl_->Begin();
  // An empty statement fails with no state set.
  if (statement.empty()) return 0;
  if (!impl_->connection) {
    impl_->lastState = "08003";
    return 0;
  }
  // Example with quote '"': "SELECT [a b] FROM t" is sent as SELECT "a b" FROM t.
  const std::string text = RewriteBrackets(statement, impl_->quote);

  StatementHandle handle(impl_->connection.get());
  if (!handle) {
    impl_->Failed(FirstErrorState(SQL_HANDLE_DBC, impl_->connection.get()));
    return 0;
  }
  const SQLHSTMT stmt = handle.get();
  impl_->SetQueryTimeout(stmt, queryTimeoutSeconds);

  Outcome outcome(SQL_HANDLE_STMT, stmt);
  // Prepares and executes in two steps; SQL_NO_DATA from either step is not a failure, as with an
  // update that touches no rows.
  SQLRETURN rc = Repeat([&] { return SQLPrepare(stmt, Text(text), SQL_NTS); });
  if (SucceededOrNoData(rc)) {
    outcome.Note(rc);
    rc = Repeat([&] { return SQLExecute(stmt); });
  }
  if (!SucceededOrNoData(rc)) {
    outcome.Note(rc);
    impl_->Failed(outcome.state());
    // Cancels before the statement handle is dropped at return.
    SQLCancel(stmt);
    return 0;
  }
  outcome.Note(rc);

  // Drain every result: a backup or restore reports its progress as further
  // results and has finished only when the last one has been read. An error
  // anywhere in them means the statement did not complete.
  for (;;) {
    SQLSMALLINT columns = 0;
    rc = Repeat([&] { return SQLNumResultCols(stmt, &columns); });
    // A failure to count the columns ends the drain with the outcome failed.
    if (!outcome.Note(rc)) break;
    if (columns > 0) {
      for (;;) {
        rc = Repeat([&] { return SQLFetch(stmt); });
        // Rows are fetched and thrown away; only errors met while fetching matter.
        if (rc == SQL_NO_DATA || !outcome.Note(rc)) break;
      }
    }
    rc = Repeat([&] { return SQLMoreResults(stmt); });
    if (rc == SQL_NO_DATA || !outcome.Note(rc)) break;
  }
  // Warnings made only of class 01 records leave the outcome clean, and the call returns 1.
  if (outcome.failed()) {
    impl_->Failed(outcome.state());
    return 0;
  }
  return 1;
}

int SqlConnection::OpenTable(const std::string& statement) {
  impl_->Begin();
  if (statement.empty()) return 0;
  if (!impl_->connection) {
    impl_->lastState = "08003";
    return 0;
  }
  // Takes the lowest empty slot; when all 30 are taken, it returns 0 with no state set.
  int slot = 0;
  while (slot < kRecordsetSlots && impl_->recordsets[slot]) ++slot;
  if (slot == kRecordsetSlots) return 0;

  const std::string text = RewriteBrackets(statement, impl_->quote);
  StatementHandle handle(impl_->connection.get());
  if (!handle) {
    impl_->Failed(FirstErrorState(SQL_HANDLE_DBC, impl_->connection.get()));
    return 0;
  }
  const SQLHSTMT stmt = handle.get();
  // This fixed timeout covers table queries only; ExecuteSql takes its timeout from the caller.
  impl_->SetQueryTimeout(stmt, kQueryTimeoutSeconds);

  // Forward-only and read-only: the rows are kept here, which is what lets the
  // recordset go back to its first row.
  Outcome outcome(SQL_HANDLE_STMT, stmt);
  auto fail = [&] {
    impl_->Failed(outcome.state());
    return 0;
  };
  SQLRETURN rc = Repeat([&] { return SQLExecDirect(stmt, Text(text), SQL_NTS); });
  // outcome.failed() also catches a warning whose diagnostics held a real error.
  if (!outcome.Note(rc) || outcome.failed()) return fail();

  SQLSMALLINT columns = 0;
  // Skips results that have no columns, such as row counts before the SELECT. If the results run
  // out with none having columns, the call fails with 24000.
  for (;;) {
    rc = Repeat([&] { return SQLNumResultCols(stmt, &columns); });
    if (!outcome.Note(rc) || outcome.failed()) return fail();
    if (columns > 0) break;
    rc = Repeat([&] { return SQLMoreResults(stmt); });
    if (rc == SQL_NO_DATA) outcome.Fail("24000");
    if (rc == SQL_NO_DATA || !outcome.Note(rc) || outcome.failed()) return fail();
  }

  auto recordset = std::make_unique<Recordset>();
  std::vector<ValueKind> kinds;
  // Names and kinds are read once, and the kinds decide how the columns of every row are read.
  for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
    SQLCHAR name[1024] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    rc = SQLDescribeCol(stmt, c, name, sizeof name, &nameLength, &type, &size, &digits, &nullable);
    if (!outcome.Note(rc) || outcome.failed()) return fail();
    // A name longer than the buffer is cut short, and ReadColByName then matches against the cut
    // form.
    recordset->names.emplace_back(reinterpret_cast<char*>(name));
    kinds.push_back(KindOfColumn(type));
  }

  for (;;) {
    rc = Repeat([&] { return SQLFetch(stmt); });
    if (rc == SQL_NO_DATA) break;
    if (!outcome.Note(rc) || outcome.failed()) return fail();
    // Columns are read in ascending order, which ODBC requires of SQLGetData unless the driver
    // allows any order.
    std::vector<ColumnValue> row(kinds.size());
    for (std::size_t c = 0; c < kinds.size(); ++c)
      if (!ReadColumn(stmt, static_cast<SQLUSMALLINT>(c + 1), kinds[c], outcome, row[c]) || outcome.failed())
        return fail();
    recordset->rows.push_back(std::move(row));
  }
  // Whatever follows the rows (counts, messages) is read too, so that an
  // error reported after them is not missed.
  for (;;) {
    rc = Repeat([&] { return SQLMoreResults(stmt); });
    if (rc == SQL_NO_DATA) break;
    if (!outcome.Note(rc) || outcome.failed()) return fail();
  }

  // The recordset takes its slot only after everything was read cleanly; on any failure, both it
  // and the statement are dropped.
  recordset->position = 0;
  recordset->eof = recordset->rows.empty();
  impl_->recordsets[slot] = std::move(recordset);
  // The handle is the slot plus one, so 0 never names a recordset.
  return slot + 1;
}

// Rewinding works because every row is held in memory; an unknown handle is ignored.
void SqlConnection::MoveFirst(int recordset) {
  if (Recordset* r = impl_->Find(recordset)) {
    r->position = 0;
    r->eof = r->rows.empty();
  }
}

void SqlConnection::MoveNext(int recordset) {
  Recordset* r = impl_->Find(recordset);
  if (!r || r->eof) return;
  ++r->position;
  // Example: with 2 rows, positions 0 and 1 can be read, and the second MoveNext sets eof at
  // position 2.
  r->eof = r->position >= r->rows.size();
}

bool SqlConnection::IsEOF(int recordset) {
  const Recordset* r = impl_->Find(recordset);
  // An unknown handle reads as at end, so a caller's read loop stops at once.
  return !r || r->eof;
}

ColumnValue SqlConnection::ReadColByIndex(int recordset, int column) {
  const Recordset* r = impl_->Find(recordset);
  // Columns count from 1. An unknown handle, a recordset at end, or a column out of range gives a
  // default value.
  if (!r || r->eof || column < 1 || static_cast<std::size_t>(column) > r->names.size()) return {};
  return r->rows[r->position][column - 1];
}

ColumnValue SqlConnection::ReadColByName(int recordset, const std::string& name) {
  const Recordset* r = impl_->Find(recordset);
  if (!r) return {};
  // Names must match exactly, case included; when names repeat, the first such column wins.
  for (std::size_t c = 0; c < r->names.size(); ++c)
    if (r->names[c] == name) return ReadColByIndex(recordset, static_cast<int>(c + 1));
  return {};
}

void SqlConnection::CloseTable(int recordset) {
  // 0 closes every recordset, and any handle out of range is ignored.
  if (recordset == 0) {
    for (auto& r : impl_->recordsets) r.reset();
  } else if (recordset >= 1 && recordset <= kRecordsetSlots) {
    impl_->recordsets[recordset - 1].reset();
  }
}

void SqlConnection::CloseDatabase() {
  // With no connection there are no recordsets to drop, since OpenTable needs a connection and
  // closing drops them all.
  if (!impl_->connection) return;
  CloseTable(0);
  impl_->connection.Release();
  // Resets the per-connection settings, so the next open starts from the defaults.
  impl_->quote = ' ';
  impl_->queryTimeoutRejected = false;
}

// True from a successful open until CloseDatabase; a lost link does not clear it, which is what
// LinkLost reports.
bool SqlConnection::IsConnected() const { return static_cast<bool>(impl_->connection); }

char SqlConnection::IdentifierQuoteChar() const { return impl_->quote; }

// Empty after any open, execute or table call that succeeded.
const std::string& SqlConnection::LastSqlState() const { return impl_->lastState; }

// Refers only to the last open, execute or table call.
bool SqlConnection::LinkLost() const { return impl_->linkLost; }
