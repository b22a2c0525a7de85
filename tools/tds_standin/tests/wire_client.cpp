/*
 * A small blocking TDS client over loopback TCP, plus helpers that build request payloads and read
 * reply token streams. A client calls connect first. send_packet splits a payload into 4096-byte
 * packets, and read_reply gathers packet bodies until one header has the end-of-message bit. login
 * sends a fixed PRELOGIN and then a LOGIN7 from login7_payload; batch sends SQL wrapped by
 * batch_payload. Replies are read loosely by walk, which reply_messages and reply_has_token use
 * and which stops at the first token it cannot size, or by parse_reply_strictly, which checks
 * every length for a given TDS version.
 */
#include "wire_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "login.h"
#include "text.h"

// Closing here means a client that goes out of scope ends its connection with an ordinary close.
WireClient::~WireClient() { close(); }

// Connects only to 127.0.0.1. Returns false when connect fails; fd_ still holds the socket, or -1
// if socket failed, and close releases it.
bool WireClient::connect(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd_, (sockaddr*)&a, sizeof a) == 0;
}

// Setting fd_ to -1 makes any later call, including the one in the destructor, do nothing.
void WireClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Lingering with a zero timeout makes close drop unsent data and end the connection abruptly
// instead of with the normal shutdown handshake.
void WireClient::close_with_reset() {
  linger l{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close();
}

// MSG_NOSIGNAL turns a send on a connection the server has dropped into an error return instead of
// SIGPIPE, which would end the test process. A partial send counts as failure.
bool WireClient::send_raw(const std::string& b) {
  return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
}

// A 10000-byte payload goes out as packets of 4096, 4096 and 1832 bytes (4088 + 4088 + 1824
// payload bytes). Only the last packet gets status 1, and only when eom is true. The do-while
// still sends one 8-byte packet for an empty payload, which attentions depend on.
bool WireClient::send_packet(uint8_t type, const std::string& payload, bool eom) {
  // Long payloads go in packets of the default size, as clients send them.
  const size_t chunk = 4096 - 8;
  size_t off = 0;
  do {
    size_t n = std::min(chunk, payload.size() - off);
    bool last = off + n == payload.size();
    size_t len = n + 8;
    std::string h = {char(type), char(last && eom ? 1 : 0), char(len >> 8), char(len & 0xFF), 0, 0, 1, 0};
    if (!send_raw(h + payload.substr(off, n))) return false;
    off += n;
  } while (off < payload.size());
  return true;
}

// recv may return fewer bytes than asked, so the loop repeats until all n have arrived. The
// timeout applies to each wait separately, not to the whole read. A timeout, a poll error, end of
// stream or a recv error all give false.
static bool read_n(int fd, char* p, size_t n, int timeout_ms) {
  while (n > 0) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, timeout_ms) <= 0) return false;
    ssize_t r = recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// Packet types are not checked, and ids are ignored. If a read fails partway, payload keeps the
// bodies read before the failure.
bool WireClient::read_reply(std::string& payload, int timeout_ms) {
  payload.clear();
  for (;;) {
    char h[8];
    if (!read_n(fd_, h, 8, timeout_ms)) return false;
    size_t len = (size_t(uint8_t(h[2])) << 8) | uint8_t(h[3]);
    // Lengths are big-endian and include the header, so anything below 8 cannot be a packet.
    if (len < 8) return false;
    std::string body(len - 8, '\0');
    if (!read_n(fd_, body.data(), body.size(), timeout_ms)) return false;
    payload += body;
    if (h[1] & 1) return true;
  }
}

// Incoming data is read and discarded. Only recv returning 0 or an error counts as closed. Each
// wait restarts the timeout, so a server that keeps sending keeps the loop going.
bool WireClient::closed_by_server(int timeout_ms) {
  char buf[4096];
  for (;;) {
    pollfd pf{fd_, POLLIN, 0};
    if (poll(&pf, 1, timeout_ms) <= 0) return false;
    ssize_t r = recv(fd_, buf, sizeof buf, 0);
    if (r <= 0) return true;
  }
}

std::string ucs2(const std::string& utf8) { return standin::utf8_to_utf16le(utf8); }

