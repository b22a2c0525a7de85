// The socket of one client: whole request messages in, reply packets out,
// attentions noticed while a request runs or a reply is being sent.
//
// Input is bounded. Requests are read ahead of the one being handled only
// while less than kInputWindow bytes of them wait; beyond that the socket is
// not read at all, so a client that sends without reading its replies is
// held back by TCP. What one connection holds is at most kInputWindow plus
// one request message (at most kMaxMessage) plus one read buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "packet.h"
#include "unique_fd.h"

namespace standin {

class Connection {
 public:
  static constexpr size_t kInputWindow = 64 * 1024;
  static constexpr size_t kMaxMessage = 16u << 20;

  // stop(): the server is stopping or restarting; every wait gives up.
  // on_protocol_error(why): input that no client could send closed the
  // connection.
  Connection(int fd, std::function<bool()> stop, std::function<void(const std::string&)> on_protocol_error);

  // Waits up to timeout_ms for the next request (or attention) message.
  // false when none came: timeout, or gone().
  bool next_message(Message& out, int timeout_ms);
  bool has_queued() const { return !queue_.empty(); }
  // Reads what the input window allows and takes out attentions; true once
  // one has come, until clear_attention().
  bool check_attention();
  bool attention() const { return attention_; }
  void clear_attention() { attention_ = false; }

  bool gone() const { return gone_; }
  bool reset() const { return reset_; }  // gone with an error, or garbage came
  void close() {
    fd_.reset();
    gone_ = true;
  }

  void set_packet_size(size_t n) { packet_size_ = n; }
  void set_spid(uint16_t spid) { spid_ = spid; }
  // Sends payload as reply packets; eom ends the reply message. An empty
  // payload with eom still sends one packet.
  bool send_reply(const std::string& payload, bool eom);
  // Packets of a reply have gone out, its end (EOM) not yet.
  bool reply_open() const { return reply_open_; }

 private:
  bool may_read(bool idle) const;
  // Reads once if the window allows it; false when the peer is gone.
  bool pump(int timeout_ms, bool idle);
  void take_attentions();
  bool send_raw(const std::string& bytes);

  UniqueFd fd_;
  std::function<bool()> stop_;
  std::function<void(const std::string&)> on_protocol_error_;
  PacketAssembler in_;
  std::deque<Message> queue_;
  size_t queued_bytes_ = 0;
  bool attention_ = false, gone_ = false, reset_ = false, reply_open_ = false;
  size_t packet_size_ = 4096;
  uint16_t spid_ = 0;
  uint8_t packet_id_ = 1;
};

}  // namespace standin
