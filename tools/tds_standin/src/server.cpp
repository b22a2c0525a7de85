/*
 * Runs the listener and one thread per connection, each running a Session, and coordinates stop
 * and restart with them. start() opens storage, applies seeds, opens the log, creates the
 * non-blocking wake pipe and binds the listener; it then announces the port on stdout and in the
 * ready file. run() polls the listener and the wake pipe. request_stop and request_restart only
 * set atomics and write to the pipe, and run() does the work. FileClaims is a separate per-path
 * lock that sessions take for backup files.
 */
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "session.h"
#include "text.h"

namespace standin {

// Waits in slices of up to 50 ms, woken early by release(). The mutex is dropped around
// interrupted(), so a slow callback does not hold up release(). A timeout of 0 fails at once when
// the file is busy.
bool FileClaims::claim(const std::string& path, double timeout, const std::function<bool()>& interrupted) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  std::unique_lock<std::mutex> g(mu_);
  while (busy_.count(path)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    g.unlock();
    bool stop = interrupted();
    g.lock();
    if (stop) return false;
    cv_.wait_for(g, std::chrono::milliseconds(50));
  }
  busy_.insert(path);
  return true;
}

void FileClaims::release(const std::string& path) {
  std::lock_guard<std::mutex> g(mu_);
  busy_.erase(path);
  cv_.notify_all();
}

Server::Server(Config cfg) : cfg_(std::move(cfg)), storage_(cfg_.data_dir) {
  if (cfg_.logins.empty()) cfg_.logins.push_back({"sa", "plumcart48203957"});
  char hn[256] = "STANDIN";
  // Passing one byte less than the buffer keeps its last zero, so a truncated host name stays
  // terminated. With an instance, the name gets a backslash and the instance appended.
  gethostname(hn, sizeof hn - 1);
  server_name_ = ascii_upper(hn);
  if (!cfg_.instance.empty()) server_name_ += "\\" + cfg_.instance;
}

Server::~Server() {
  stop_ = true;
  join_all_sessions();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  for (int fd : wake_pipe_)
    if (fd >= 0) ::close(fd);
}

bool Server::check_login(const std::string& user, const std::string& password) const {
  for (const auto& l : cfg_.logins)
    if (iequals(l.first, user) && l.second == password) return true;
  return false;
}

