/*
 * Cleans connection-setting text and reads the backup interval. StripAllSpaces and HalfWidth walk
 * the bytes, taking two at a time where IsLeadByte says a pair starts. TextToNumber runs HalfWidth
 * first, then reads the leading decimal number with from_chars. BackupPeriodMs turns that number
 * of hours into a timer period.
 */
#include "connection/text_rules.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "connection/ansi_text.h"

std::string StripAllSpaces(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t p = 0; p < text.size(); ++p) {
    const unsigned char b = static_cast<unsigned char>(text[p]);
    if (IsLeadByte(b)) {
      // Stopping here drops the unpaired lead byte instead of copying it.
      if (p + 1 >= text.size()) break;  // a lead byte without its partner
      const unsigned char t = static_cast<unsigned char>(text[p + 1]);
      if (!(b == 0xA1 && t == 0xA1)) {
        out += text[p];
        out += text[p + 1];
      }
      // Skips the trail byte so it is never tested as a lead byte of its own.
      ++p;
    } else if (b != ' ') {
      out += text[p];
    }
  }
  return out;
}

namespace {

std::string HalfWidth(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t p = 0; p < text.size(); ++p) {
    const unsigned char b = static_cast<unsigned char>(text[p]);
    // Unlike StripAllSpaces, a lead byte alone at the end is kept as it is.
    if (!IsLeadByte(b) || p + 1 >= text.size()) {
      out += text[p];
      continue;
    }
    const unsigned char t = static_cast<unsigned char>(text[p + 1]);
    ++p;
    if (b == 0xA3 && t >= 0xA1 && t <= 0xFE) {
      out += static_cast<char>(t - 0x80);
    } else if (b == 0xA1 && t == 0xA1) {
      out += ' ';
    } else if (b == 0xA1 && t == 0xAB) {
      out += '~';
    } else if (b == 0xA1 && (t == 0xEE || t == 0xEF)) {
      out += '*';
    } else {
      out += static_cast<char>(b);
      out += static_cast<char>(t);
    }
  }
  return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The C library's white space in the "C" locale.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

double TextToNumber(const std::string& original) {
  const std::string text = HalfWidth(original);
  std::size_t p = 0;
  while (p < text.size() && IsSpace(text[p])) ++p;

  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';

  // Collect the number in the form from_chars reads: no sign, no blanks.
  std::string number;
  std::size_t digits = 0;
  // Rough decimal exponent of the value, only to tell an overflow from an
  // underflow when it does not fit a double.
  long intDigits = 0, fractionZeros = 0;
  bool afterPoint = false, significant = false;
  // Only the first point is taken; a second one ends the number, so "1.2.3" reads as 1.2.
  while (p < text.size() && (IsDigit(text[p]) || (text[p] == '.' && !afterPoint))) {
    const char c = text[p];
    if (c == '.') {
      afterPoint = true;
    } else {
      ++digits;
      if (c != '0') significant = true;
      if (!afterPoint && significant) ++intDigits;
      if (afterPoint && !significant) ++fractionZeros;
    }
    number += text[p++];
  }
  // A text with no digits at all, such as "+", "." or "abc", reads as 0.
  if (digits == 0) return 0.0;
  // Examples: "123" gives 3; "0.001" gives -2 (no integer digits, two zeros after the point).
  long magnitude = intDigits > 0 ? intDigits : -fractionZeros;

  if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
    std::size_t q = p + 1;
    std::string exponent = "e";
    bool negativeExponent = false;
    if (q < text.size() && (text[q] == '+' || text[q] == '-')) {
      negativeExponent = text[q] == '-';
      exponent += text[q++];
    }
    long expValue = 0;
    std::size_t expDigits = 0;
    while (q < text.size() && IsDigit(text[q])) {
      // The cap keeps expValue from overflowing; the exact value matters only when deciding
      // between overflow and underflow.
      if (expValue < 100000000) expValue = expValue * 10 + (text[q] - '0');
      exponent += text[q++];
      ++expDigits;
    }
    // An "e" with no digits after it, as in "5e+", is left out, so the text reads as 5.
    if (expDigits > 0) {
      number += exponent;
      magnitude += negativeExponent ? -expValue : expValue;
    }
  }

  double value = 0.0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
  // "1e400" has magnitude 401 and becomes infinity; "1e-400" has magnitude -399 and becomes 0.
  if (result.ec == std::errc::result_out_of_range)
    value = (significant && magnitude > 0) ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -value : value;
}

int BackupPeriodMs(const std::string& intervalText) {
  // "2" hours gives 7200000 ms. Anything from about 596.52 hours up, including infinity, fails the
  // range check below.
  const double product = TextToNumber(intervalText) * 3600000.0;
  // Also false for NaN.
  if (!(product >= 0.0 && product < 2147483648.0)) return 0;
  // The cast truncates, so any fraction of a millisecond is dropped.
  return static_cast<int>(product);
}
