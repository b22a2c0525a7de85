// A bare TDS client for tests that need to put exact bytes on the wire:
// broken packets, attentions at chosen moments, abrupt disconnects.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class WireClient {
 public:
  ~WireClient();
  bool connect(int port);
  void close();
  void close_with_reset();  // SO_LINGER 0: the server sees a reset

  bool send_raw(const std::string& bytes);
  bool send_packet(uint8_t type, const std::string& payload, bool eom = true);
  // Reads one whole reply message (up to the EOM packet); false on timeout or close.
  bool read_reply(std::string& payload, int timeout_ms = 10000);
  // True when the server has closed the connection within timeout_ms.
  bool closed_by_server(int timeout_ms = 5000);

  // PRELOGIN + LOGIN7 as FreeTDS sends them; true when LOGINACK came back.
  bool login(const std::string& user, const std::string& password, const std::string& database = "",
             uint32_t tds_version = 0x74000004, std::string* reply = nullptr);
  bool batch(const std::string& utf8_sql, std::string& reply);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

std::string ucs2(const std::string& utf8);
std::string login7_payload(const std::string& user, const std::string& password, const std::string& database,
                           uint32_t tds_version = 0x74000004);
std::string batch_payload(const std::string& utf8_sql);
// Texts of INFO/ERROR tokens in a reply (walks the token stream).
std::string reply_messages(const std::string& reply);
bool reply_has_token(const std::string& reply, uint8_t token);

// A token of a reply as a strict reader sees it.
struct ReplyToken {
  uint8_t type = 0;
  uint16_t status = 0;              // DONE, DONEPROC, DONEINPROC
  uint8_t env_type = 0;             // ENVCHANGE
  std::string text;                 // INFO/ERROR message, ENVCHANGE new value (UTF-8)
  std::vector<std::string> values;  // ROW: the columns as text
};
// Reads a reply token by token by the rules of the given TDS version: every
// length field must match what it covers and the stream must end exactly
// after the last token. false (and why) on the first mismatch or unknown
// token.
bool parse_reply_strictly(const std::string& reply, uint32_t tds_version, std::vector<ReplyToken>& out,
                          std::string* why);
