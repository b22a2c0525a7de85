// A program started by a test: killed with the test process if that dies
// first, stopped and reaped when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // argv[0] is the program's path. Standard output goes to stdoutPath
  // (appended), standard error stays the test's. False when it cannot start.
  bool Start(const std::vector<std::string>& argv, const std::string& stdoutPath = "/dev/null");

  // Sends the signal and waits up to the grace period, then kills. The exit
  // status, or -1 when a signal ended it (or nothing was running).
  int Stop(int signal = 15 /* SIGTERM */, std::chrono::milliseconds grace = std::chrono::seconds(5));

  // False once the program has ended (it is reaped then).
  bool Alive();
  pid_t pid() const { return pid_; }
  // The exit status once it ended by itself, -1 otherwise.
  int exitStatus() const { return exitStatus_; }

 private:
  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

// Waits for a server's ready file: one decimal port followed by a line break.
// The port, or 0 with a reason in *error when the file did not come within
// the timeout or the process ended first.
int WaitForReadyPort(ChildProcess& process, const std::string& readyFile, std::chrono::milliseconds timeout,
                     std::string* error);

}  // namespace testsupport
