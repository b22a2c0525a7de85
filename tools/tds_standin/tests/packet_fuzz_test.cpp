// Property tests: random and mutated input to the packet reader and the
// request parsers never crashes them and never yields a message that was
// not framed correctly.
#include <gtest/gtest.h>

#include <random>

#include "login.h"
#include "packet.h"
#include "rpc.h"
#include "sql.h"
#include "wire_client.h"

using namespace standin;

// The fixed seed makes every run the same. Input goes in random chunks of 1 to 40 bytes, so packet
// headers are split across feed calls, and once feed returns false every later feed must return
// false too.
TEST(PacketProperty, RandomBytesNeverCrashAndFailureSticks) {
  std::mt19937 rng(20240601);
  for (int round = 0; round < 2000; ++round) {
    PacketAssembler a(4096, 1 << 16);
    std::string bytes(rng() % 300, '\0');
    for (auto& c : bytes) c = char(rng());
    // Odd rounds start with a type byte from 1 to 18, so some inputs begin the way a real packet
    // does.
    if (round % 2) bytes[0] = char(1 + rng() % 18);  // plausible types now and then
    size_t i = 0;
    bool ok = true;
    while (i < bytes.size()) {
      size_t n = 1 + rng() % 40;
      // Keeps the last chunk from running past the end of the buffer.
      n = std::min(n, bytes.size() - i);
      bool r = a.feed(reinterpret_cast<const uint8_t*>(bytes.data()) + i, n);
      if (!ok) EXPECT_FALSE(r) << "a broken stream stays broken";
      ok = ok && r;
      i += n;
    }
    while (a.has_message()) {
      Message m = a.pop();
      // Any message that does come out must have a client packet type and a payload within 65536
      // bytes, the second limit given to the assembler.
      EXPECT_TRUE(known_client_packet_type(m.type));
      EXPECT_LE(m.payload.size(), size_t(1 << 16));
    }
  }
}

TEST(PacketProperty, MutatedRequestsParseOrFailCleanly) {
  std::mt19937 rng(7);
  std::string rpc;
  {
    // sp_prepexec as FreeTDS sends it.
    std::string stmt = ucs2("backup database ZAVAZ to disk='D:\\x'");
    // The first 22 bytes of an empty batch payload go in front of the RPC body; skip_all_headers
    // steps past them below.
    std::string p = batch_payload("").substr(0, 22);
    p += std::string("\xFF\xFF\x0D\x00\x00\x00", 6);
    p += std::string("\x00\x01\x26\x04\x00", 5);
    p += std::string("\x00\x00\x63\x00\x00\x00\x00", 7) + std::string("\x09\x04\xD0\x00\x34", 5) +
         std::string("\xFF\xFF\xFF\xFF", 4);
    uint32_t n = uint32_t(stmt.size());
    // The statement length as four little-endian bytes; it is written twice below.
    std::string len = {char(n & 0xFF), char(n >> 8), 0, 0};
    p += std::string("\x00\x00\x63", 3) + len + std::string("\x09\x04\xD0\x00\x34", 5) + len + stmt;
    rpc = p;
  }
  auto off = skip_all_headers(rpc, true);
  ASSERT_TRUE(off);
  // The unmutated request must parse to three parameters with the statement text third, so every
  // mutation starts from a valid request.
  auto call = parse_rpc(rpc, *off, nullptr);
  ASSERT_TRUE(call);
  ASSERT_EQ(3u, call->params.size());
  EXPECT_EQ("backup database ZAVAZ to disk='D:\\x'", call->params[2].text);

  std::string login = login7_payload("sa", "pw", "master");
  for (int round = 0; round < 3000; ++round) {
    std::string r = rpc, l = login;
    // Changes one to four random bytes in each request, then cuts the RPC to a random length,
    // possibly zero. Each parser may reject what it gets but must return.
    for (int k = 0; k < 1 + int(rng() % 4); ++k) {
      r[rng() % r.size()] = char(rng());
      l[rng() % l.size()] = char(rng());
    }
    r.resize(rng() % (r.size() + 1));
    std::string why;
    // why receives the failure reason, which is not checked.
    if (auto o = skip_all_headers(r, true)) parse_rpc(r, *o, &why);
    parse_login7(l.substr(0, rng() % (l.size() + 1)));
    // The mutated RPC bytes also go to the prelogin parser, and their second half goes to the
    // batch parser.
    parse_prelogin(r);
    parse_batch(std::string(r.begin() + long(r.size() / 2), r.end()));
  }
}
