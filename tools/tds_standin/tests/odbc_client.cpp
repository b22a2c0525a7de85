/*
 * Wraps one ODBC environment and connection for the tests. The constructor allocates both handles,
 * connect and disconnect open and close the session, and each way of running SQL allocates a
 * statement on that connection. execute runs a statement to the end and records every driver call
 * with the diagnostics drained right after it. query returns the first result set as text. start
 * leaves a statement open in open_ for a later cancel or drop. The destructor drops any open
 * statement and disconnects before it frees the connection and then the environment.
 */
#include "odbc_client.h"

#include <sstream>

OdbcClient::OdbcClient(bool odbc3) {
  if (odbc3) {
    // On this path the version attribute has to be set before any connection handle is allocated
    // on the environment.
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  } else {
    SQLAllocEnv(&env_);
  }
  SQLAllocConnect(env_, &dbc_);
}

OdbcClient::~OdbcClient() {
  if (open_ != SQL_NULL_HSTMT) SQLFreeStmt(open_, SQL_DROP);
  disconnect();
  SQLFreeConnect(dbc_);
  SQLFreeEnv(env_);
}

std::vector<std::string> OdbcClient::collect(SQLHSTMT stmt) {
  std::vector<std::string> out;
  SQLCHAR state[8], text[1024];
  SQLINTEGER native;
  SQLSMALLINT len;
  // SQLError returns one pending record per call and removes it, so the loop drains every record
  // of the statement. With no statement, it drains those of the connection.
  while (SQL_SUCCEEDED(SQLError(env_, dbc_, stmt, state, &native, text, sizeof text, &len))) {
    out.push_back(std::string(reinterpret_cast<char*>(state)) + ":" + std::to_string(native) + ":" +
                  std::string(reinterpret_cast<char*>(text), size_t(len)));
  }
  return out;
}

SQLRETURN OdbcClient::connect(const std::string& cs) {
  SQLSetConnectOption(dbc_, SQL_LOGIN_TIMEOUT, 15);
  SQLCHAR out[512];
  SQLSMALLINT out_len;
  SQLRETURN rc =
      SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, out, sizeof out, &out_len, SQL_DRIVER_NOPROMPT);
  // Login diagnostics sit on the connection handle, so they are read with no statement.
  last_messages = collect(SQL_NULL_HSTMT);
  // disconnect calls SQLDisconnect only when this is true, so a failed connect is never
  // disconnected.
  connected_ = SQL_SUCCEEDED(rc);
  return rc;
}

void OdbcClient::disconnect() {
  if (open_ != SQL_NULL_HSTMT) SQLFreeStmt(open_, SQL_DROP);
  open_ = SQL_NULL_HSTMT;
  if (connected_) SQLDisconnect(dbc_);
  connected_ = false;
}

std::vector<OdbcCall> OdbcClient::execute(const std::string& sql, bool direct, int timeout_seconds) {
  std::vector<OdbcCall> calls;
  SQLHSTMT st;
  // With no statement there is nothing to record diagnostics from or to free, so a single made-up
  // entry stands for the failure.
  if (SQLAllocStmt(dbc_, &st) != SQL_SUCCESS) return {{"SQLAllocStmt", SQL_ERROR, {}}};
  SQLSetStmtOption(st, SQL_QUERY_TIMEOUT, SQLULEN(timeout_seconds));
  // Drains the diagnostics at once, so each message stays with the call that raised it instead of
  // being picked up by a later call.
  auto rec = [&](const char* name, SQLRETURN rc) {
    calls.push_back({name, rc, collect(st)});
    return rc;
  };
  SQLRETURN rc;
  if (direct) {
    rc = rec("SQLExecDirect", SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS));
  } else {
    // SQLPrepare's result is recorded but only SQLExecute's code decides whether the results are
    // drained.
    rec("SQLPrepare", SQLPrepare(st, (SQLCHAR*)sql.c_str(), SQL_NTS));
    rc = rec("SQLExecute", SQLExecute(st));
  }
  // SQL_NO_DATA also leads into the drain. The loop reads every row of each result and stops when
  // SQLMoreResults fails or returns SQL_NO_DATA, so the last recorded SQLMoreResults is the one
  // that ended the statement.
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA) {
    for (;;) {
      SQLSMALLINT cols = 0;
      SQLNumResultCols(st, &cols);
      if (cols > 0)
        while (SQL_SUCCEEDED(SQLFetch(st))) {
        }
      rc = rec("SQLMoreResults", SQLMoreResults(st));
      if (!SQL_SUCCEEDED(rc)) break;
    }
  } else {
    SQLCancel(st);
  }
  // This is recorded too, so the vector ends with SQLFreeStmt whenever a statement was allocated;
  // tests read the call before it as the final SQLMoreResults.
  rec("SQLFreeStmt", SQLFreeStmt(st, SQL_DROP));
  return calls;
}

