// SQL Server Browser answers on UDP, so that host\INSTANCE finds our port.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace standin {

// Reply to one request datagram; empty when no answer is due.
std::string browser_reply(const std::string& request, const std::string& host_name, const std::string& instance,
                          int tcp_port);

class Browser {
 public:
  ~Browser() { stop(); }
  bool start(const std::string& host, int port, const std::string& instance, int tcp_port, std::string* err);
  void set_tcp_port(int p) { tcp_port_ = p; }
  void stop();

 private:
  void run();
  int fd_ = -1;
  std::string instance_, host_name_;
  std::atomic<int> tcp_port_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace standin
