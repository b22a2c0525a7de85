// The listener and what every connection shares: storage, faults, the log,
// backup files in use, stop and restart.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "browser.h"
#include "faults.h"
#include "statement_log.h"
#include "storage.h"

namespace standin {

struct Config {
  std::string data_dir;
  std::string host = "127.0.0.1";
  int port = 1433;
  int browser_port = 1434;
  std::string instance = "SQLEXPRESS";
  std::vector<std::pair<std::string, std::string>> logins;  // empty: sa / plumcart48203957
  DriveMap drives;
  std::vector<std::pair<std::string, uint64_t>> seeds;
  std::string log_path, faults_path, ready_file;
  // How long a finished backup waits for its client to either move on (the
  // backup stands) or cancel/reset (it is rolled back).
  double commit_grace_seconds = 1.0;
};

// Backup files being written or read; one user at a time per file.
class FileClaims {
 public:
  // Waits up to timeout for the file; false when it stayed busy or
  // interrupted() said to give up.
  bool claim(const std::string& path, double timeout_seconds, const std::function<bool()>& interrupted);
  void release(const std::string& path);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> busy_;
};

class Server {
 public:
  explicit Server(Config cfg);
  ~Server();  // stops and joins every session thread first

  bool start(std::string* err);  // storage, seeds, listener, browser, ready file
  int run();                     // until stop; 0 on a clean stop
  int port() const { return bound_port_; }

  // Safe from signal handlers.
  void request_stop();
  void request_restart(double seconds_down);

  // Shared with the sessions.
  const Config& config() const { return cfg_; }
  Storage& storage() { return storage_; }
  StatementLog& log() { return log_; }
  FileClaims& files() { return files_; }
  Faults faults() const { return load_faults(cfg_.faults_path); }
  bool check_login(const std::string& user, const std::string& password) const;
  const std::string& server_name() const { return server_name_; }
  bool stopping() const { return stop_.load(); }
  uint64_t generation() const { return generation_.load(); }

 private:
  bool listen_now(std::string* err);
  void accept_one();
  void wake();
  void join_finished_sessions();
  void join_all_sessions();

  struct SessionThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  Config cfg_;
  Storage storage_;
  StatementLog log_;
  FileClaims files_;
  Browser browser_;
  std::string server_name_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int bound_port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> restart_{false};
  std::atomic<int> restart_ms_{0};
  std::atomic<uint64_t> generation_{0};
  std::atomic<int> next_conn_{1};
  std::mutex sessions_mu_;
  std::condition_variable sessions_cv_;
  int active_sessions_ = 0;
  std::list<SessionThread> sessions_;  // only the run() thread touches the list
};

}  // namespace standin
