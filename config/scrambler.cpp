#include "config/scrambler.h"

#include <array>
#include <cstdint>

const char ScramblerKey[] = "RQMV";

namespace {

// The tables are kept in slots counted from 0 (slot = position - 1). The
// positions of the stored format run from 1 to 256 and every reduction is
// followed by +1, which is where this differs from RC4: the mixing starts with
// j = -1 and the keystream index advances by two.
class KeyStream {
 public:
  explicit KeyStream(const unsigned char (&state)[256]) {
    for (int s = 0; s < 256; ++s) state_[s] = state[s];
  }

  explicit KeyStream(const std::string& key) {
    for (int s = 0; s < 256; ++s) state_[s] = static_cast<std::uint8_t>(s);
    int j = -1;
    for (int s = 0; s < 256; ++s) {
      const int k = key.empty() ? 0 : static_cast<std::uint8_t>(key[s % key.size()]);
      j = (j + 1 + state_[s] + k) % 256;
      std::swap(state_[s], state_[j]);
    }
  }

  std::uint8_t Next() {
    i_ = (i_ + 2) % 256;
    j_ = (j_ + 1 + state_[i_]) % 256;
    std::swap(state_[i_], state_[j_]);
    return state_[(state_[i_] + state_[j_]) % 256];
  }

 private:
  std::array<std::uint8_t, 256> state_{};
  int i_ = -1;
  int j_ = -1;
};

int HexDigit(unsigned char c) {
  static const char digits[] = "0123456789ABCDEF";
  for (int d = 0; d < 16; ++d)
    if (digits[d] == c) return d;
  return -2;
}

}  // namespace

std::string KeystreamFromState(const unsigned char (&state)[256], std::size_t n) {
  KeyStream stream(state);
  std::string out;
  for (std::size_t k = 0; k < n; ++k) out += static_cast<char>(stream.Next());
  return out;
}

std::string Scramble(const std::string& plain, const std::string& key) {
  static const char digits[] = "0123456789ABCDEF";
  KeyStream stream(key);
  std::string out;
  out.reserve(plain.size() * 3);
  for (char c : plain) {
    const std::uint8_t b = static_cast<std::uint8_t>(c) ^ stream.Next();
    out += digits[b >> 4];
    out += digits[b & 15];
    out += ',';
  }
  return out;
}

std::string Unscramble(const std::string& scrambled, const std::string& key) {
  std::string text;
  for (char c : scrambled)
    if (c != ',') text += c;

  // Upper-case ASCII letters; a byte of 0x80 or above keeps itself and the byte
  // after it as they are.
  for (std::size_t p = 0; p < text.size(); ++p) {
    const unsigned char b = static_cast<unsigned char>(text[p]);
    if (b >= 0x80) {
      ++p;
    } else if (b >= 'a' && b <= 'z') {
      text[p] = static_cast<char>(b - 'a' + 'A');
    }
  }

  KeyStream stream(key);
  std::string out;
  for (std::size_t p = 0; p < text.size(); p += 2) {
    int v = 0;
    for (std::size_t q = p; q < p + 2 && q < text.size(); ++q)
      v = 16 * v + HexDigit(static_cast<unsigned char>(text[q]));
    const std::uint8_t b = static_cast<std::uint8_t>(static_cast<unsigned>(v) & 0xFF) ^ stream.Next();
    if (b == 0) break;
    out += static_cast<char>(b);
  }
  return out;
}