std::vector<std::vector<std::string>> OdbcClient::query(const std::string& sql, bool direct) {
  std::vector<std::vector<std::string>> rows;
  SQLHSTMT st;
  SQLAllocStmt(dbc_, &st);
  SQLRETURN rc = direct ? SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS)
                        : (SQLPrepare(st, (SQLCHAR*)sql.c_str(), SQL_NTS), SQLExecute(st));
  // Diagnostics are read only here, after execution; those raised while fetching are not kept.
  last_messages = collect(st);
  if (SQL_SUCCEEDED(rc)) {
    SQLSMALLINT cols = 0;
    SQLNumResultCols(st, &cols);
    while (SQL_SUCCEEDED(SQLFetch(st))) {
      std::vector<std::string> row;
      for (SQLSMALLINT c = 1; c <= cols; ++c) {
        char buf[512];
        SQLLEN ind = 0;
        SQLGetData(st, SQLUSMALLINT(c), SQL_C_CHAR, buf, sizeof buf, &ind);
        // An SQL NULL reads as "<null>".
        row.push_back(ind == SQL_NULL_DATA ? "<null>" : std::string(buf));
      }
      rows.push_back(row);
    }
  }
  SQLFreeStmt(st, SQL_DROP);
  return rows;
}

SQLRETURN OdbcClient::start(const std::string& sql, bool direct) {
  // The statement keeps its unread results in open_ until cancel or drop; disconnect and the
  // destructor also drop it if it is still open.
  SQLAllocStmt(dbc_, &open_);
  SQLRETURN rc;
  if (direct) {
    rc = SQLExecDirect(open_, (SQLCHAR*)sql.c_str(), SQL_NTS);
  } else {
    SQLPrepare(open_, (SQLCHAR*)sql.c_str(), SQL_NTS);
    rc = SQLExecute(open_);
  }
  last_messages = collect(open_);
  return rc;
}

SQLRETURN OdbcClient::cancel() { return SQLCancel(open_); }

SQLRETURN OdbcClient::drop() {
  SQLRETURN rc = SQLFreeStmt(open_, SQL_DROP);
  // Clearing the handle keeps disconnect and the destructor from freeing it a second time.
  open_ = SQL_NULL_HSTMT;
  return rc;
}

bool any_message(const std::vector<OdbcCall>& calls, const std::string& text) {
  for (const auto& c : calls)
    for (const auto& m : c.messages)
      if (m.find(text) != std::string::npos) return true;
  return false;
}

bool any_rc(const std::vector<OdbcCall>& calls, SQLRETURN rc) {
  for (const auto& c : calls)
    if (c.rc == rc) return true;
  return false;
}

std::string describe(const std::vector<OdbcCall>& calls) {
  std::ostringstream o;
  for (const auto& c : calls) {
    o << c.call << " -> " << c.rc << "\n";
    for (const auto& m : c.messages) o << "    " << m << "\n";
  }
  return o.str();
}
