// Any stored value decodes without harm; any password survives a round trip.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/scrambler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  // Unscrambling arbitrary bytes must never produce a zero byte in the plain text.
  const std::string plain = Unscramble(input, ScramblerKey);
  if (plain.find('\0') != std::string::npos) std::abort();

  std::string password;
  // Zero bytes are dropped, so the password holds no zero. Scrambling must then give exactly three
  // stored bytes per password byte and unscramble back to the same password.
  for (char c : input)
    if (c != '\0') password += c;
  const std::string stored = Scramble(password, ScramblerKey);
  if (stored.size() != 3 * password.size()) std::abort();
  if (Unscramble(stored, ScramblerKey) != password) std::abort();
  return 0;
}
