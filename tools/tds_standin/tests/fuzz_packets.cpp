// libFuzzer target: the packet reader and the request parsers on arbitrary
// bytes. An input is a stream of packets, fed to the packet reader and each
// message it yields to its parser, unless its first byte (never a packet
// type) sends the rest straight to one parser: 0xF1 PRELOGIN, 0xF2 LOGIN7,
// 0xF3 an RPC of TDS 7.2+, 0xF4 an RPC of TDS 7.0 (no ALL_HEADERS, no
// collations). Build with -DZELVAR_FUZZ=ON and clang; seeds are in
// tests/fuzz_corpus/.
#include <cstddef>
#include <cstdint>
#include <string>

#include "login.h"
#include "packet.h"
#include "rpc.h"
#include "sql.h"
#include "text.h"

namespace {

void parse_message(uint8_t type, const std::string& payload, bool tds72) {
  using namespace standin;
  if (type == kPrelogin) parse_prelogin(payload);
  if (type == kLogin7) parse_login7(payload);
  if (type == kRpc)
    if (auto off = skip_all_headers(payload, tds72)) parse_rpc(payload, *off, nullptr, tds72);
  if (type == kSqlBatch)
    if (auto off = skip_all_headers(payload, tds72)) parse_batch(utf16le_to_utf8(payload.substr(*off)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0]) {
    case 0xF1:
      parse_message(standin::kPrelogin, rest, true);
      break;
    case 0xF2:
      parse_message(standin::kLogin7, rest, true);
      break;
    case 0xF3:
      parse_message(standin::kRpc, rest, true);
      break;
    case 0xF4:
      parse_message(standin::kRpc, rest, false);
      break;
    default: {
      standin::PacketAssembler a(4096, 1 << 20);
      a.feed(data, size);
      while (a.has_message()) {
        standin::Message m = a.pop();
        parse_message(m.type, m.payload, true);
      }
      break;
    }
  }
  return 0;
}
