// Starts the stand-in server as a child process on a free port, with its
// own data folder, drive D: and faults file, and stops it again.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "tests/support/posix/child_process.h"
#include "tests/support/posix/files.h"

#ifndef STANDIN_BINARY
#error "STANDIN_BINARY must name the tds_standin executable"
#endif

class StandinProcess {
 public:
  explicit StandinProcess(std::vector<std::string> extra = {}) : extra_(std::move(extra)), dir_("standin-test") {
    mkdir((dir() + "/data").c_str(), 0700);
    mkdir(drive_d().c_str(), 0700);
  }
  ~StandinProcess() { process_.Stop(SIGKILL); }
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  // Starts the server (again on the same port after a stop) and waits for its
  // ready file; false with the reason in error() when it does not come up.
  bool start() {
    unlink(ready().c_str());
    std::vector<std::string> args = {STANDIN_BINARY,
                                     "--data",
                                     dir() + "/data",
                                     "--port",
                                     port_ ? std::to_string(port_) : "0",
                                     "--browser-port",
                                     "0",
                                     "--drive",
                                     "D=" + drive_d(),
                                     "--log",
                                     log(),
                                     "--faults",
                                     faults(),
                                     "--ready-file",
                                     ready()};
    args.insert(args.end(), extra_.begin(), extra_.end());
    if (!process_.Start(args)) {
      error_ = "cannot start " + args[0];
      return false;
    }
    const int port = testsupport::WaitForReadyPort(process_, ready(), std::chrono::seconds(30), &error_);
    if (port > 0) port_ = port;
    return port > 0;
  }

  // The exit status (or -1 when a signal ended it). A server that has not
  // ended a minute after the signal is killed.
  int stop(int sig = SIGTERM) { return process_.Stop(sig, std::chrono::seconds(60)); }
  bool alive() { return process_.Alive(); }
  void signal(int sig) { ::kill(process_.pid(), sig); }

  void set_faults(const std::string& text) { testsupport::ReplaceFile(faults(), text); }
  std::string read_log() const { return testsupport::ReadFile(log()); }

  int port() const { return port_; }
  const std::string& dir() const { return dir_.path(); }
  const std::string& error() const { return error_; }
  std::string drive_d() const { return dir() + "/d"; }
  std::string log() const { return dir() + "/statements.tsv"; }
  std::string faults() const { return dir() + "/faults.txt"; }
  std::string ready() const { return dir() + "/ready"; }

 private:
  std::vector<std::string> extra_;
  testsupport::TempDir dir_;
  testsupport::ChildProcess process_;
  int port_ = 0;
  std::string error_;
};
