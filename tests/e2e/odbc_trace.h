// The ODBC driver manager's own trace of one program: every call the program
// makes into ODBC, logged before the driver sees it, whether or not a server
// is reached (a connection without a server name never reaches one, nor
// leaves anything in the driver's own dump).
#pragma once

#include <string>

class ProgramUnderTest;
class StandIn;

class OdbcTrace {
 public:
  // Its files go to a folder of this name under WorkDir(), emptied first.
  explicit OdbcTrace(const std::string& name);
  ~OdbcTrace();
  OdbcTrace(const OdbcTrace&) = delete;
  OdbcTrace& operator=(const OdbcTrace&) = delete;
  // The variables that start a program with the trace on (see
  // ProgramUnderTest::StartThroughShell).
  std::string Variables() const;
  // Calls of an ODBC function so far; "SQLDriverConnect" counts its wide
  // form too.
  int Calls(const std::string& function) const;
  std::string Text() const;

 private:
  std::string dir_;        // its odbcinst.ini
  std::string traceFile_;  // Unix path
};

// Proves the trace is live for this program, after the checks of a row: the
// connect button's attempt (with a wrong password, so nothing is saved) must
// be the first connection of the program's life in it.
void ExpectConnectButtonIsFirstTraced(const ProgramUnderTest& app, const StandIn& server, const OdbcTrace& trace);
