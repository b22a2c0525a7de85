// The statement log: one line per statement, login, attention and
// disconnect, flushed as written. See README.md for the format.
#pragma once
#include <cstdio>
#include <mutex>
#include <string>

namespace standin {

class StatementLog {
 public:
  ~StatementLog();
  bool open(const std::string& path);
  // text is the statement as it arrived: UTF-16LE bytes (ucs2) or UTF-8.
  void write_ucs2(int conn, const std::string& kind, const std::string& outcome, const std::string& ucs2);
  void write(int conn, const std::string& kind, const std::string& outcome, const std::string& utf8);

 private:
  std::mutex mu_;
  FILE* f_ = nullptr;
};

// UTF-16LE to one escaped UTF-8 line: \\ \t \r \n and \xNN for other control
// characters, \uXXXX for unpaired surrogates, so nothing that arrived is lost.
std::string log_text_from_ucs2(const std::string& ucs2);

}  // namespace standin
