// How the server reads a backup or restore statement the program sends,
// walking GBK characters whole: the database as one identifier (plain, or in
// brackets with "]]" for "]"), the file as one literal ("''" for "'"), and
// nothing else. Shared by the statement tests and the statement fuzz target.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace statement_reader {

inline bool IsLead(char c) { return static_cast<unsigned char>(c) >= 0x80; }

struct Parsed {
  std::string identifier, literal;
  std::string sentName;  // the identifier as it stands in the text
};

// The server's reading: GBK characters walked whole, a plain or bracketed
// identifier ("]]" for "]"), then one literal ("''" for "'") that ends the text.
inline std::optional<Parsed> Parse(const std::string& text, const std::string& head, const std::string& middle) {
  if (text.compare(0, head.size(), head) != 0) return std::nullopt;
  std::size_t p = head.size();
  Parsed parsed;
  if (p < text.size() && text[p] == '[') {
    for (++p;; ++p) {
      if (p >= text.size()) return std::nullopt;
      if (IsLead(text[p])) {
        if (p + 1 >= text.size()) return std::nullopt;
        parsed.identifier += text.substr(p++, 2);
      } else if (text[p] == ']') {
        if (p + 1 < text.size() && text[p + 1] == ']') {
          parsed.identifier += ']';
          ++p;
        } else {
          ++p;
          break;
        }
      } else {
        parsed.identifier += text[p];
      }
    }
  } else {
    while (p < text.size() && text[p] != ' ') {
      const char c = text[p];
      if (IsLead(c)) {
        if (p + 1 >= text.size()) return std::nullopt;
        parsed.identifier += text.substr(p, 2);
        p += 2;
        continue;
      }
      const bool first = parsed.identifier.empty();
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      const bool digit = c >= '0' && c <= '9';
      if (!(letter || c == '_' || c == '@' || c == '#' || (!first && (digit || c == '$')))) return std::nullopt;
      parsed.identifier += c;
      ++p;
    }
  }
  if (text.compare(p, middle.size(), middle) != 0) return std::nullopt;
  parsed.sentName = text.substr(head.size(), p - head.size());
  for (p += middle.size();; ++p) {
    if (p >= text.size()) return std::nullopt;
    if (IsLead(text[p])) {
      if (p + 1 >= text.size()) return std::nullopt;
      parsed.literal += text.substr(p++, 2);
    } else if (text[p] == '\'') {
      if (p + 1 < text.size() && text[p + 1] == '\'') {
        parsed.literal += '\'';
        ++p;
      } else {
        ++p;
        break;
      }
    } else {
      parsed.literal += text[p];
    }
  }
  if (p != text.size()) return std::nullopt;
  return parsed;
}

// Whole characters only: every byte of 0x80 or above starts a GBK character
// (lead 0x81..0xFE) with a byte after it. Other text loses its stray bytes on
// the way, so only its shape is checked.
inline bool WholeCharacters(const std::string& s) {
  for (std::size_t p = 0; p < s.size(); ++p) {
    const unsigned char b = static_cast<unsigned char>(s[p]);
    if (b < 0x80) continue;
    if (b == 0x80 || b == 0xFF || p + 1 >= s.size()) return false;
    ++p;
  }
  return true;
}

// The name the server is to see: a name typed as "[...]" and sent unchanged
// stands for what is inside the brackets.
inline std::string ExpectedIdentifier(const std::string& typed, const std::string& sent) {
  if (typed.size() >= 2 && typed.front() == '[' && sent == typed) {
    std::string inner;
    for (std::size_t p = 1; p + 1 < typed.size(); ++p) {
      inner += typed[p];
      if (IsLead(typed[p]))
        inner += typed[++p];
      else if (typed[p] == ']')
        ++p;
    }
    return inner;
  }
  return typed;
}

inline std::optional<Parsed> ParseBackup(const std::string& text) {
  return Parse(text, "backup database ", " to disk='");
}
inline std::optional<Parsed> ParseRestore(const std::string& text) {
  return Parse(text, "RESTORE DATABASE ", " FROM disk='");
}

}  // namespace statement_reader
