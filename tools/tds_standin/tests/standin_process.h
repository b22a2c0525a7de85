// Starts the stand-in server as a child process on a free port, with its
// own data folder, drive D: and faults file, and stops it again.
#pragma once
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef STANDIN_BINARY
#error "STANDIN_BINARY must name the tds_standin executable"
#endif

class StandinProcess {
 public:
  explicit StandinProcess(std::vector<std::string> extra = {}) : extra_(std::move(extra)) {
    char tmpl[] = "/tmp/standin-test-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::system(("mkdir -p " + dir_ + "/data " + dir_ + "/d").c_str());
  }
  ~StandinProcess() {
    stop(SIGKILL);
    std::system(("rm -rf " + dir_).c_str());
  }

  bool start() {
    std::remove(ready().c_str());
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);  // no stray servers when a test run is killed
      std::vector<std::string> args = {STANDIN_BINARY, "--data", dir_ + "/data", "--port", port_ ? std::to_string(port_) : "0",
                                       "--browser-port", "0", "--drive", "D=" + dir_ + "/d", "--log", log(),
                                       "--faults", faults(), "--ready-file", ready()};
      args.insert(args.end(), extra_.begin(), extra_.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      freopen("/dev/null", "w", stdout);
      execv(argv[0], argv.data());
      _exit(127);
    }
    for (int i = 0; i < 600; ++i) {
      std::ifstream f(ready());
      int p = 0;
      if (f >> p && p > 0) {
        port_ = p;
        return true;
      }
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) { pid_ = -1; return false; }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Returns the exit status (or -1 when killed by a signal).
  int stop(int sig = SIGTERM) {
    if (pid_ <= 0) return -1;
    kill(pid_, sig);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  bool alive() {
    if (pid_ <= 0) return false;
    int st;
    return waitpid(pid_, &st, WNOHANG) == 0;
  }

  void set_faults(const std::string& text) {
    std::string tmp = faults() + ".tmp";
    std::ofstream(tmp, std::ios::trunc) << text;
    std::rename(tmp.c_str(), faults().c_str());
  }
  std::string read_log() const {
    std::ifstream f(log());
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

  int port() const { return port_; }
  const std::string& dir() const { return dir_; }
  std::string drive_d() const { return dir_ + "/d"; }
  std::string log() const { return dir_ + "/statements.tsv"; }
  std::string faults() const { return dir_ + "/faults.txt"; }
  std::string ready() const { return dir_ + "/ready"; }

 private:
  std::vector<std::string> extra_;
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};
