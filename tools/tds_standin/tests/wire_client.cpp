#include "wire_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "login.h"
#include "text.h"

WireClient::~WireClient() { close(); }

bool WireClient::connect(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd_, (sockaddr*)&a, sizeof a) == 0;
}

void WireClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void WireClient::close_with_reset() {
  linger l{1, 0};
  setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close();
}

bool WireClient::send_raw(const std::string& b) {
  return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == ssize_t(b.size());
}

bool WireClient::send_packet(uint8_t type, const std::string& payload, bool eom) {
  size_t len = payload.size() + 8;
  std::string h = {char(type), char(eom ? 1 : 0), char(len >> 8), char(len & 0xFF), 0, 0, 1, 0};
  return send_raw(h + payload);
}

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

bool WireClient::read_reply(std::string& payload, int timeout_ms) {
  payload.clear();
  for (;;) {
    char h[8];
    if (!read_n(fd_, h, 8, timeout_ms)) return false;
    size_t len = (size_t(uint8_t(h[2])) << 8) | uint8_t(h[3]);
    if (len < 8) return false;
    std::string body(len - 8, '\0');
    if (!read_n(fd_, body.data(), body.size(), timeout_ms)) return false;
    payload += body;
    if (h[1] & 1) return true;
  }
}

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

std::string login7_payload(const std::string& user, const std::string& password, const std::string& database) {
  std::string fixed(94, '\0');
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) fixed[at + i] = char((v >> (8 * i)) & 0xFF); };
  auto put16 = [&](size_t at, uint16_t v) { fixed[at] = char(v & 0xFF); fixed[at + 1] = char(v >> 8); };
  put32(4, 0x74000004);
  put32(8, 4096);
  std::string data;
  auto field = [&](size_t at, const std::string& text, bool pwd) {
    std::string u = ucs2(text);
    if (pwd) u = standin::scramble_password(u);
    put16(at, uint16_t(94 + data.size()));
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
  put32(0, uint32_t(all.size()));
  for (int i = 0; i < 4; ++i) all[i] = fixed[i];
  uint32_t n = uint32_t(all.size());
  for (int i = 0; i < 4; ++i) all[i] = char((n >> (8 * i)) & 0xFF);
  return all;
}

std::string batch_payload(const std::string& sql) {
  std::string h = {22, 0, 0, 0, 18, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  return h + ucs2(sql);
}

bool WireClient::login(const std::string& user, const std::string& password, const std::string& database) {
  // FreeTDS's PRELOGIN for TDS 7.4.
  std::string pre = {0, 0, 26, 0, 6, 1, 0, 32, 0, 1, 2, 0, 33, 0, 12, 3, 0, 45, 0, 4, 4, 0, 49, 0, 1, char(0xFF),
                     9, 0, 0, 0, 0, 0, 0};
  pre += std::string("MSSQLServer") + '\0';
  pre += std::string("\x01\x00\x00\x00", 4);
  pre += '\0';
  std::string reply;
  if (!send_packet(18, pre) || !read_reply(reply)) return false;
  if (!send_packet(16, login7_payload(user, password, database)) || !read_reply(reply)) return false;
  return reply_has_token(reply, 0xAD);
}

bool WireClient::batch(const std::string& sql, std::string& reply) {
  return send_packet(1, batch_payload(sql)) && read_reply(reply);
}

namespace {
// Walks the token stream; calls f(token, body) for INFO/ERROR.
template <class F>
void walk(const std::string& r, F f) {
  const auto* p = reinterpret_cast<const uint8_t*>(r.data());
  size_t n = r.size(), i = 0;
  while (i < n) {
    uint8_t t = p[i++];
    size_t len = 0;
    switch (t) {
      case 0xFD: case 0xFE: case 0xFF: len = 12; break;
      case 0x79: len = 4; break;
      case 0xAA: case 0xAB: case 0xAD: case 0xE3: case 0xAC: case 0xAE:
        if (i + 2 > n) return;
        len = size_t(p[i] | (p[i + 1] << 8)) + 2;
        break;
      default:
        f(t, std::string());
        return;  // row data: not needed by these tests
    }
    if (i + len > n) return;
    f(t, r.substr(i, len));
    i += len;
  }
}
}  // namespace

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

bool reply_has_token(const std::string& reply, uint8_t token) {
  bool found = false;
  walk(reply, [&](uint8_t t, const std::string&) { found |= t == token; });
  return found;
}
