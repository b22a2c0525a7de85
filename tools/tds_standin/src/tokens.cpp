#include "tokens.h"

#include "text.h"

namespace standin {

const uint8_t kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

// Strings longer than a length field allows are cut at the field's limit.
static std::string ucs2_cut(const std::string& utf8, size_t max_units) {
  std::string u = utf8_to_utf16le(utf8);
  if (u.size() > max_units * 2) u.resize(max_units * 2);
  return u;
}

void TokenWriter::b_varchar(const std::string& utf8) {
  std::string u = ucs2_cut(utf8, 255);
  u8(uint8_t(u.size() / 2));
  raw(u);
}

void TokenWriter::us_varchar(const std::string& utf8) {
  std::string u = ucs2_cut(utf8, 65535);
  u16(uint16_t(u.size() / 2));
  raw(u);
}

void TokenWriter::env_change(uint8_t type, const std::string& nv, const std::string& ov) {
  std::string a = ucs2_cut(nv, 255), b = ucs2_cut(ov, 255);
  u8(kTokEnvChange);
  u16(uint16_t(1 + 1 + a.size() + 1 + b.size()));
  u8(type);
  u8(uint8_t(a.size() / 2)); raw(a);
  u8(uint8_t(b.size() / 2)); raw(b);
}

void TokenWriter::env_collation() {
  u8(kTokEnvChange);
  u16(1 + 1 + 5 + 1);
  u8(7);
  u8(5);
  for (uint8_t c : kCollation) u8(c);
  u8(0);
}

void TokenWriter::message(int32_t number, uint8_t state, uint8_t cls, const std::string& text,
                          const std::string& server, const std::string& proc, int32_t line) {
  std::string t = ucs2_cut(text, 65535 / 2 - 64);
  std::string s = ucs2_cut(server, 128), p = ucs2_cut(proc, 128);
  size_t len = 4 + 1 + 1 + 2 + t.size() + 1 + s.size() + 1 + p.size() + (tds72_ ? 4 : 2);
  u8(cls > 10 ? kTokError : kTokInfo);
  u16(uint16_t(len));
  u32(uint32_t(number));
  u8(state);
  u8(cls);
  u16(uint16_t(t.size() / 2)); raw(t);
  u8(uint8_t(s.size() / 2)); raw(s);
  u8(uint8_t(p.size() / 2)); raw(p);
  if (tds72_) u32(uint32_t(line)); else u16(uint16_t(line));
}

void TokenWriter::login_ack(uint32_t ver, const std::string& prog, uint8_t major, uint8_t minor,
                            uint16_t build) {
  std::string name = ucs2_cut(prog, 255);
  u8(kTokLoginAck);
  u16(uint16_t(10 + name.size()));
  u8(1);  // interface: SQL
  // The version goes out big-endian, unlike everything else.
  u8(ver >> 24); u8((ver >> 16) & 0xFF); u8((ver >> 8) & 0xFF); u8(ver & 0xFF);
  u8(uint8_t(name.size() / 2)); raw(name);
  u8(major); u8(minor); u8(build >> 8); u8(build & 0xFF);
}

void TokenWriter::done(Token kind, uint16_t status, uint16_t cur_cmd, uint64_t count) {
  u8(kind);
  u16(status);
  u16(cur_cmd);
  if (tds72_) u64(count); else u32(uint32_t(count));
}

void TokenWriter::col_metadata(const std::vector<Column>& cols) {
  u8(kTokColMetadata);
  u16(uint16_t(cols.size()));
  for (const auto& c : cols) {
    if (tds72_) u32(0); else u16(0);
    u16(c.nullable ? 0x0001 : 0x0000);
    switch (c.kind) {
      case Column::NVarChar:
        u8(0xE7); u16(256);
        for (uint8_t b : kCollation) u8(b);
        break;
      case Column::SmallInt:
        if (c.nullable) { u8(0x26); u8(2); } else u8(0x34);
        break;
      case Column::Int:
        if (c.nullable) { u8(0x26); u8(4); } else u8(0x38);
        break;
    }
    b_varchar(c.name);
  }
}

void TokenWriter::row(const std::vector<Column>& cols, const std::vector<Value>& vals) {
  u8(kTokRow);
  for (size_t i = 0; i < cols.size(); ++i) {
    const auto& c = cols[i];
    const auto& v = vals[i];
    switch (c.kind) {
      case Column::NVarChar:
        if (v.is_null) { u16(0xFFFF); break; }
        {
          std::string u = ucs2_cut(v.text, 128);
          u16(uint16_t(u.size())); raw(u);
        }
        break;
      case Column::SmallInt:
        if (c.nullable) { if (v.is_null) { u8(0); break; } u8(2); }
        u16(uint16_t(v.number));
        break;
      case Column::Int:
        if (c.nullable) { if (v.is_null) { u8(0); break; } u8(4); }
        u32(uint32_t(v.number));
        break;
    }
  }
}

void TokenWriter::return_value_int(uint16_t ordinal, const std::string& name, int32_t v) {
  u8(kTokReturnValue);
  u16(ordinal);
  b_varchar(name);
  u8(0x01);  // output parameter
  if (tds72_) u32(0); else u16(0);  // user type
  u16(0);                             // flags
  u8(0x26); u8(4);                    // INTN(4)
  u8(4); u32(uint32_t(v));
}

}  // namespace standin