bool Server::listen_now(std::string* err) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // After the first bind, the port actually bound is reused. A server started on port 0 therefore
  // comes back on the same port after a restart.
  a.sin_port = htons(uint16_t(bound_port_ ? bound_port_ : cfg_.port));
  if (inet_pton(AF_INET, cfg_.host.c_str(), &a.sin_addr) != 1) {
    if (err) *err = "bad --host " + cfg_.host;
    return false;
  }
  // Right after a restart the old socket may linger a moment.
  for (int attempt = 0;; ++attempt) {
    if (bind(listen_fd_, (sockaddr*)&a, sizeof a) == 0) break;
    // Only address-in-use is retried, up to 50 times at 100 ms, so for about five seconds.
    if (errno != EADDRINUSE || attempt >= 50) {
      if (err)
        *err = "cannot bind " + cfg_.host + ":" + std::to_string(ntohs(a.sin_port)) + ": " + std::strerror(errno);
      ::close(listen_fd_);
      listen_fd_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (listen(listen_fd_, 128) != 0) {
    if (err) *err = std::string("listen: ") + std::strerror(errno);
    return false;
  }
  socklen_t len = sizeof a;
  getsockname(listen_fd_, (sockaddr*)&a, &len);
  bound_port_ = ntohs(a.sin_port);
  return true;
}

// Storage must open before it is seeded, and the listener must be bound before the browser, which
// is given the bound port.
bool Server::start(std::string* err) {
  if (!storage_.open(err)) return false;
  for (const auto& s : cfg_.seeds)
    if (!storage_.seed(s.first, s.second, err)) return false;
  if (!cfg_.log_path.empty() && !log_.open(cfg_.log_path)) {
    if (err) *err = "cannot open log " + cfg_.log_path;
    return false;
  }
  if (pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (err) *err = "pipe";
    return false;
  }
  if (!listen_now(err)) return false;
  if (cfg_.browser_port > 0 && !browser_.start(cfg_.host, cfg_.browser_port, cfg_.instance, bound_port_, err))
    return false;
  std::printf("%d\n", bound_port_);
  std::fflush(stdout);
  if (!cfg_.ready_file.empty()) {
    // The port is written to a temporary file that is then renamed, so a watcher of the ready file
    // never reads it half-written.
    std::string tmp = cfg_.ready_file + ".tmp";
    {
      std::ofstream f(tmp, std::ios::trunc);
      f << bound_port_ << "\n";
    }
    std::rename(tmp.c_str(), cfg_.ready_file.c_str());
  }
  return true;
}

void Server::wake() {
  char c = 1;
  if (write(wake_pipe_[1], &c, 1) < 0) {
    // The pipe is full, so a wake-up is already pending.
  }
}

void Server::request_stop() {
  stop_ = true;
  wake();
}

void Server::request_restart(double seconds) {
  // restart_ms_ is stored before restart_ is set, so run() never sees the flag without its
  // downtime.
  restart_ms_ = int(seconds * 1000);
  restart_ = true;
  generation_++;  // every session of the old generation winds down
  wake();
}

void Server::accept_one() {
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  int id = next_conn_++;
  {
    std::lock_guard<std::mutex> g(sessions_mu_);
    // Counted before the thread starts, so a restart waiting for zero sessions already sees this
    // one.
    active_sessions_++;
  }
  // Finished threads are joined at each accept instead of piling up until shutdown.
  join_finished_sessions();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([this, fd, id, done] {
    {
      Session s(*this, fd, id);
      s.run();
    }
    std::lock_guard<std::mutex> g(sessions_mu_);
    active_sessions_--;
    *done = true;
    sessions_cv_.notify_all();
  });
  sessions_.push_back({std::move(t), done});
}

void Server::join_finished_sessions() {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (*it->done) {
      it->thread.join();
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

void Server::join_all_sessions() {
  for (auto& s : sessions_) s.thread.join();
  sessions_.clear();
}

int Server::run() {
  while (!stop_) {
    if (restart_) {
      restart_ = false;
      // Without downtime the listening socket stays open: a client that comes
      // back at once waits in the backlog until the old connections are gone,
      // as it would for a server that is up again, instead of being refused.
      const bool down = restart_ms_.load() > 0;
      if (down) {
        ::close(listen_fd_);
        listen_fd_ = -1;
      }
      log_.write(0, "restart", "down", std::to_string(restart_ms_.load()) + " ms");
      {
        std::unique_lock<std::mutex> g(sessions_mu_);
        // The wait is capped at 10 seconds; sessions still running after that are not waited for
        // further.
        sessions_cv_.wait_for(g, std::chrono::seconds(10), [&] { return active_sessions_ == 0; });
      }
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(restart_ms_.load());
      while (!stop_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (stop_) break;
      std::string err;
      if (down && !listen_now(&err)) {
        std::fprintf(stderr, "tds_standin: restart failed: %s\n", err.c_str());
        return 1;
      }
      log_.write(0, "restart", "up", std::to_string(bound_port_));
      continue;
    }
    pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    // The 500 ms timeout bounds how long a stop flag set without a wake-up goes unnoticed.
    int r = poll(p, 2, 500);
    if (r <= 0) continue;
    if (p[1].revents & POLLIN) {
      char buf[64];
      // The pipe is read until the non-blocking read finds it empty, so one poll clears any number
      // of wake-ups.
      while (read(wake_pipe_[0], buf, sizeof buf) > 0) {
      }
    }
    if (p[0].revents & POLLIN) accept_one();
  }
  // Running jobs see the stop flag, roll back and close.
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  browser_.stop();
  // Every session sees the stop flag within a poll interval.
  join_all_sessions();
  return 0;
}

}  // namespace standin
