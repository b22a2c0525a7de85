// The backup and restore statements on any database name, folder and path,
// read back the way the server reads what ExecuteSql sends: the database must
// come out as one identifier and the file as one literal, and for text made of
// whole characters they must carry exactly what was typed. The first byte
// splits the rest into name, folder and path.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "backup/statements.h"
#include "connection/odbc_text.h"

namespace {

// 2015年12月29日10时 in GBK, as the program's clock text has it.
const char kTime[] = "2015\xC4\xEA" "12\xD4\xC2" "29\xC8\xD5" "10\xCA\xB1";
// What the program puts after the time, without the closing quote.
std::string Suffix() {
  const std::string head = "backup database x to disk='";
  const std::string whole = BackupStatement("x", "", "");
  return whole.substr(head.size(), whole.size() - head.size() - 1);
}
const std::string kSuffix = Suffix();

bool IsLead(char c) { return static_cast<unsigned char>(c) >= 0x80; }

struct Parsed {
  std::string identifier, literal;
  std::string sentName;  // the identifier as it stands in the text
};

// The server's reading: GBK characters walked whole, a plain or bracketed
// identifier ("]]" for "]"), then one literal ("''" for "'") that ends the text.
std::optional<Parsed> Parse(const std::string& text, const std::string& head, const std::string& middle) {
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
bool WholeCharacters(const std::string& s) {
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
std::string ExpectedIdentifier(const std::string& typed, const std::string& sent) {
  if (typed.size() >= 2 && typed.front() == '[' && sent == typed) {
    std::string inner;
    for (std::size_t p = 1; p + 1 < typed.size(); ++p) {
      inner += typed[p];
      if (IsLead(typed[p])) inner += typed[++p];
      else if (typed[p] == ']') ++p;
    }
    return inner;
  }
  return typed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::string all(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (all.find('\0') != std::string::npos) return 0;  // texts never hold a zero byte
  const std::size_t cut1 = data[0] % (all.size() + 1);
  const std::size_t cut2 = cut1 + data[1] % (all.size() - cut1 + 1);
  const std::string name = all.substr(0, cut1), folder = all.substr(cut1, cut2 - cut1), path = all.substr(cut2);

  for (char quote : {'"', ' '}) {
    const std::string backup = RewriteBrackets(BackupStatement(name, folder, kTime), quote);
    const auto b = Parse(backup, "backup database ", " to disk='");
    if (!b) std::abort();
    const std::string restore = RewriteBrackets(RestoreStatement(name, path), quote);
    const auto r = Parse(restore, "RESTORE DATABASE ", " FROM disk='");
    if (!r) std::abort();
    if (r->identifier != b->identifier) std::abort();

    if (WholeCharacters(folder) && b->literal != folder + kTime + kSuffix) std::abort();
    if (WholeCharacters(path) && r->literal != path) std::abort();
    if (WholeCharacters(name) && b->identifier != ExpectedIdentifier(name, b->sentName)) std::abort();
  }
  return 0;
}
