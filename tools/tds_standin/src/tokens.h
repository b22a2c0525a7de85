// Writer for the reply token stream (little-endian, UCS-2 strings).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace standin {

enum Token : uint8_t {
  kTokReturnStatus = 0x79,
  kTokColMetadata = 0x81,
  kTokError = 0xAA,
  kTokInfo = 0xAB,
  kTokReturnValue = 0xAC,
  kTokLoginAck = 0xAD,
  kTokRow = 0xD1,
  kTokEnvChange = 0xE3,
  kTokDone = 0xFD,
  kTokDoneProc = 0xFE,
  kTokDoneInProc = 0xFF,
};

enum DoneStatus : uint16_t {
  kDoneFinal = 0x00,
  kDoneMore = 0x01,
  kDoneError = 0x02,
  kDoneCount = 0x10,
  kDoneAttn = 0x20,
  kDoneSrvError = 0x100,
};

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

class TokenWriter {
 public:
  explicit TokenWriter(bool tds72 = true) : tds72_(tds72) {}
  void set_tds72(bool on) { tds72_ = on; }

  std::string& bytes() { return buf_; }
  bool empty() const { return buf_.empty(); }
  std::string take() { std::string s; s.swap(buf_); return s; }

  void u8(uint8_t v) { buf_ += char(v); }
  void u16(uint16_t v) { u8(v & 0xFF); u8(v >> 8); }
  void u32(uint32_t v) { u16(v & 0xFFFF); u16(v >> 16); }
  void u64(uint64_t v) { u32(uint32_t(v)); u32(uint32_t(v >> 32)); }
  void raw(const std::string& s) { buf_ += s; }
  void b_varchar(const std::string& utf8);   // length byte in characters
  void us_varchar(const std::string& utf8);  // length ushort in characters

  void env_change(uint8_t type, const std::string& new_value, const std::string& old_value);
  void env_collation();
  // Class 0..10 goes out as INFO, above that as ERROR.
  void message(int32_t number, uint8_t state, uint8_t cls, const std::string& text,
               const std::string& server, const std::string& proc = "", int32_t line = 1);
  void login_ack(uint32_t tds_version, const std::string& prog_name, uint8_t major, uint8_t minor,
                 uint16_t build);
  void done(Token kind, uint16_t status, uint16_t cur_cmd = 0, uint64_t count = 0);
  void col_metadata(const std::vector<Column>& cols);
  void row(const std::vector<Column>& cols, const std::vector<Value>& values);
  void return_status(int32_t v) { u8(kTokReturnStatus); u32(uint32_t(v)); }
  void return_value_int(uint16_t ordinal, const std::string& name, int32_t v);

 private:
  bool tds72_;
  std::string buf_;
};

}  // namespace standin
