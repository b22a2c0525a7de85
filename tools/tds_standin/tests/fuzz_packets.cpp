// libFuzzer target: the packet reader and the request parsers on arbitrary
// bytes. Build with -DZELVAR_FUZZ=ON and clang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "login.h"
#include "packet.h"
#include "rpc.h"
#include "sql.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  standin::PacketAssembler a(4096, 1 << 20);
  a.feed(data, size);
  while (a.has_message()) {
    standin::Message m = a.pop();
    if (m.type == standin::kPrelogin) standin::parse_prelogin(m.payload);
    if (m.type == standin::kLogin7) standin::parse_login7(m.payload);
    if (m.type == standin::kRpc)
      if (auto off = standin::skip_all_headers(m.payload, true)) standin::parse_rpc(m.payload, *off, nullptr);
    if (m.type == standin::kSqlBatch)
      if (auto off = standin::skip_all_headers(m.payload, true))
        standin::parse_batch(standin::utf16le_to_utf8(m.payload.substr(*off)));
  }
  return 0;
}
