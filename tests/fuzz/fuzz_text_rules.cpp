// The space stripping, the number reading and the interval rule on any text.
// For ASCII text the number must be what a plain reader makes of the leading
// decimal number (strtod on the part the grammar allows).
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "connection/text_rules.h"

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Blanks, a sign, digits with at most one point (at least one digit), and an
// exponent only when it has digits.
double ReferenceNumber(const std::string& text) {
  std::size_t p = 0;
  while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r'))) ++p;
  const std::size_t start = p;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) ++p;
  bool point = false;
  int digits = 0;
  for (; p < text.size() && (Digit(text[p]) || (text[p] == '.' && !point)); ++p) {
    if (text[p] == '.')
      point = true;
    else
      ++digits;
  }
  if (digits == 0) return 0.0;
  if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
    std::size_t q = p + 1;
    if (q < text.size() && (text[q] == '+' || text[q] == '-')) ++q;
    if (q < text.size() && Digit(text[q])) {
      while (q < text.size() && Digit(text[q])) ++q;
      p = q;
    }
  }
  const std::string number = text.substr(start, p - start);
  return std::strtod(number.c_str(), nullptr);
}

}  // namespace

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

  const double value = TextToNumber(input);
  const int period = BackupPeriodMs(input);
  if (period < 0) std::abort();

  bool ascii = true;
  for (unsigned char b : input) ascii = ascii && b < 0x80;
  if (ascii) {
    const double expected = ReferenceNumber(input);
    // Below the normal range strtod keeps a subnormal that the reader may
    // round to zero; both are right.
    const bool subnormal = expected != 0.0 && std::fabs(expected) < DBL_MIN;
    if (!(value == expected || (subnormal && (value == 0.0 || std::fabs(value) < DBL_MIN)))) std::abort();
    const double product = expected * 3600000.0;
    const int expectedPeriod = product >= 0.0 && product < 2147483648.0 ? static_cast<int>(product) : 0;
    if (period != expectedPeriod) std::abort();
  }
  return 0;
}
