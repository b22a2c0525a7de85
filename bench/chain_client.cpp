// The least a client can do to make the program's three backups with the
// same ODBC calls: one connection, then per statement a statement handle,
// SQLPrepare and SQLExecute, every result read to the last, the handle
// dropped. It is the yardstick for the program's backup chain.
//   usage: chain_client SERVER DATABASE FOLDER1 FOLDER2 FOLDER3 ORDERS
// Connects, prints "connected", then waits with a hidden window titled
// "zelvar-bench-client" for the timer's tick as the program does: each
// WM_TIMER posted to it (probe/program_probe tick zelvar-bench-client) runs
// one chain; WM_CLOSE ends it. Exit code 0 when every statement succeeded.
#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <string>

#include "probe/wall_clock.h"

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
  if (!SQL_SUCCEEDED(SQLAllocStmt(dbc, &stmt))) return false;
  SQLRETURN rc = SQLPrepare(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
  if (SQL_SUCCEEDED(rc)) rc = SQLExecute(stmt);
  bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
  while (ok) {
    SQLSMALLINT columns = 0;
    ok = SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns));
    while (ok && columns > 0 && SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
    }
    if (!ok) break;
    rc = SQLMoreResults(stmt);
    if (rc == SQL_NO_DATA) break;
    ok = SQL_SUCCEEDED(rc);
  }
  if (!ok) std::fprintf(stderr, "%s", Diagnostics(SQL_HANDLE_STMT, stmt).c_str());
  SQLFreeStmt(stmt, SQL_DROP);
  return ok;
}

struct Chain {
  SQLHDBC dbc;
  char** argv;
  bool ok = true;
};

LRESULT CALLBACK WindowProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto* chain = reinterpret_cast<Chain*>(GetWindowLongPtrA(h, GWLP_USERDATA));
  if (msg == WM_TIMER && chain) {
    for (int i = 3; i <= 5 && chain->ok; ++i)
      chain->ok = Run(chain->dbc,
                      std::string("backup database ") + chain->argv[2] + " to disk='" + FileName(chain->argv[i]) + "'");
    if (!chain->ok) DestroyWindow(h);
    return 0;
  }
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: chain_client SERVER DATABASE FOLDER1 FOLDER2 FOLDER3\n");
    return 2;
  }
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocEnv(&env);
  SQLAllocConnect(env, &dbc);
  std::string in =
      std::string("DRIVER={SQL Server};SERVER=") + argv[1] + ";UID=sa;PWD=" + kPassword + ";DATABASE=master";
  SQLCHAR out[1024];
  SQLSMALLINT n = 0;
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(&in[0]), SQL_NTS, out, sizeof out, &n,
                                      SQL_DRIVER_NOPROMPT))) {
    std::fprintf(stderr, "cannot connect: %s", Diagnostics(SQL_HANDLE_DBC, dbc).c_str());
    return 1;
  }
  Chain chain{dbc, argv};
  WNDCLASSA wc = {};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "ZelvarBenchClient";
  RegisterClassA(&wc);
  HWND window = CreateWindowA("ZelvarBenchClient", "zelvar-bench-client", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                              wc.hInstance, nullptr);
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&chain));
  std::printf("connected\n");
  std::fflush(stdout);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  const bool ok = chain.ok;
  SQLDisconnect(dbc);
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
  return ok ? 0 : 1;
}
