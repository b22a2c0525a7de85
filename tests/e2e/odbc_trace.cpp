/*
 * Sets up a private driver-manager configuration with ODBC tracing switched on, gives a program
 * the variable that points at it, and then reads and counts the traced calls. The constructor
 * copies the run's odbcinst.ini (found through ODBCSYSINI) under a tracing header, so every
 * registered driver stays available. The program must be started with Variables() for that folder
 * to be read at all. Text() and Calls() read the trace file through its Unix path mapped onto
 * drive Z:, and the destructor deletes that file.
 */
#include "tests/e2e/odbc_trace.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <sstream>

#include "tests/e2e/environment.h"
#include "tests/e2e/program_driver.h"
#include "tests/e2e/standin_control.h"

namespace {

// Puts a Unix path on drive Z: with backslashes, e.g. "/tmp/a.log" becomes "Z:\tmp\a.log".
std::string WindowsPathOf(const std::string& unixPath) {
  std::string p = "Z:" + unixPath;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

}  // namespace

OdbcTrace::OdbcTrace(const std::string& name) : dir_(WorkDir() + "\\" + name) {
  RemoveTree(dir_);
  CreateDirectoryA(dir_.c_str(), nullptr);
  // The driver manager cuts the trace file's path at 63 bytes, so the file
  // goes where the path is short.
  static int traces = 0;
  // The tick count and a per-process counter keep two traces of one run apart, even when both are
  // made in the same millisecond.
  traceFile_ = "/tmp/zvodbc-" + std::to_string(GetTickCount()) + "-" + std::to_string(++traces) + ".log";
  DeleteFileA(WindowsPathOf(traceFile_).c_str());
  // The driver registrations of the run, with the trace switched on.
  const std::string drivers = ReadFileBytes(WindowsPathOf(EnvOr("ODBCSYSINI")) + "\\odbcinst.ini");
  WriteFileBytes(dir_ + "\\odbcinst.ini", "[ODBC]\nTrace = Yes\nTraceFile = " + traceFile_ + "\n\n" + drivers);
  WriteFileBytes(dir_ + "\\odbc.ini", "");
}

OdbcTrace::~OdbcTrace() { DeleteFileA(WindowsPathOf(traceFile_).c_str()); }

std::string OdbcTrace::Variables() const { return "ODBCSYSINI=" + ShellQuote(UnixPath(dir_)); }

std::string OdbcTrace::Text() const { return ReadFileBytes(WindowsPathOf(traceFile_)); }

int OdbcTrace::Calls(const std::string& function) const {
  // [ODBC][pid][time][SQLDriverConnect.c][751]
  //         Entry:
  std::istringstream in(Text());
  int calls = 0;
  bool named = false;
  for (std::string line; std::getline(in, line);) {
    // The flag comes from the line before: an "Entry:" line counts only when the header above it
    // names the function's file, plain or W-suffixed, e.g. "][SQLDriverConnectW.c]".
    if (named && line.find("Entry:") != std::string::npos) ++calls;
    named = line.find("][" + function + ".c]") != std::string::npos ||
            line.find("][" + function + "W.c]") != std::string::npos;
  }
  return calls;
}

void ExpectConnectButtonIsFirstTraced(const ProgramUnderTest& app, const StandIn& server, const OdbcTrace& trace) {
  app.SetText(Control::编辑框1, server.Server());
  app.SetText(Control::编辑框2, kStandInLogin);
  app.SetText(Control::编辑框3, "wrong");
  app.Click(Control::按钮1);
  EXPECT_EQ("连接失败", app.AnswerMessageBox());
  EXPECT_EQ(1, trace.Calls("SQLDriverConnect")) << trace.Text();
}
