/*
 * Runs SQL against a server through the ODBC driver, with every entry point taken from odbc32 at
 * run time by Odbc(), which builds one shared table of function pointers on first use. Connect
 * allocates an environment and a connection handle and connects with a driver string. Execute
 * needs that connection, sends one statement as UTF-16 and drains every result, collecting
 * diagnostics into error_. Close, also run by the destructor, releases the connection and then the
 * environment.
 */
#include "tests/support/win32/odbc_client.h"

#include <windows.h>
#include <sql.h>
#include <sqlext.h>

namespace {

// odbc32 is loaded at run time: the test binary does not link it.
struct OdbcApi {
  SQLRETURN(SQL_API* AllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
  SQLRETURN(SQL_API* SetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
  SQLRETURN(SQL_API* DriverConnect)
  (SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT) = nullptr;
  SQLRETURN(SQL_API* ExecDirect)(SQLHSTMT, SQLWCHAR*, SQLINTEGER) = nullptr;
  SQLRETURN(SQL_API* NumResultCols)(SQLHSTMT, SQLSMALLINT*) = nullptr;
  SQLRETURN(SQL_API* Fetch)(SQLHSTMT) = nullptr;
  SQLRETURN(SQL_API* MoreResults)(SQLHSTMT) = nullptr;
  SQLRETURN(SQL_API* GetDiagRec)
  (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*) = nullptr;
  SQLRETURN(SQL_API* Disconnect)(SQLHDBC) = nullptr;
  SQLRETURN(SQL_API* FreeHandle)(SQLSMALLINT, SQLHANDLE) = nullptr;
  bool ok = false;
};

template <typename F>
void Bind(HMODULE dll, const char* name, F& f) {
  f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// The table is built once, as a function-local static; ok is true only when the library loaded and
// all ten names resolved. Connect checks it, and without a connection Execute and Close call none
// of the pointers.
const OdbcApi& Odbc() {
  static OdbcApi api = [] {
    OdbcApi a;
    HMODULE dll = LoadLibraryA("odbc32.dll");
    if (!dll) return a;
    Bind(dll, "SQLAllocHandle", a.AllocHandle);
    Bind(dll, "SQLSetEnvAttr", a.SetEnvAttr);
    Bind(dll, "SQLDriverConnect", a.DriverConnect);
    Bind(dll, "SQLExecDirectW", a.ExecDirect);
    Bind(dll, "SQLNumResultCols", a.NumResultCols);
    Bind(dll, "SQLFetch", a.Fetch);
    Bind(dll, "SQLMoreResults", a.MoreResults);
    Bind(dll, "SQLGetDiagRec", a.GetDiagRec);
    Bind(dll, "SQLDisconnect", a.Disconnect);
    Bind(dll, "SQLFreeHandle", a.FreeHandle);
    a.ok = a.AllocHandle && a.SetEnvAttr && a.DriverConnect && a.ExecDirect && a.NumResultCols && a.Fetch &&
           a.MoreResults && a.GetDiagRec && a.Disconnect && a.FreeHandle;
    return a;
  }();
  return api;
}

// Gathers diagnostic records 1 to 19 of the handle as "SQLSTATE message" lines, stopping at the
// first record that cannot be read; an empty string means none were read.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE h) {
  std::string all;
  for (SQLSMALLINT i = 1; i < 20; ++i) {
    SQLCHAR state[6] = {}, text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT n = 0;
    if (!SQL_SUCCEEDED(Odbc().GetDiagRec(type, h, i, state, &native, text, sizeof text, &n))) break;
    all += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text) + "\n";
  }
  return all;
}

}  // namespace

OdbcClient::OdbcClient() {
  if (!Odbc().ok) error_ = "odbc32 is missing";
}

OdbcClient::~OdbcClient() { Close(); }

bool OdbcClient::Connect(const std::string& server, const std::string& database, const std::string& user,
                         const std::string& password) {
  if (!Odbc().ok) return false;
  // Reconnecting drops any earlier connection and environment first, so their handles are not left
  // behind.
  Close();
  Odbc().AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
  Odbc().SetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  Odbc().AllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
  std::string in = std::string("DRIVER={SQL Server};SERVER=") + server + ";UID=" + user + ";PWD=" + password +
                   ";DATABASE=" + database;
  SQLCHAR out[1024];
  SQLSMALLINT n = 0;
  SQLRETURN rc = Odbc().DriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(&in[0]), SQL_NTS, out, sizeof out, &n,
                                      SQL_DRIVER_NOPROMPT);
  if (SQL_SUCCEEDED(rc)) return true;
  // The reason is read before the connection handle is freed; env_ is kept and freed later by
  // Close.
  error_ = Diagnostics(SQL_HANDLE_DBC, dbc_);
  Odbc().FreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = nullptr;
  return false;
}

bool OdbcClient::Execute(const std::string& sql) {
  error_.clear();
  if (!dbc_) {
    error_ = "not connected";
    return false;
  }
  SQLHANDLE stmt = nullptr;
  Odbc().AllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
  // Sent as UTF-16, converted from the ANSI code page here: the driver reads
  // narrow strings in the Unix locale's codeset, which need not be GBK.
  std::wstring text(sql.size() + 1, L'\0');
  // With -1 the terminating zero is converted too; sql.size()+1 wide characters suffice, since
  // each ANSI character of one or two bytes yields at most one UTF-16 unit.
  MultiByteToWideChar(CP_ACP, 0, sql.c_str(), -1, &text[0], static_cast<int>(text.size()));
  bool ok = true;
  SQLRETURN rc = Odbc().ExecDirect(stmt, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS);
  if (rc == SQL_ERROR) {
    ok = false;
    error_ += Diagnostics(SQL_HANDLE_STMT, stmt);
  }
  // Every result is read: a backup's or restore's errors can come late.
  while (rc != SQL_NO_DATA && rc != SQL_INVALID_HANDLE && !(rc == SQL_ERROR && !ok && error_.empty())) {
    // Rows are fetched and discarded only to move the statement on to its next result.
    SQLSMALLINT columns = 0;
    if (SQL_SUCCEEDED(Odbc().NumResultCols(stmt, &columns)) && columns > 0)
      while (SQL_SUCCEEDED(Odbc().Fetch(stmt))) {
      }
    // Each further result can carry its own error; diagnostics from every failing step are
    // appended to error_.
    rc = Odbc().MoreResults(stmt);
    if (rc == SQL_ERROR) {
      ok = false;
      std::string more = Diagnostics(SQL_HANDLE_STMT, stmt);
      error_ += more;
      // An error that yields no diagnostics ends the loop, leaving ok false even though error_ may
      // stay empty.
      if (more.empty()) break;
    }
  }
  // The statement handle is freed on every path once allocated, success or not.
  Odbc().FreeHandle(SQL_HANDLE_STMT, stmt);
  return ok;
}

void OdbcClient::Close() {
  if (dbc_) {
    Odbc().Disconnect(dbc_);
    Odbc().FreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = nullptr;
  }
  // The connection goes only with its environment here.
  if (env_) Odbc().FreeHandle(SQL_HANDLE_ENV, env_);
  // env_ is cleared in every case, so a second Close calls nothing.
  env_ = nullptr;
}
