// One ODBC connection to SQL Server, made through the driver manager with the
// driver named "SQL Server". Builds for Windows (odbc32) and natively (unixODBC).
// Every operation reports only through its result; nothing is ever shown.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

enum class ValueKind { Empty, Text, Number, Boolean, DateTime, Bytes };

struct ColumnValue {
  ValueKind kind = ValueKind::Empty;
  std::string text;  // character columns: ANSI text as the driver converted it
};

class SqlConnection {
 public:
  SqlConnection();
  ~SqlConnection();
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;

  // Writes the temporary data-source file, connects, deletes the file. 1 or 0.
  int OpenSqlServerDatabase(const std::string& server, const std::string& user, const std::string& password,
                            const std::string& database, bool readOnly = false, bool noDialog = false);
  int NewOpenDatabase(const std::string& connectionString, bool readOnly, bool noDialog);

  // Runs one statement to its very end (every result drained). 1 only when the
  // server reported no error anywhere in the statement's results.
  // queryTimeoutSeconds 0 means none: backups and restores run for minutes.
  int ExecuteSql(const std::string& statement, int queryTimeoutSeconds = 0);

  // Query into an in-memory recordset; handle 1..30, 0 on failure.
  int OpenTable(const std::string& statement);
  void MoveFirst(int recordset);
  void MoveNext(int recordset);
  bool IsEOF(int recordset);
  ColumnValue ReadColByIndex(int recordset, int column);
  ColumnValue ReadColByName(int recordset, const std::string& name);
  void CloseTable(int recordset);  // 0 closes every recordset
  void CloseDatabase();

  bool IsConnected() const;
  char IdentifierQuoteChar() const;
  // SQLSTATE of the last failed call ("08S01", "HY008", ...), empty when none.
  const std::string& LastSqlState() const;
  // True when the last call failed because the link to the server broke: the
  // driver found the connection dead, or reported a state of class 08 other
  // than 08003 (no connection was open). Only a new connection helps then.
  bool LinkLost() const;

  // Window handle passed to SQLDriverConnect (HWND on Windows); none natively.
  static void SetOwnerWindow(void* window);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
