/*
 * Turns one client socket into a queue of whole request messages, and sends replies as packets.
 * pump reads once, feeds the packet assembler and moves each finished message into the queue,
 * adding its payload size to queued_bytes_. next_message and check_attention drive pump. send_raw
 * also reads while it waits to write, so an attention sent during a long reply is still noticed.
 * take_attentions removes attentions from the queue and sets a flag that stays set until it is
 * cleared.
 */
#include "connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace standin {

Connection::Connection(int fd, std::function<bool()> stop, std::function<void(const std::string&)> on_protocol_error)
    : fd_(fd), stop_(std::move(stop)), on_protocol_error_(std::move(on_protocol_error)), in_(32768, kMaxMessage) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  // Keepalive probes start after 5 s of silence and repeat every 2 s. After 3 failed probes, a
  // dead peer is noticed after roughly 11 s.
  int idle = 5, intvl = 2, cnt = 3;
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &cnt, sizeof cnt);
}

bool Connection::may_read(bool idle) const {
  // Waiting for the next request with none queued, a request of any size up
  // to kMaxMessage may come in; otherwise only up to the window.
  if (idle && queue_.empty()) return true;
  // Example: 40 KiB queued plus 30 KiB half-assembled is 70 KiB, which is at least 64 KiB, so
  // nothing more is read.
  return queued_bytes_ + in_.buffered() < kInputWindow;
}

bool Connection::pump(int timeout_ms, bool idle) {
  if (!fd_ || gone_) return false;
  // Returning true without reading keeps the connection alive while TCP holds the client back.
  if (!may_read(idle)) return true;
  pollfd p{fd_.get(), POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r <= 0) return true;
  uint8_t buf[16384];
  ssize_t n = recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
  // An orderly close by the peer makes it gone but not reset.
  if (n == 0) {
    gone_ = true;
    return false;
  }
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return true;
    gone_ = reset_ = true;
    return false;
  }
  if (!in_.feed(buf, size_t(n))) {
    on_protocol_error_(in_.error());
    gone_ = reset_ = true;  // nothing the client sends after garbage can be trusted
    return false;
  }
  while (in_.has_message()) {
    Message m = in_.pop();
    queued_bytes_ += m.payload.size();
    queue_.push_back(std::move(m));
  }
  return true;
}

bool Connection::next_message(Message& out, int timeout_ms) {
  if (queue_.empty()) pump(timeout_ms, true);
  if (queue_.empty()) return false;
  out = std::move(queue_.front());
  queue_.pop_front();
  // This keeps queued_bytes_ equal to the sum of the payloads still in the queue, which may_read
  // depends on.
  queued_bytes_ -= out.payload.size();
  return true;
}

void Connection::take_attentions() {
  // Attentions are taken from anywhere in the queue, so one queued behind other requests still
  // counts.
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (it->type == kAttention) {
      attention_ = true;
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
}

bool Connection::check_attention() {
  pump(0, false);
  take_attentions();
  return attention_;
}

bool Connection::send_reply(const std::string& payload, bool eom) {
  bool ok = send_raw(frame_reply(payload, packet_size_, eom, spid_, packet_id_));
  reply_open_ = !eom;
  return ok;
}

bool Connection::send_raw(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    if (!fd_ || gone_ || stop_()) return false;
    // The client may cancel while we wait for it to read; requests beyond
    // the window stay in its socket.
    short events = POLLOUT | (may_read(false) ? POLLIN : 0);
    pollfd p{fd_.get(), events, 0};
    int r = poll(&p, 1, 200);
    // EINTR and timeouts go round again, so that stop_ and gone_ are rechecked every 200 ms.
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;
    if (p.revents & POLLIN) {
      if (!pump(0, false)) return false;
      take_attentions();
    }
    if (p.revents & (POLLERR | POLLHUP)) {
      gone_ = reset_ = true;
      return false;
    }
    if (!(p.revents & POLLOUT)) continue;
    ssize_t n = ::send(fd_.get(), bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      gone_ = reset_ = true;
      return false;
    }
    off += size_t(n);
  }
  return true;
}

}  // namespace standin
