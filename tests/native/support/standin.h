// Runs the TDS stand-in server for a test: free ports on loopback, a data
// folder of its own, and the ODBC configuration that registers FreeTDS as the
// driver "SQL Server".
#pragma once

#include <string>
#include <vector>

#include "tests/support/posix/child_process.h"
#include "tests/support/posix/files.h"

namespace testsupport {

// Points ODBCSYSINI and FREETDSCONF at a configuration written once per test
// process by tests/support/make-odbc-config.sh. Call before the first
// connection attempt; later calls do nothing.
void UseTestOdbcConfiguration();

class StandIn {
 public:
  struct Options {
    std::vector<std::string> logins;  // "USER:PASSWORD"; empty: the server's default
    std::vector<char> drives;         // drive letters backed by folders of the fixture
    std::vector<std::string> seeds;   // "NAME:BYTES"
    std::string faults;               // content of the fault file at start
    std::vector<std::string> extraArguments;
  };

  StandIn();
  explicit StandIn(Options options);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Starts the server and waits for its ready file. False (with a reason in
  // error()) when it did not come up.
  bool Start();
  void Stop();
  bool running() { return process_.Alive(); }
  const std::string& error() const { return error_; }

  int port() const { return port_; }
  // The server as the program names it: "127.0.0.1,PORT".
  std::string server() const;

  // Folder behind a drive letter ("D" -> <fixture>/drive-D).
  std::string DriveFolder(char letter) const;
  // The server's Windows path for a file in a drive folder: "D:\\name".
  std::string DriveFile(char letter, const std::string& name) const;

  std::vector<std::string> LogLines() const;
  // The text field of every statement the server received (batches and
  // procedure calls that carry one), as logged: UTF-8 with \\, \t, \r and
  // \n escaped.
  std::vector<std::string> LoggedStatements() const;
  void SetFaults(const std::string& text);

  const std::string& folder() const { return dir_.path(); }

 private:
  Options options_;
  TempDir dir_;
  ChildProcess process_;
  int port_ = 0;
  std::string error_;
};

}  // namespace testsupport
