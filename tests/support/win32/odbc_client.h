// A client of the stand-in through the same ODBC driver as the program, with
// odbc32 loaded at run time (a test program need not link it). Statements go
// as UTF-16 converted from the ANSI code page: the driver reads narrow
// strings in the Unix locale's codeset, which need not be GBK.
#pragma once

#include <string>

// The stand-in's only login.
inline constexpr char kStandInLogin[] = "sa";
inline constexpr char kStandInPassword[] = "plumcart48203957";

class OdbcClient {
 public:
  OdbcClient();
  ~OdbcClient();
  OdbcClient(const OdbcClient&) = delete;
  OdbcClient& operator=(const OdbcClient&) = delete;

  bool Connect(const std::string& server, const std::string& database = "master",
               const std::string& user = kStandInLogin, const std::string& password = kStandInPassword);
  // Runs a statement to its end, reading every result (a backup's or
  // restore's errors can come late); true when no result reported an error.
  bool Execute(const std::string& sql);
  void Close();
  const std::string& LastError() const { return error_; }

 private:
  void* env_ = nullptr;
  void* dbc_ = nullptr;
  std::string error_;
};
