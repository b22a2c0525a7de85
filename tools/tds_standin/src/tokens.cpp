/*
 * Serialises reply tokens into the writer's buffer, choosing the 7.0, 7.1 or 7.2+ field widths
 * from the version answered at login. Strings become UTF-16LE cut to their length field's limit by
 * cut_units. Tokens with a USHORT length wrap their body in begin_length and end_length, which
 * patches the placeholder once the body is written.
 */
#include "tokens.h"

#include <cstdlib>

#include "text.h"

namespace standin {

// The same five bytes go into the collation ENVCHANGE and into each nvarchar column's TYPE_INFO.
const uint8_t kCollation[5] = {0x09, 0x04, 0xD0, 0x00, 0x34};

// Strings longer than a length field allows are cut at the field's limit,
// never between the two halves of a surrogate pair.
static void cut_units(std::string& u, size_t max_units) {
  if (u.size() <= max_units * 2) return;
  u.resize(max_units * 2);
  uint16_t last = uint16_t(uint8_t(u[u.size() - 2]) | (uint8_t(u.back()) << 8));
  // A kept high surrogate would lose its low half: with a limit of 2, the units 0041 D83D DE00
  // keep only 0041.
  if (last >= 0xD800 && last <= 0xDBFF) u.resize(u.size() - 2);
}

static std::string ucs2_cut(const std::string& utf8, size_t max_units) {
  std::string u = utf8_to_utf16le(utf8);
  cut_units(u, max_units);
  return u;
}

std::string message_text_ucs2(const std::string& utf8) {
  std::string u = utf8_to_utf16le(utf8);
  if (u.size() <= kMaxMessageChars * 2) return u;
  // Cutting to 2,044 units (2,043 if a pair would split) leaves room for the three units of "...".
  cut_units(u, kMaxMessageChars - 3);
  return u + utf8_to_utf16le("...");
}

size_t TokenWriter::begin_length() {
  // Writes a zero placeholder and returns the offset just after it, where the counted body starts.
  u16(0);
  return buf_.size();
}

void TokenWriter::end_length(size_t at) {
  size_t n = buf_.size() - at;
  // Every caller cuts its strings so that this cannot happen.
  if (n > 0xFFFF) std::abort();
  // Patches the placeholder, little-endian, with the body's byte count, which leaves out the
  // length field itself.
  buf_[at - 2] = char(n & 0xFF);
  buf_[at - 1] = char(n >> 8);
}

void TokenWriter::b_varchar(const std::string& utf8) {
  std::string u = ucs2_cut(utf8, 255);
  // The length is in characters, half the byte count; the cut at 255 keeps it within one byte.
  u8(uint8_t(u.size() / 2));
  raw(u);
}

void TokenWriter::us_varchar(const std::string& utf8) {
  std::string u = ucs2_cut(utf8, 65535);
  u16(uint16_t(u.size() / 2));
  raw(u);
}

void TokenWriter::env_change(uint8_t type, const std::string& nv, const std::string& ov) {
  u8(kTokEnvChange);
  size_t at = begin_length();
  u8(type);
  b_varchar(nv);
  b_varchar(ov);
  end_length(at);
}

void TokenWriter::env_collation() {
  if (!has_collations(ver_)) return;
  u8(kTokEnvChange);
  size_t at = begin_length();
  u8(kEnvCollation);
  // The new value is the five collation bytes and the old value is empty (length 0).
  u8(5);
  for (uint8_t c : kCollation) u8(c);
  u8(0);
  end_length(at);
}

void TokenWriter::message(int32_t number, uint8_t state, uint8_t cls, const std::string& text,
                          const std::string& server, const std::string& proc, int32_t line) {
  std::string t = message_text_ucs2(text);
  u8(cls > 10 ? kTokError : kTokInfo);
  size_t at = begin_length();
  u32(uint32_t(number));
  u8(state);
  u8(cls);
  // The length counts UTF-16 units and is at most 2,047, so the token stays well below the limit
  // end_length checks.
  u16(uint16_t(t.size() / 2));
  raw(t);
  b_varchar(server);
  b_varchar(proc);
  if (tds72())
    u32(uint32_t(line));
  else
    u16(uint16_t(line));
  end_length(at);
}

void TokenWriter::login_ack(uint32_t ver, const std::string& prog, uint8_t major, uint8_t minor, uint16_t build) {
  u8(kTokLoginAck);
  size_t at = begin_length();
  u8(1);  // interface: SQL
  // The version goes out big-endian, unlike everything else.
  u8(ver >> 24);
  u8((ver >> 16) & 0xFF);
  u8((ver >> 8) & 0xFF);
  u8(ver & 0xFF);
  b_varchar(prog);
  u8(major);
  u8(minor);
  u8(build >> 8);
  u8(build & 0xFF);
  end_length(at);
}

void TokenWriter::done(Token kind, uint16_t status, uint16_t cur_cmd, uint64_t count) {
  u8(kind);
  u16(status);
  u16(cur_cmd);
  // From 7.2 on, row counts take 8 bytes; earlier versions get only the low 32 bits.
  if (tds72())
    u64(count);
  else
    u32(uint32_t(count));
}

void TokenWriter::col_metadata(const std::vector<Column>& cols) {
  u8(kTokColMetadata);
  u16(uint16_t(cols.size()));
  for (const auto& c : cols) {
    if (tds72())
      u32(0);
    else
      u16(0);
    u16(c.nullable ? 0x0001 : 0x0000);
    switch (c.kind) {
      case Column::NVarChar:
        u8(kTypeNVarChar);
        // The maximum length is in bytes: 256 bytes are 128 characters, the cut that row()
        // applies.
        u16(256);
        if (has_collations(ver_))
          for (uint8_t b : kCollation) u8(b);
        break;
      case Column::SmallInt:
        // Nullable integers use INTN with a length byte, so a row can send length 0 for NULL;
        // non-null ones use the fixed type, which has no length.
        if (c.nullable) {
          u8(kTypeIntN);
          u8(2);
        } else
          u8(kTypeInt2);
        break;
      case Column::Int:
        if (c.nullable) {
          u8(kTypeIntN);
          u8(4);
        } else
          u8(kTypeInt4);
        break;
    }
    b_varchar(c.name);
  }
}

void TokenWriter::row(const std::vector<Column>& cols, const std::vector<Value>& vals) {
  u8(kTokRow);
  for (size_t i = 0; i < cols.size(); ++i) {
    const auto& c = cols[i];
    // values must hold at least cols.size() entries, in the same order as cols.
    const auto& v = vals[i];
    switch (c.kind) {
      case Column::NVarChar:
        if (v.is_null) {
          u16(0xFFFF);
          break;
        }
        {
          // Unlike b_varchar, this length is in bytes: at most 256 after the cut to 128 units.
          std::string u = ucs2_cut(v.text, 128);
          u16(uint16_t(u.size()));
          raw(u);
        }
        break;
      case Column::SmallInt:
        if (c.nullable) {
          if (v.is_null) {
            u8(0);
            break;
          }
          u8(2);
        }
        u16(uint16_t(v.number));
        break;
      case Column::Int:
        if (c.nullable) {
          if (v.is_null) {
            u8(0);
            break;
          }
          u8(4);
        }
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
  if (tds72())
    u32(0);
  else
    u16(0);  // user type
  u16(0);    // flags
  // TYPE_INFO is INTN with maximum length 4, followed by the value's own length of 4 and its four
  // bytes.
  u8(kTypeIntN);
  u8(4);
  u8(4);
  u32(uint32_t(v));
}

}  // namespace standin
