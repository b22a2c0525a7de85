// What the yardstick windows share: the one connection they open first, and
// a window procedure that ends the program when its window goes.
#pragma once

#include <windows.h>

#include <sql.h>
#include <sqlext.h>

#include <string>

// Connects to SERVER as the benchmark's user; the handles are freed when it
// goes. connected() is false when the server did not accept.
class YardstickConnection {
 public:
  explicit YardstickConnection(const char* server) {
    SQLAllocEnv(&env_);
    SQLAllocConnect(env_, &dbc_);
    std::string in =
        std::string("DRIVER={SQL Server};SERVER=") + server + ";UID=sa;PWD=plumcart48203957;DATABASE=master";
    SQLCHAR out[1024];
    SQLSMALLINT n = 0;
    connected_ = SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(&in[0]), SQL_NTS, out,
                                                sizeof out, &n, SQL_DRIVER_NOPROMPT));
  }
  YardstickConnection(const YardstickConnection&) = delete;
  YardstickConnection& operator=(const YardstickConnection&) = delete;
  ~YardstickConnection() {
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeConnect(dbc_);
    SQLFreeEnv(env_);
  }
  bool connected() const { return connected_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

inline LRESULT CALLBACK QuitWhenDestroyed(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(h, msg, wp, lp);
}

// Runs the window's messages until it is closed.
inline void RunMessages() {
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}
