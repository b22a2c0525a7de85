/*
 * Converts text between the UTF-16LE carried on the wire and the UTF-8 used inside the server, and
 * escapes bytes for one-line logs. Decoding walks code units and pairs surrogates. Encoding and
 * unit counting share the UTF-8 walker each_code_point, so utf16_units always equals half the byte
 * size that utf8_to_utf16le returns.
 */
#include "text.h"

#include <cstdio>

namespace standin {

// Writes one code point as 1 to 4 UTF-8 bytes chosen by its range; U+00E9 gives 0xC3 0xA9.
static void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string utf16le_to_utf8(const uint8_t* d, size_t bytes, bool mark_lone) {
  std::string out;
  out.reserve(bytes);
  // An odd final byte is not a whole code unit and is dropped.
  size_t n = bytes / 2;
  auto lone = [&](uint32_t u) {
    if (mark_lone) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(u));
      out += buf;
    } else {
      put_utf8(out, 0xFFFD);
    }
  };
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = d[2 * i] | (d[2 * i + 1] << 8);
    // A high surrogate joins a following low one: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // U+1F600. Without a low one after it, it is lone.
    if (u >= 0xD800 && u < 0xDC00) {
      if (i + 1 < n) {
        uint32_t v = d[2 * i + 2] | (d[2 * i + 3] << 8);
        if (v >= 0xDC00 && v < 0xE000) {
          put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          ++i;
          continue;
        }
      }
      lone(u);
    } else if (u >= 0xDC00 && u < 0xE000) {
      lone(u);
    } else {
      put_utf8(out, u);
    }
  }
  return out;
}

std::string utf16le_to_utf8(const std::string& bytes, bool mark_lone) {
  return utf16le_to_utf8(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), mark_lone);
}

template <class F>
static void each_code_point(const std::string& s, F f) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned c = p[i];
    uint32_t cp;
    size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      f(0xFFFD);
      ++i;
      continue;
    }
    if (i + len > n) {
      f(0xFFFD);
      ++i;
      continue;
    }
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (!ok) {
      f(0xFFFD);
      ++i;
      continue;
    }
    f(cp);
    i += len;
  }
}

std::string utf8_to_utf16le(const std::string& text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto unit = [&](uint32_t u) {
    out += char(u & 0xFF);
    out += char(u >> 8);
  };
  each_code_point(text, [&](uint32_t cp) {
    // A supplementary code point becomes a pair: U+1F600 minus 0x10000 is 0xF600, giving D83D then
    // DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  });
  return out;
}

size_t utf16_units(const std::string& text) {
  size_t n = 0;
  each_code_point(text, [&](uint32_t cp) { n += cp >= 0x10000 ? 2 : 1; });
  return n;
}

std::string ascii_upper(std::string s) {
  for (auto& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return s;
}

bool iequals(const std::string& a, const std::string& b) {
  // Upper-casing only ASCII keeps the length, so strings of unequal size are rejected at once.
  return a.size() == b.size() && ascii_upper(a) == ascii_upper(b);
}

std::string escape_line(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 8);
  for (unsigned char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        // DEL and other control bytes become \xNN; bytes from 0x80 up pass through, so UTF-8 text
        // stays readable.
        if (c < 0x20 || c == 0x7F) {
          char buf[6];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out;
}

}  // namespace standin
