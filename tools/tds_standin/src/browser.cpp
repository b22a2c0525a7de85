/*
 * Answers SQL Server Browser requests on UDP so that a client resolving host\INSTANCE learns our
 * TCP port. start binds the socket and starts a thread that polls it, builds one reply per
 * datagram with browser_reply and sends it back to the sender. stop sets the flag that the loop
 * rechecks at least every 200 ms, joins the thread and then closes the socket.
 */
#include "browser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "text.h"

namespace standin {

// The first byte picks the request kind. With 0x04 the rest, up to the first NUL, must name our
// instance, compared case-insensitively. 0x02 and 0x03 are always answered. An empty datagram or
// any other kind gets no reply.
std::string browser_reply(const std::string& req, const std::string& host, const std::string& instance, int tcp_port) {
  if (req.empty()) return "";
  std::string record = "ServerName;" + host + ";InstanceName;" + instance + ";IsClustered;No;Version;16.0.1000.6;tcp;" +
                       std::to_string(tcp_port) + ";;";
  uint8_t kind = uint8_t(req[0]);
  if (kind == 0x04) {  // one named instance
    std::string name = req.substr(1);
    name = name.substr(0, name.find('\0'));
    if (!iequals(name, instance)) return "";
  } else if (kind != 0x02 && kind != 0x03) {
    return "";
  }
  std::string out;
  // The reply is one type byte, then the record length as a little-endian 16-bit number, then the
  // record.
  out += char(0x05);
  out += char(record.size() & 0xFF);
  out += char(record.size() >> 8);
  out += record;
  return out;
}

bool Browser::start(const std::string& host, int port, const std::string& instance, int tcp_port, std::string* err) {
  instance_ = instance;
  tcp_port_ = tcp_port;
  // If gethostname fails the default name stays. The size minus one keeps the terminator in place.
  char hn[256] = "STANDIN";
  gethostname(hn, sizeof hn - 1);
  host_name_ = ascii_upper(hn);
  fd_ = socket(AF_INET, SOCK_DGRAM, 0);
  int one = 1;
  setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 || bind(fd_, (sockaddr*)&a, sizeof a) != 0) {
    if (err) *err = "browser: cannot bind UDP " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // The members are set before the thread starts, so it reads them without a lock. tcp_port_ is
  // atomic because set_tcp_port may change it while the thread runs.
  thread_ = std::thread([this] { run(); });
  return true;
}

void Browser::run() {
  char buf[2048];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, (sockaddr*)&from, &fl);
    if (n <= 0) continue;
    std::string reply = browser_reply(std::string(buf, size_t(n)), host_name_, instance_, tcp_port_);
    if (!reply.empty()) sendto(fd_, reply.data(), reply.size(), 0, (sockaddr*)&from, fl);
  }
}

void Browser::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace standin
