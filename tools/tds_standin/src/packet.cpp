/*
 * Turns the client's byte stream into messages and a reply into packets. feed buffers raw bytes
 * and cuts off each complete packet by the big-endian length in its header. It hands each one to
 * take_packet, which appends the body to the message under way and queues it when the EOM bit is
 * set. Callers then pop while has_message holds. Any error is stored and stops every later feed.
 */
#include "packet.h"

#include <algorithm>

#include "wire_reader.h"

namespace standin {

bool known_client_packet_type(uint8_t t) {
  switch (t) {
    case kSqlBatch:
    case kRpc:
    case kAttention:
    case kBulk:
    case kTransMgr:
    case kLogin7:
    case kSspi:
    case kPrelogin:
      return true;
    default:
      return false;
  }
}

bool PacketAssembler::feed(const uint8_t* data, size_t n) {
  if (failed()) return false;
  pending_.append(reinterpret_cast<const char*>(data), n);
  size_t off = 0;
  // Takes as many whole packets as are buffered. An incomplete one stays in pending_ for the next
  // feed, and the consumed prefix is erased once at the end.
  while (pending_.size() - off >= kHeaderSize) {
    const auto* p = reinterpret_cast<const uint8_t*>(pending_.data()) + off;
    WireReader h(p, kHeaderSize);
    h.skip(2);  // type, status
    size_t len = h.be16();
    if (len < kHeaderSize) {
      error_ = "packet length below header size";
      return false;
    }
    if (len > max_packet_) {
      error_ = "packet larger than the negotiated size";
      return false;
    }
    if (pending_.size() - off < len) break;
    if (!take_packet(p, len)) return false;
    off += len;
  }
  pending_.erase(0, off);
  return true;
}

bool PacketAssembler::take_packet(const uint8_t* p, size_t len) {
  WireReader h(p, len);
  uint8_t type = h.u8(), status = h.u8();
  if (!known_client_packet_type(type)) {
    error_ = "unknown packet type";
    return false;
  }
  if (type == kAttention) {
    // An attention may cut into a message the client was still sending.
    in_message_ = false;
    current_ = Message{};
    // The attention is queued as its own empty message, after any message already finished.
    ready_.push_back(Message{kAttention, {}});
    return true;
  }
  if (in_message_ && current_.type != type) {
    error_ = "packet type changed inside a message";
    return false;
  }
  if (!in_message_) {
    current_ = Message{};
    current_.type = type;
    in_message_ = true;
  }
  if (current_.payload.size() + (len - kHeaderSize) > max_message_) {
    error_ = "message too large";
    return false;
  }
  current_.payload.append(reinterpret_cast<const char*>(p + kHeaderSize), len - kHeaderSize);
  if (status & kStatusEom) {
    in_message_ = false;
    // A message whose last packet carries the ignore bit is dropped whole.
    if (!(status & kStatusIgnore)) ready_.push_back(std::move(current_));
    current_ = Message{};
  }
  return true;
}

size_t PacketAssembler::buffered() const {
  size_t n = pending_.size() + current_.payload.size();
  for (const auto& m : ready_) n += m.payload.size();
  return n;
}

Message PacketAssembler::pop() {
  // Call only while has_message() is true, because front() of an empty deque is undefined.
  Message m = std::move(ready_.front());
  ready_.pop_front();
  return m;
}

std::string frame_reply(const std::string& payload, size_t packet_size, bool final, uint16_t spid, uint8_t& packet_id) {
  std::string out;
  size_t chunk = packet_size - kHeaderSize;
  size_t off = 0;
  // A do-while, so an empty payload still produces one header-only packet.
  do {
    // With packet_size 4096 each packet holds 4088 body bytes. A 5000-byte payload therefore goes
    // out as packets of length 4096 and 920, and only the second is marked EOM, and only when
    // final is set.
    size_t n = std::min(chunk, payload.size() - off);
    bool last = off + n == payload.size();
    size_t len = n + kHeaderSize;
    out += char(kReply);
    out += char(last && final ? kStatusEom : 0);
    out += char(len >> 8);
    out += char(len & 0xFF);
    out += char(spid >> 8);
    out += char(spid & 0xFF);
    // packet_id carries over between calls and wraps from 255 to 0.
    out += char(packet_id++);
    out += char(0);
    out.append(payload, off, n);
    off += n;
  } while (off < payload.size());
  return out;
}

}  // namespace standin
