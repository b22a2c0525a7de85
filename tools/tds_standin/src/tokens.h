// Writer for the reply token stream (little-endian, UCS-2 strings).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tds_types.h"

namespace standin {

// One column of a result: the server sends nvarchar(128), smallint and int.
struct Column {
  enum Kind { NVarChar, SmallInt, Int } kind;
  std::string name;
  bool nullable = false;
};

struct Value {
  bool is_null = false;
  std::string text;  // NVarChar, UTF-8
  int64_t number = 0;
};

extern const uint8_t kCollation[5];  // SQL_Latin1_General_CP1_CI_AS

// SQL Server's messages are at most 2,047 characters (sys.messages holds
// nvarchar(2048)); a longer text is cut to its first 2,044 characters and
// "...", as RAISERROR does.
constexpr size_t kMaxMessageChars = 2047;
// The text of an INFO or ERROR token as UTF-16LE, cut as above.
std::string message_text_ucs2(const std::string& utf8);

class TokenWriter {
 public:
  // tds_version: the version answered at login; it decides the 7.0, 7.1 and
  // 7.2+ forms of row counts, user types, line numbers and collations.
  explicit TokenWriter(uint32_t tds_version = kTds74) : ver_(tds_version) {}
  void set_version(uint32_t tds_version) { ver_ = tds_version; }
  uint32_t version() const { return ver_; }

  std::string& bytes() { return buf_; }
  bool empty() const { return buf_.empty(); }
  std::string take() {
    std::string s;
    s.swap(buf_);
    return s;
  }

  void u8(uint8_t v) { buf_ += char(v); }
  void u16(uint16_t v) {
    u8(v & 0xFF);
    u8(v >> 8);
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void u64(uint64_t v) {
    u32(uint32_t(v));
    u32(uint32_t(v >> 32));
  }
  void raw(const std::string& s) { buf_ += s; }
  void b_varchar(const std::string& utf8);   // length byte in characters
  void us_varchar(const std::string& utf8);  // length ushort in characters

  void env_change(uint8_t type, const std::string& new_value, const std::string& old_value);
  void env_collation();  // nothing for TDS 7.0, which has no collations
  // Class 0..10 goes out as INFO, above that as ERROR.
  void message(int32_t number, uint8_t state, uint8_t cls, const std::string& text, const std::string& server,
               const std::string& proc = "", int32_t line = 1);
  void login_ack(uint32_t tds_version, const std::string& prog_name, uint8_t major, uint8_t minor, uint16_t build);
  void done(Token kind, uint16_t status, uint16_t cur_cmd = 0, uint64_t count = 0);
  void col_metadata(const std::vector<Column>& cols);
  void row(const std::vector<Column>& cols, const std::vector<Value>& values);
  void return_status(int32_t v) {
    u8(kTokReturnStatus);
    u32(uint32_t(v));
  }
  void return_value_int(uint16_t ordinal, const std::string& name, int32_t v);

 private:
  bool tds72() const { return is_tds72(ver_); }
  // A USHORT length over the bytes written between the two calls.
  size_t begin_length();
  void end_length(size_t at);

  uint32_t ver_;
  std::string buf_;
};

}  // namespace standin
