// The stand-in SQL server under the tests' control: started, stopped, killed
// and hung up by its process id, its fault file written, its statement log
// read.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/environment.h"
#include "tests/support/win32/odbc_client.h"

// One line of the stand-in's statement log; texts in the ANSI code page.
struct LogEntry {
  std::string time;  // 2026-12-12T12:00:00.000, local time of the server
  int conn = 0;
  std::string kind;          // login, batch, rpc:sp_prepexec, disconnect, ...
  std::string outcome;       // ok, error 3201,3013, dropped, ...
  std::string text;          // statement, user name, ...
  bool IsStatement() const;  // a batch or an RPC that carried SQL text
};

// The stand-in SQL server, a Linux program started through Wine. Its only
// login is kStandInLogin / kStandInPassword. Signals go to its process id.

class StandIn {
 public:
  // name: its scratch folder under WorkDir(), emptied first.
  explicit StandIn(std::string name);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Extra arguments are appended (e.g. "--seed ZAVAZ:65536") and kept for
  // later starts. A later start listens on the same port with the same data.
  bool Start(const std::string& extra = "");
  void Stop();  // as a service stop: running statements are rolled back
  void Kill();  // as a crash: the process ends at once
  // SIGHUP: every connection is dropped and the server listens again at once,
  // as a restart that is over before a client can reconnect.
  void Hangup();
  bool Restart() {
    Stop();
    return Start();
  }
  int Port() const { return port_; }
  std::string Server() const;               // "127.0.0.1,PORT"
  std::string Dir() const { return dir_; }  // Windows path of its scratch folder
  std::vector<std::string> LogLines() const;
  std::vector<LogEntry> Log() const;
  std::vector<LogEntry> Statements() const;
  // The highest connection number in the log so far (0 for none).
  int LastConnection() const;
  // Puts a line of its own into the statement log (a query from another
  // client) and waits until it is there: whatever the server saw before the
  // call is in the log before it. The entries before the mark; false when
  // the mark did not arrive.
  bool Mark(std::vector<LogEntry>* before);
  void SetFaults(const std::string& text) const;
  // Windows path that the server's drive letter D maps to (its own file system).
  std::string DriveFolder(char letter) const;
  // Windows path of a database's file in its data folder.
  std::string DatabaseFile(const std::string& database) const;

 private:
  // Sends the signal to the server's process; with wait, waits until the
  // process is gone.
  bool Signal(const char* signal, bool wait);
  std::string dir_;
  int port_ = 0;
  std::string pid_;
  std::string extra_;
  bool running_ = false;
};