// Each field writes its offset, measured from the start of the payload, and its length in
// characters into a 4-byte slot of the fixed part, then appends its UTF-16LE text. Because offsets
// build up, the order of the field calls sets the layout. With the default version the fixed part
// is 94 bytes; "testhost" takes 16 bytes at offset 94, so the user name starts at 110.
std::string login7_payload(const std::string& user, const std::string& password, const std::string& database,
                           uint32_t tds_version) {
  // TDS 7.0 and 7.1 have an 86-byte fixed part, later versions 94.
  const size_t fixed_size = tds_version >= 0x72000000 ? 94 : 86;
  std::string fixed(fixed_size, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) fixed[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  auto put16 = [&](size_t at, uint16_t v) {
    fixed[at] = char(v & 0xFF);
    fixed[at + 1] = char(v >> 8);
  };
  // Bytes 4 to 7 hold the TDS version and bytes 8 to 11 the packet size, both little-endian.
  put32(4, tds_version);
  put32(8, 4096);
  std::string data;
  // The password is scrambled before its length is taken, and the length is counted in characters,
  // which is half the byte count.
  auto field = [&](size_t at, const std::string& text, bool pwd) {
    std::string u = ucs2(text);
    if (pwd) u = standin::scramble_password(u);
    put16(at, uint16_t(fixed_size + data.size()));
    put16(at + 2, uint16_t(u.size() / 2));
    data += u;
  };
  field(36, "testhost", false);
  field(40, user, false);
  field(44, password, true);
  field(48, "wire-test", false);
  field(52, "127.0.0.1", false);
  field(60, "wire", false);
  field(64, "", false);
  field(68, database, false);
  std::string all = fixed + data;
  // The total length is known only after the variable data has been appended. It ends up
  // little-endian in bytes 0 to 3.
  put32(0, uint32_t(all.size()));
  for (int i = 0; i < 4; ++i) all[i] = fixed[i];
  uint32_t n = uint32_t(all.size());
  for (int i = 0; i < 4; ++i) all[i] = char((n >> (8 * i)) & 0xFF);
  return all;
}

// The 22-byte prefix starts with its own total length, 22, and then 18, the length of the single
// header it holds, both little-endian. The UTF-16LE SQL follows. The TDS 7.0 test sends SQL
// without this prefix.
std::string batch_payload(const std::string& sql) {
  std::string h = {22, 0, 0, 0, 18, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  return h + ucs2(sql);
}

// PRELOGIN goes out as packet type 18 and LOGIN7 as type 16, each followed by one whole reply. The
// PRELOGIN reply is read but not examined.
bool WireClient::login(const std::string& user, const std::string& password, const std::string& database,
                       uint32_t tds_version, std::string* login_reply) {
  // FreeTDS's PRELOGIN for TDS 7.4.
  std::string pre = {0,  0, 26, 0, 6, 1,  0, 32, 0,          1, 2, 0, 33, 0, 12, 3, 0,
                     45, 0, 4,  4, 0, 49, 0, 1,  char(0xFF), 9, 0, 0, 0,  0, 0,  0};
  pre += std::string("MSSQLServer") + '\0';
  pre += std::string("\x01\x00\x00\x00", 4);
  pre += '\0';
  std::string reply;
  // Reading the PRELOGIN reply before sending LOGIN7 keeps requests and replies in step on the
  // connection.
  if (!send_packet(18, pre) || !read_reply(reply)) return false;
  if (!send_packet(16, login7_payload(user, password, database, tds_version)) || !read_reply(reply)) return false;
  // login_reply gets the LOGIN7 reply whether or not it holds a LOGINACK.
  if (login_reply) *login_reply = reply;
  // A login counts as successful only if the LOGIN7 reply contains token 0xAD, the LOGINACK that
  // parse_reply_strictly checks.
  return reply_has_token(reply, 0xAD);
}

// True means a complete reply arrived, not that the SQL succeeded; callers look at its tokens.
bool WireClient::batch(const std::string& sql, std::string& reply) {
  return send_packet(1, batch_payload(sql)) && read_reply(reply);
}

namespace {
// Walks the token stream; calls f(token, body) for INFO/ERROR.
template <class F>
void walk(const std::string& r, F f) {
  // Tokens are sized with TDS 7.2+ layouts, so replies to older logins need parse_reply_strictly.
  const auto* p = reinterpret_cast<const uint8_t*>(r.data());
  size_t n = r.size(), i = 0;
  while (i < n) {
    uint8_t t = p[i++];
    size_t len = 0;
    // DONE-type tokens have 12-byte bodies and RETURNSTATUS has 4. The length-prefixed tokens get
    // their two-byte little-endian length plus the 2 length bytes, so each body passed to f starts
    // with its own length field.
    switch (t) {
      case 0xFD:
      case 0xFE:
      case 0xFF:
        len = 12;
        break;
      case 0x79:
        len = 4;
        break;
      case 0xAA:
      case 0xAB:
      case 0xAD:
      case 0xE3:
      case 0xAC:
      case 0xAE:
        if (i + 2 > n) return;
        len = size_t(p[i] | (p[i + 1] << 8)) + 2;
        break;
      default:
        // Any other token, such as COLMETADATA, is still reported (with an empty body) and then
        // ends the walk, because its size is not known here.
        f(t, std::string());
        return;  // row data: not needed by these tests
    }
    // A token cut short by the end of the reply ends the walk without calling f.
    if (i + len > n) return;
    f(t, r.substr(i, len));
    i += len;
  }
}
}  // namespace

// Each INFO or ERROR body holds its length (2 bytes), number (4), state (1) and class (1), so the
// character count is at bytes 8 and 9 and the text starts at 10. A count larger than the body is
// clamped to the body. Each message is followed by a newline.
std::string reply_messages(const std::string& reply) {
  std::string out;
  walk(reply, [&](uint8_t t, const std::string& body) {
    if ((t != 0xAA && t != 0xAB) || body.size() < 10) return;
    const auto* b = reinterpret_cast<const uint8_t*>(body.data());
    size_t cch = b[8] | (b[9] << 8);
    out += standin::utf16le_to_utf8(b + 10, std::min(cch * 2, body.size() - 10)) + "\n";
  });
  return out;
}

// walk also reports the first unsizable token itself, so 0x81 is found. Nothing after such a token
// is seen.
bool reply_has_token(const std::string& reply, uint8_t token) {
  bool found = false;
  walk(reply, [&](uint8_t t, const std::string&) { found |= t == token; });
  return found;
}

// From TDS 7.1 a collation ENVCHANGE and collation bytes in NVARCHAR columns are allowed. From
// 7.2, DONE bodies are 12 bytes and user types and message line numbers are 4 bytes, otherwise 8,
// 2 and 2. Each case moves i past exactly its own token, and the loop stops when i reaches the
// end.
bool parse_reply_strictly(const std::string& r, uint32_t ver, std::vector<ReplyToken>& out, std::string* why) {
  const bool v71 = ver >= 0x71000000, v72 = ver >= 0x72000000;
  const auto* p = reinterpret_cast<const uint8_t*>(r.data());
  const size_t n = r.size();
  size_t i = 0;
  // fail records i at the moment of failure. For an unknown token, i is first stepped back so the
  // offset points at the token byte.
  auto fail = [&](const std::string& w) {
    if (why) *why = w + " at byte " + std::to_string(i);
    return false;
  };
  auto need = [&](size_t k) { return i + k <= n; };
  auto u16 = [&](size_t at) { return size_t(p[at] | (p[at + 1] << 8)); };
  auto ucs = [&](size_t at, size_t chars) { return standin::utf16le_to_utf8(p + at, chars * 2); };
  struct Col {
    uint8_t type;
    size_t len;
  };
  std::vector<Col> cols;
  while (i < n) {
    ReplyToken t;
    t.type = p[i++];
    switch (t.type) {
      case 0xFD:
      case 0xFE:
      case 0xFF: {
        // status is the first two bytes of the body; the rest of it is skipped.
        size_t len = v72 ? 12 : 8;
        if (!need(len)) return fail("short DONE");
        t.status = uint16_t(u16(i));
        i += len;
        break;
      }
      case 0x79:
        if (!need(4)) return fail("short RETURNSTATUS");
        i += 4;
        break;
      case 0xAA:
      case 0xAB: {
        if (!need(2)) return fail("short message length");
        // len covers everything after the two length bytes, so b..b+len is the whole token body.
        size_t len = u16(i), b = i + 2;
        if (b + len > n) return fail("message length beyond the reply");
        // Skips number, state and class to reach the text length. For TDS 7.4, the text "abc" with
        // empty server and procedure names needs len 4+1+1+2+6+1+1+4 = 20.
        size_t k = b + 4 + 1 + 1;
        if (k + 2 > b + len) return fail("message too short for its text length");
        size_t cch = u16(k);
        k += 2;
        if (k + cch * 2 > b + len) return fail("message text beyond its length");
        t.text = ucs(k, cch);
        k += cch * 2;
        for (int s = 0; s < 2; ++s) {  // server name, procedure name
          if (k + 1 > b + len) return fail("message names beyond its length");
          k += 1 + size_t(p[k]) * 2;
        }
        // The line number is 4 bytes from TDS 7.2, and 2 bytes before.
        k += v72 ? 4 : 2;
        // The fields must end exactly at the declared length: padding or a shortfall both fail.
        if (k != b + len) return fail("message length " + std::to_string(len) + " does not match its fields");
        i = b + len;
        break;
      }
      case 0xE3: {
        if (!need(3)) return fail("short ENVCHANGE");
        size_t len = u16(i), b = i + 2;
        if (b + len > n) return fail("ENVCHANGE length beyond the reply");
        t.env_type = p[b];
        size_t k = b + 1;
        // Type 7 carries new and old values with byte-counted lengths. Other types carry
        // character-counted UTF-16 strings, and only the new value is kept in text.
        if (t.env_type == 7) {
          if (!v71) return fail("collation ENVCHANGE before TDS 7.1");
          k += 1 + p[k];
          k += 1 + p[k];
        } else {
          t.text = ucs(k + 1, p[k]);
          k += 1 + size_t(p[k]) * 2;
          k += 1 + size_t(p[k]) * 2;
        }
        if (k != b + len) return fail("ENVCHANGE length does not match its values");
        i = b + len;
        break;
      }
      case 0xAD: {
        if (!need(2)) return fail("short LOGINACK");
        size_t len = u16(i), b = i + 2;
        if (b + len > n || len < 10) return fail("LOGINACK length");
        // The 10 fixed bytes are interface (1), version (4), name length (1) and program version
        // (4), so a 7-character name needs len 24.
        if (10 + size_t(p[b + 5]) * 2 != len) return fail("LOGINACK length does not match its name");
        // The version is read big-endian and must equal the one sent in the login.
        uint32_t got = (uint32_t(p[b + 1]) << 24) | (p[b + 2] << 16) | (p[b + 3] << 8) | p[b + 4];
        if (got != ver) return fail("LOGINACK version differs from the login's");
        i = b + len;
        break;
      }
      // There is no overall length here. The parser skips the 2-byte ordinal, the parameter name,
      // the status byte, the user type and 2 flag bytes. It then requires type 0x26 with size 4,
      // and skips the value by its own length byte.
      case 0xAC: {  // RETURNVALUE of an INTN(4) handle
        if (!need(3)) return fail("short RETURNVALUE");
        i += 2;
        i += 1 + size_t(p[i]) * 2;
        i += 1 + (v72 ? 4 : 2) + 2;
        if (!need(3) || p[i] != 0x26 || p[i + 1] != 4) return fail("RETURNVALUE type");
        i += 2;
        i += 1 + p[i];
        if (i > n) return fail("RETURNVALUE value beyond the reply");
        break;
      }
      // The layout in cols applies to the ROW tokens that follow, and each new COLMETADATA
      // replaces it. Any type code other than the four handled here fails.
      case 0x81: {
        if (!need(2)) return fail("short COLMETADATA");
        size_t count = u16(i);
        i += 2;
        cols.clear();
        for (size_t c = 0; c < count; ++c) {
          i += (v72 ? 4 : 2) + 2;  // user type, flags
          if (!need(1)) return fail("COLMETADATA type");
          uint8_t type = p[i++];
          Col col{type, 0};
          // From TDS 7.1, a 0xE7 column has 5 collation bytes after its two-byte maximum length.
          if (type == 0xE7) {
            if (!need(2)) return fail("COLMETADATA length");
            col.len = u16(i);
            i += 2 + (v71 ? 5 : 0);
          } else if (type == 0x26) {
            col.len = p[i++];
          } else if (type == 0x34) {
            col.len = 2;
          } else if (type == 0x38) {
            col.len = 4;
          } else {
            return fail("unexpected column type");
          }
          if (!need(1)) return fail("COLMETADATA name");
          i += 1 + size_t(p[i]) * 2;
          if (i > n) return fail("COLMETADATA beyond the reply");
          cols.push_back(col);
        }
        break;
      }
      // A ROW reads one value per column of the last COLMETADATA. A ROW with no COLMETADATA before
      // it has no values.
      case 0xD1: {
        for (const auto& c : cols) {
          if (c.type == 0xE7) {
            if (!need(2)) return fail("ROW length");
            size_t len = u16(i);
            i += 2;
            // A length of 0xFFFF marks NULL and has no value bytes.
            if (len == 0xFFFF) {
              t.values.push_back("NULL");
              continue;
            }
            if (!need(len)) return fail("ROW value beyond the reply");
            t.values.push_back(standin::utf16le_to_utf8(p + i, len));
            i += len;
          } else {
            size_t len = c.len;
            if (c.type == 0x26) {
              if (!need(1)) return fail("ROW length");
              len = p[i++];
            }
            if (!need(len)) return fail("ROW value beyond the reply");
            int64_t v = 0;
            // Integer bytes are assembled little-endian into an int64 and printed in decimal.
            for (size_t b = 0; b < len; ++b) v |= int64_t(p[i + b]) << (8 * b);
            t.values.push_back(std::to_string(v));
            i += len;
          }
        }
        break;
      }
      // Unlike walk, any token not handled above makes the whole reply fail.
      default:
        --i;
        return fail("unknown token " + std::to_string(t.type));
    }
    out.push_back(std::move(t));
  }
  return true;
}
