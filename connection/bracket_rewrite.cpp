#include "connection/bracket_rewrite.h"

#include <cstddef>

#include "connection/ansi_text.h"

namespace {

enum class Piece {
  Copied,         // a byte, a double-byte character, "''", a quote, anything in a literal
  Bracket,        // one bracket outside literals
  DoubledBracket  // "[[" or "]]" outside literals
};

// The one reading of a statement both directions share. Calls
// piece(kind, text) for each piece in order; their texts joined are the
// statement.
template <typename OnPiece>
void ScanStatement(const std::string& s, OnPiece piece) {
  bool inLiteral = false;
  const std::size_t n = s.size();
  for (std::size_t p = 0; p < n;) {
    const char c = s[p];
    std::size_t length = 1;
    Piece kind = Piece::Copied;
    if (IsLeadByte(static_cast<unsigned char>(c))) {
      length = p + 1 < n ? 2 : 1;
    } else if (c == '\'') {
      if (p + 1 < n && s[p + 1] == '\'')
        length = 2;
      else
        inLiteral = !inLiteral;
    } else if (!inLiteral && (c == '[' || c == ']')) {
      const bool doubled = p + 1 < n && s[p + 1] == c;
      kind = doubled ? Piece::DoubledBracket : Piece::Bracket;
      length = doubled ? 2 : 1;
    }
    piece(kind, s.substr(p, length));
    p += length;
  }
}

}  // namespace

std::string RewriteBrackets(const std::string& statement, char quote) {
  std::string out;
  out.reserve(statement.size());
  ScanStatement(statement, [&](Piece kind, const std::string& text) {
    switch (kind) {
      case Piece::Copied:
        out += text;
        break;
      case Piece::Bracket:
        out += quote;
        break;
      case Piece::DoubledBracket:
        out += text[0];
        break;
    }
  });
  return out;
}

std::string ProtectFromBracketRewrite(const std::string& serverText) {
  std::string out;
  out.reserve(serverText.size());
  ScanStatement(serverText, [&](Piece kind, const std::string& text) {
    if (kind == Piece::Copied)
      out += text;
    else
      out += text + text;
  });
  return out;
}
