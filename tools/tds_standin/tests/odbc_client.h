// A small ODBC client that talks to the stand-in the way the backup program
// does: ODBC 2 environment (SQLAllocEnv), SQLDriverConnect, SQLPrepare +
// SQLExecute, then a full drain with SQLNumResultCols/SQLFetch/SQLMoreResults.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

struct OdbcCall {
  std::string call;  // "SQLExecute", "SQLMoreResults", ...
  SQLRETURN rc;
  std::vector<std::string> messages;  // "01000:3211:10 percent processed." style
};

class OdbcClient {
 public:
  // odbc3: an ODBC 3 environment instead of the program's SQLAllocEnv.
  explicit OdbcClient(bool odbc3 = false);
  ~OdbcClient();
  // Returns the SQLDriverConnect result; messages in last_messages.
  SQLRETURN connect(const std::string& conn_str);
  void disconnect();

  // Program-style execution. Every call and its messages is recorded.
  std::vector<OdbcCall> execute(const std::string& sql, bool direct = false, int timeout_seconds = 15);
  // Rows of the first result set (columns as text, as the driver converts them).
  std::vector<std::vector<std::string>> query(const std::string& sql, bool direct = true);

  // Starts a statement and stops after the first result: the caller then
  // abandons it with drop().
  SQLRETURN start(const std::string& sql, bool direct = true);
  SQLRETURN cancel();  // SQLCancel on the started statement
  SQLRETURN drop();    // SQLFreeStmt(SQL_DROP) on the started statement

  std::vector<std::string> last_messages;

 private:
  std::vector<std::string> collect(SQLHSTMT stmt);
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  SQLHSTMT open_ = SQL_NULL_HSTMT;
  bool connected_ = false;
};

// True when any recorded message contains text.
bool any_message(const std::vector<OdbcCall>& calls, const std::string& text);
bool any_rc(const std::vector<OdbcCall>& calls, SQLRETURN rc);
std::string describe(const std::vector<OdbcCall>& calls);
