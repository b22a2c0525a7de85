// The stand-in's statement log, one line per event:
//   time <TAB> connection <TAB> kind <TAB> outcome <TAB> text
// The text is UTF-8 with backslash, tab, CR and LF written as \\ \t \r \n and
// other control bytes as \xNN. Header-only: the native tests and the Windows
// end-to-end tests read the same log.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace statement_log {

struct Line {
  std::string time;  // 2026-12-12T12:00:00.000, local time of the server
  int conn = 0;
  std::string kind;     // login, batch, rpc:sp_prepexec, disconnect, ...
  std::string outcome;  // ok, error 3201,3013, dropped, ...
  std::string text;     // unescaped, UTF-8
};

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the log's escapes; an escape it does not know stays as written.
inline std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[i + 1];
    if (c == 't' || c == 'r' || c == 'n' || c == '\\') {
      out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : '\\';
      ++i;
    } else if (c == 'x' && i + 3 < s.size() && HexDigit(s[i + 2]) >= 0 && HexDigit(s[i + 3]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 2]) * 16 + HexDigit(s[i + 3]));
      i += 3;
    } else {
      out += '\\';
    }
  }
  return out;
}

inline Line ParseLine(const std::string& line) {
  std::string fields[5];
  std::size_t start = 0;
  for (int f = 0; f < 4; ++f) {
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string::npos) break;
    fields[f] = line.substr(start, tab - start);
    start = tab + 1;
  }
  fields[4] = line.substr(start);
  return {fields[0], std::atoi(fields[1].c_str()), fields[2], fields[3], Unescape(fields[4])};
}

inline std::vector<Line> Parse(const std::string& bytes) {
  std::vector<Line> lines;
  std::istringstream in(bytes);
  for (std::string line; std::getline(in, line);) lines.push_back(ParseLine(line));
  return lines;
}

}  // namespace statement_log
