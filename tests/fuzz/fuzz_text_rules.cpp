// The space stripping, the number reading and the interval rule on any text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "connection/text_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string stripped = StripAllSpaces(input);
  if (stripped.size() > input.size()) std::abort();
  if (StripAllSpaces(stripped) != stripped) std::abort();
  // No lone blank survives outside a double-byte character.
  for (size_t i = 0; i < stripped.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(stripped[i]);
    if (b >= 0x80) {
      ++i;
      continue;
    }
    if (b == 0x20) std::abort();
  }
  (void)TextToNumber(input);
  const int period = BackupPeriodMs(input);
  if (period < 0) std::abort();
  return 0;
}
