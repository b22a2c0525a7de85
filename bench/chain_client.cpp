// The least a client can do to make the program's three backups: one ODBC
// connection, then the same three statements, each run to its last result.
// It is the yardstick for the program's backup chain.
//   usage: chain_client SERVER DATABASE FOLDER1 FOLDER2 FOLDER3 [CHAINS]
// Runs CHAINS chains (default 1) one after the other and prints, per chain,
// the moment it began (ms since 1970, UTC, the clock the server's log and
// backup headers use); exit code 0 when every statement succeeded.
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/wall_clock.h"

namespace {

const char kPassword[] = "plumcart48203957";

std::string Diagnostics(SQLSMALLINT type, SQLHANDLE h) {
  std::string all;
  for (SQLSMALLINT i = 1; i < 10; ++i) {
    SQLCHAR state[6] = {}, text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT n = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &n))) break;
    all += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text) + "\n";
  }
  return all;
}

// The name the program gives a backup started now.
std::string FileName(const std::string& folder) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  char when[128];
  std::snprintf(when, sizeof when, "%d年%d月%d日%d时%d分%d秒", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return folder + when + "Zelvar备份";
}

bool Run(SQLHDBC dbc, const std::string& sql) {
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) return false;
  SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
  if (!ok) std::fprintf(stderr, "%s", Diagnostics(SQL_HANDLE_STMT, stmt).c_str());
  while (ok) {
    rc = SQLMoreResults(stmt);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      std::fprintf(stderr, "%s", Diagnostics(SQL_HANDLE_STMT, stmt).c_str());
      ok = false;
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: chain_client SERVER DATABASE FOLDER1 FOLDER2 FOLDER3 [CHAINS]\n");
    return 2;
  }
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string in = std::string("DRIVER={SQL Server};SERVER=") + argv[1] + ";UID=sa;PWD=" + kPassword +
                   ";DATABASE=master";
  SQLCHAR out[1024];
  SQLSMALLINT n = 0;
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(&in[0]), SQL_NTS, out, sizeof out, &n,
                                       SQL_DRIVER_NOPROMPT))) {
    std::fprintf(stderr, "cannot connect: %s", Diagnostics(SQL_HANDLE_DBC, dbc).c_str());
    return 1;
  }
  const int chains = argc == 7 ? std::atoi(argv[6]) : 1;
  bool ok = true;
  for (int chain = 0; chain < chains && ok; ++chain) {
    const long long began = NowMs();
    for (int i = 3; i <= 5 && ok; ++i)
      ok = Run(dbc, std::string("backup database ") + argv[2] + " to disk='" + FileName(argv[i]) + "'");
    std::printf("%lld\n", began);
    std::fflush(stdout);
    // A second apart, so that no two chains name a file alike.
    Sleep(1000);
  }
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return ok ? 0 : 1;
}
