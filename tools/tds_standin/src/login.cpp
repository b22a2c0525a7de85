/*
 * Decodes what a client sends before it is logged in and builds the server's PRELOGIN answer. Both
 * parsers read through a WireReader and return nullopt as soon as any read leaves the payload, so
 * a broken message never yields a half-filled result. The LOGIN7 password is unscrambled before
 * its UTF-16 decode. scramble_password is the exact inverse of that step.
 */
#include "login.h"

#include "tds_types.h"
#include "text.h"
#include "wire_reader.h"

namespace standin {

std::optional<Prelogin> parse_prelogin(const std::string& payload) {
  WireReader r(payload);
  Prelogin out;
  for (;;) {
    uint8_t tok = r.u8();
    if (!r.ok()) return std::nullopt;
    // 0xFF ends the option table. Unknown tokens before it are read and skipped.
    if (tok == 0xFF) break;
    size_t off = r.be16(), len = r.be16();
    std::string data = r.slice(off, len);
    if (!r.ok()) return std::nullopt;
    if (tok == 1 && len >= 1) out.encryption = uint8_t(data[0]);
    // The instance name stops at its first NUL. With no NUL, find gives npos and the whole field
    // is kept.
    if (tok == 2) out.instance = data.substr(0, data.find('\0'));
    if (tok == 4 && len >= 1) {
      out.has_mars = true;
      out.mars = uint8_t(data[0]);
    }
  }
  return out;
}

std::string build_prelogin_reply() {
  // VERSION(6) ENCRYPTION(1) INSTOPT(1) THREADID(0) MARS(1), then the data.
  const uint8_t table_len = 5 * 5 + 1;
  std::string r;
  auto entry = [&](uint8_t tok, uint16_t off, uint16_t len) {
    r += char(tok);
    r += char(off >> 8);
    r += char(off & 0xFF);
    r += char(len >> 8);
    r += char(len & 0xFF);
  };
  // table_len is 26: five 5-byte entries plus the 0xFF. So VERSION sits at 26..31, ENCRYPTION at
  // 32, INSTOPT at 33 and MARS at 34. THREADID has length 0 and shares offset 34.
  entry(0, table_len, 6);
  entry(1, table_len + 6, 1);
  entry(2, table_len + 7, 1);
  entry(3, table_len + 8, 0);
  entry(4, table_len + 8, 1);
  r += char(0xFF);
  const char data[] = {0x10, 0x00, 0x07, char(0xD0), 0x00, 0x00,  // 16.0.2000
                       0x02,                                      // ENCRYPT_NOT_SUP
                       0x00,                                      // instance ok
                       0x00};                                     // no MARS
  r.append(data, sizeof data);
  return r;
}

std::string scramble_password(const std::string& ucs2) {
  std::string out = ucs2;
  for (auto& c : out) {
    uint8_t b = uint8_t(c);
    // Swaps the two nibbles, then XORs with 0xA5. For example, 0x12 becomes 0x21 and then 0x84.
    c = char(uint8_t(((b << 4) | (b >> 4)) ^ 0xA5));
  }
  return out;
}

std::string unscramble_password(const std::string& wire) {
  std::string out = wire;
  for (auto& c : out) {
    // Same steps in reverse order, XOR first and swap second, so 0x84 gives 0x21 and then 0x12.
    uint8_t b = uint8_t(c) ^ 0xA5;
    c = char(uint8_t((b << 4) | (b >> 4)));
  }
  return out;
}

std::optional<Login7> parse_login7(const std::string& payload) {
  WireReader r(payload);
  if (!r.need(86)) return std::nullopt;  // the fixed part of TDS 7.0/7.1
  Login7 l;
  // The version and the packet size follow as little-endian words at offsets 4 and 8.
  r.seek(4);
  l.tds_version = r.le32();
  l.packet_size = r.le32();
  // Each string is an (offset, characters) pair in the fixed part.
  auto str = [&](size_t field, std::string& out, bool password) -> bool {
    r.seek(field);
    size_t off = r.le16(), cch = r.le16();
    // An empty field leaves the string empty. Success then depends only on the reader's state.
    if (cch == 0) return r.ok();
    // The length counts UTF-16 characters, so 5 characters take 10 bytes.
    std::string raw = r.slice(off, cch * 2);
    if (!r.ok()) return false;
    if (password) raw = unscramble_password(raw);
    out = utf16le_to_utf8(raw);
    return true;
  };
  if (!str(36, l.host, false) || !str(40, l.user, false) || !str(44, l.password, true) || !str(48, l.app, false) ||
      !str(52, l.server, false) || !str(60, l.library, false) || !str(64, l.language, false) ||
      !str(68, l.database, false))
    return std::nullopt;
  return l;
}

uint32_t answer_tds_version(uint32_t client) {
  switch (client) {
    case kTds70:
    case kTds71:
    case kTds72:
    case kTds73A:
    case kTds73B:
    case kTds74:
      return client;
    case kTds71Rev0:
      return kTds71;
    default:
      return kTds74;
  }
}

}  // namespace standin
