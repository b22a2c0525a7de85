/*
 * Starts a test's program with fork and execv, and tracks it by its pid until it is stopped or
 * found to have ended. Start calls Stop first, so one object runs at most one program at a time.
 * Stop and Alive both reap the program and reset the pid to -1. WaitForReadyPort polls Alive and
 * the ready file until a port appears.
 */
#include "tests/support/posix/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tests/support/posix/files.h"

namespace testsupport {

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& stdoutPath) {
  Stop();
  exitStatus_ = -1;
  // execv takes non-const char pointers, so the strings are copied and raw points into the copies.
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  // Read before fork: if the parent dies before prctl takes effect, getppid in the child no longer
  // matches and the child exits.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // No stray servers when a test run is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out >= 0) {
      dup2(out, 1);
      close(out);
    }
    execv(raw[0], raw.data());
    _exit(127);
  }
  return true;
}

int ChildProcess::Stop(int signal, std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  int status = 0;
  pid_t done;
  // Polls every 10 ms. If the grace period runs out, done stays 0, so the result is -1.
  while ((done = waitpid(pid_, &status, WNOHANG)) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::Alive() {
  if (pid_ <= 0) return false;
  int status = 0;
  // Any result other than the reaped pid counts as still running.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  return false;
}

int WaitForReadyPort(ChildProcess& process, const std::string& readyFile, std::chrono::milliseconds timeout,
                     std::string* error) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!process.Alive()) {
      *error = "the server ended before it was ready (exit status " + std::to_string(process.exitStatus()) + ")";
      return 0;
    }
    // The file is complete once it ends in a line break.
    const std::string text = ReadFile(readyFile);
    if (!text.empty() && text.back() == '\n') {
      // For "8080\n" atoi gives 8080. A zero or non-numeric port keeps the loop waiting.
      const int port = std::atoi(text.c_str());
      if (port > 0) return port;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  *error = "no ready file " + readyFile + " within " + std::to_string(timeout.count()) + " ms";
  return 0;
}

}  // namespace testsupport
