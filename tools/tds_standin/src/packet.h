// TDS packet framing: the 8-byte header, reassembly of messages from packets,
// and splitting of a reply into packets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "tds_types.h"

namespace standin {

constexpr size_t kHeaderSize = 8;
constexpr uint8_t kStatusEom = 0x01;
constexpr uint8_t kStatusIgnore = 0x02;

struct Message {
  uint8_t type = 0;
  std::string payload;
};

// Collects bytes as they come off the socket and hands out whole messages.
// Anything a client could not have sent legally makes it fail for good; the
// caller then closes the connection.
class PacketAssembler {
 public:
  // max_packet: largest packet accepted (header included); max_message: cap
  // on a reassembled message.
  explicit PacketAssembler(size_t max_packet = 32768, size_t max_message = 16u << 20)
      : max_packet_(max_packet), max_message_(max_message) {}

  void set_max_packet(size_t n) { max_packet_ = n; }
  // Returns false once the stream is broken; error() tells why.
  bool feed(const uint8_t* data, size_t n);
  bool has_message() const { return !ready_.empty(); }
  Message pop();
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // True while a message has been started but not finished.
  bool mid_message() const { return in_message_; }
  // Bytes held for messages not yet popped (received, partial, unparsed).
  size_t buffered() const;

 private:
  bool take_packet(const uint8_t* p, size_t len);

  size_t max_packet_, max_message_;
  std::string pending_;  // bytes of an incomplete packet
  bool in_message_ = false;
  Message current_;
  std::deque<Message> ready_;
  std::string error_;
};

bool known_client_packet_type(uint8_t type);

// Splits a reply payload into type-4 packets of at most packet_size bytes.
// The last packet carries EOM when final is set.
std::string frame_reply(const std::string& payload, size_t packet_size, bool final, uint16_t spid, uint8_t& packet_id);

}  // namespace standin
