#include "login.h"

#include "text.h"

namespace standin {

std::optional<Prelogin> parse_prelogin(const std::string& payload) {
  const auto* p = reinterpret_cast<const uint8_t*>(payload.data());
  size_t n = payload.size();
  Prelogin out;
  size_t i = 0;
  for (;;) {
    if (i >= n) return std::nullopt;
    uint8_t tok = p[i];
    if (tok == 0xFF) break;
    if (i + 5 > n) return std::nullopt;
    size_t off = (size_t(p[i + 1]) << 8) | p[i + 2];
    size_t len = (size_t(p[i + 3]) << 8) | p[i + 4];
    if (off + len > n) return std::nullopt;
    if (tok == 1 && len >= 1) out.encryption = p[off];
    if (tok == 2) {
      std::string s(reinterpret_cast<const char*>(p + off), len);
      out.instance = s.substr(0, s.find('\0'));
    }
    if (tok == 4 && len >= 1) { out.has_mars = true; out.mars = p[off]; }
    i += 5;
  }
  return out;
}

std::string build_prelogin_reply() {
  // VERSION(6) ENCRYPTION(1) INSTOPT(1) THREADID(0) MARS(1), then the data.
  const uint8_t table_len = 5 * 5 + 1;
  std::string r;
  auto entry = [&](uint8_t tok, uint16_t off, uint16_t len) {
    r += char(tok);
    r += char(off >> 8); r += char(off & 0xFF);
    r += char(len >> 8); r += char(len & 0xFF);
  };
  entry(0, table_len, 6);
  entry(1, table_len + 6, 1);
  entry(2, table_len + 7, 1);
  entry(3, table_len + 8, 0);
  entry(4, table_len + 8, 1);
  r += char(0xFF);
  const char data[] = {0x10, 0x00, 0x07, char(0xD0), 0x00, 0x00,  // 16.0.2000
                       0x02,                                   // ENCRYPT_NOT_SUP
                       0x00,                                   // instance ok
                       0x00};                                  // no MARS
  r.append(data, sizeof data);
  return r;
}

std::string scramble_password(const std::string& ucs2) {
  std::string out = ucs2;
  for (auto& c : out) {
    uint8_t b = uint8_t(c);
    c = char(uint8_t(((b << 4) | (b >> 4)) ^ 0xA5));
  }
  return out;
}

std::string unscramble_password(const std::string& wire) {
  std::string out = wire;
  for (auto& c : out) {
    uint8_t b = uint8_t(c) ^ 0xA5;
    c = char(uint8_t((b << 4) | (b >> 4)));
  }
  return out;
}

static uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
static uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

std::optional<Login7> parse_login7(const std::string& payload) {
  const auto* p = reinterpret_cast<const uint8_t*>(payload.data());
  size_t n = payload.size();
  if (n < 86) return std::nullopt;
  Login7 l;
  l.tds_version = le32(p + 4);
  l.packet_size = le32(p + 8);
  auto str = [&](size_t field, std::string& out, bool password) -> bool {
    size_t off = le16(p + field), cch = le16(p + field + 2);
    if (cch == 0) return true;
    if (off + cch * 2 > n) return false;
    std::string raw(reinterpret_cast<const char*>(p + off), cch * 2);
    if (password) raw = unscramble_password(raw);
    out = utf16le_to_utf8(raw);
    return true;
  };
  if (!str(36, l.host, false) || !str(40, l.user, false) || !str(44, l.password, true) ||
      !str(48, l.app, false) || !str(52, l.server, false) || !str(60, l.library, false) ||
      !str(64, l.language, false) || !str(68, l.database, false))
    return std::nullopt;
  return l;
}

uint32_t answer_tds_version(uint32_t client) {
  switch (client) {
    case 0x70000000: case 0x71000001: case 0x72090002: case 0x730A0003: case 0x730B0003:
    case 0x74000004:
      return client;
    case 0x07010000:
      return 0x71000001;
    default:
      return 0x74000004;
  }
}

}  // namespace standin
