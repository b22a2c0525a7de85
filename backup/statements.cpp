#include "backup/statements.h"

#include "backup/reserved_words.h"
#include "connection/bracket_rewrite.h"
#include "connection/ansi_text.h"

namespace {

bool IsAsciiLetter(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
bool IsAsciiDigit(unsigned char b) { return b >= '0' && b <= '9'; }

// A complete GBK character: lead 0x81..0xFE, trail 0x40..0xFE except 0x7F.
bool IsGbkPair(const std::string& s, std::size_t p) {
  if (p + 1 >= s.size()) return false;
  const unsigned char lead = static_cast<unsigned char>(s[p]);
  const unsigned char trail = static_cast<unsigned char>(s[p + 1]);
  return lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
}

// A GBK character that the server takes for a letter or digit. Rows A1-A9
// hold punctuation, symbols and full-width forms; AA-AF and F8-FE above A0 are
// user-defined; D7FA-D7FE are undefined; FE50-FEA0 are radicals and
// components, mostly private-use characters on the server's side.
bool IsLetterPair(unsigned char lead, unsigned char trail) {
  if (lead >= 0xA1 && lead <= 0xA9) return false;
  if (trail >= 0xA1 && ((lead >= 0xAA && lead <= 0xAF) || lead >= 0xF8)) return false;
  if (lead == 0xD7 && trail >= 0xFA) return false;
  if (lead == 0xFE && trail >= 0x50 && trail <= 0xA0) return false;
  return true;
}

// A name the server reads as a regular identifier. "@" and "#" may appear in
// one but not begin it: the server takes such a name for a variable or a
// temporary object.
bool IsPlainIdentifier(const std::string& name) {
  if (name.empty() || IsReservedWord(name)) return false;
  for (std::size_t p = 0; p < name.size(); ++p) {
    const unsigned char b = static_cast<unsigned char>(name[p]);
    if (IsLeadByte(b)) {
      if (!IsGbkPair(name, p) || !IsLetterPair(b, static_cast<unsigned char>(name[p + 1]))) return false;
      ++p;
      continue;
    }
    const bool first = p == 0;
    const bool ok = IsAsciiLetter(b) || b == '_' || (!first && (IsAsciiDigit(b) || b == '$' || b == '@' || b == '#'));
    if (!ok) return false;
  }
  return true;
}

// "[...]" with every "]" inside doubled, closed by its last byte.
bool IsBracketedIdentifier(const std::string& name) {
  if (name.size() < 2 || name[0] != '[') return false;
  for (std::size_t p = 1; p < name.size(); ++p) {
    const char c = name[p];
    if (IsLeadByte(static_cast<unsigned char>(c))) {
      ++p;
    } else if (c == ']') {
      if (p + 1 == name.size()) return true;
      if (name[p + 1] != ']') return false;
      ++p;
    }
  }
  return false;
}

// ExecuteSql's scanner takes any byte of 0x80 or above together with the byte
// after it. Two cases would read differently on the server and are dropped:
// a lead byte left alone at the end of a piece (it would swallow the closing
// quote or bracket), and 0x80 or 0xFF, which start no GBK character, before
// the one character that ends the piece ("]" in a name, "'" in a literal).
std::string WithoutStrayLeadBytes(const std::string& text, char closing) {
  std::string out;
  for (std::size_t p = 0; p < text.size(); ++p) {
    const unsigned char b = static_cast<unsigned char>(text[p]);
    if (!IsLeadByte(b)) {
      out += text[p];
      continue;
    }
    if (p + 1 >= text.size()) break;
    if ((b == 0x80 || b == 0xFF) && text[p + 1] == closing) continue;
    out += text[p];
    out += text[++p];
  }
  return out;
}

}  // namespace

std::string DatabaseIdentifier(const std::string& database) {
  if (database.empty() || IsPlainIdentifier(database)) return database;
  if (IsBracketedIdentifier(database) && WithoutStrayLeadBytes(database, ']') == database) return database;
  const std::string name = WithoutStrayLeadBytes(database, ']');
  std::string out = "[";
  for (std::size_t p = 0; p < name.size(); ++p) {
    const char c = name[p];
    out += c;
    if (IsLeadByte(static_cast<unsigned char>(c))) {
      out += name[++p];
    } else if (c == ']') {
      out += ']';
    }
  }
  out += ']';
  return out;
}

std::string LiteralBody(const std::string& text) {
  std::string out;
  for (std::size_t p = 0; p < text.size(); ++p) {
    const char c = text[p];
    out += c;
    if (IsLeadByte(static_cast<unsigned char>(c))) {
      if (p + 1 < text.size()) out += text[++p];
    } else if (c == '\'') {
      out += '\'';
    }
  }
  return out;
}

std::string BackupStatement(const std::string& database, const std::string& folder, const std::string& timestampText) {
  return ProtectFromBracketRewrite("backup database " + DatabaseIdentifier(database) + " to disk='" +
                                   LiteralBody(WithoutStrayLeadBytes(folder, '\'') + timestampText) + "Zelvar备份'");
}

std::string RestoreStatement(const std::string& database, const std::string& path) {
  return ProtectFromBracketRewrite("RESTORE DATABASE " + DatabaseIdentifier(database) + " FROM disk='" +
                                   LiteralBody(WithoutStrayLeadBytes(path, '\'')) + "'");
}
