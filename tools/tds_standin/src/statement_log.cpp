/*
 * Appends tab-separated lines to a log file opened for appending. Each line holds a local
 * timestamp with milliseconds, the connection number, the kind, the outcome and the escaped
 * statement text. write_ucs2 first turns UTF-16LE bytes into escaped UTF-8, while write escapes
 * UTF-8 as given. Both do nothing until open succeeds. The line is built before the mutex is
 * taken, and the lock covers only the write and the flush, so lines from several threads do not
 * interleave.
 */
#include "statement_log.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include "text.h"

namespace standin {

StatementLog::~StatementLog() {
  if (f_) std::fclose(f_);
}

bool StatementLog::open(const std::string& path) {
  f_ = std::fopen(path.c_str(), "a");
  return f_ != nullptr;
}

std::string log_text_from_ucs2(const std::string& ucs2) {
  std::string out;
  const auto* d = reinterpret_cast<const uint8_t*>(ucs2.data());
  size_t n = ucs2.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = d[2 * i] | (d[2 * i + 1] << 8);
    size_t units = 1;
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
      uint32_t v = d[2 * i + 2] | (d[2 * i + 3] << 8);
      if (v >= 0xDC00 && v < 0xE000) units = 2;
    }
    if (units == 1 && u >= 0xD800 && u < 0xE000) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", unsigned(u));
      out += buf;
      continue;
    }
    out += escape_line(utf16le_to_utf8(d + 2 * i, units * 2));
    i += units - 1;
  }
  if (ucs2.size() % 2)
    out += "\\x" + std::string(1, "0123456789ABCDEF"[uint8_t(ucs2.back()) >> 4]) +
           std::string(1, "0123456789ABCDEF"[uint8_t(ucs2.back()) & 15]);
  return out;
}

static std::string now_text() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  localtime_r(&tv.tv_sec, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char out[48];
  // Milliseconds come from tv_usec divided by 1000, so 123456 microseconds is shown as .123.
  std::snprintf(out, sizeof out, "%s.%03d", buf, int(tv.tv_usec / 1000));
  return out;
}

void StatementLog::write_ucs2(int conn, const std::string& kind, const std::string& outcome, const std::string& ucs2) {
  if (!f_) return;
  std::string line =
      now_text() + "\t" + std::to_string(conn) + "\t" + kind + "\t" + outcome + "\t" + log_text_from_ucs2(ucs2) + "\n";
  std::lock_guard<std::mutex> g(mu_);
  std::fputs(line.c_str(), f_);
  std::fflush(f_);
}

void StatementLog::write(int conn, const std::string& kind, const std::string& outcome, const std::string& utf8) {
  if (!f_) return;
  std::string line =
      now_text() + "\t" + std::to_string(conn) + "\t" + kind + "\t" + outcome + "\t" + escape_line(utf8) + "\n";
  std::lock_guard<std::mutex> g(mu_);
  std::fputs(line.c_str(), f_);
  std::fflush(f_);
}

}  // namespace standin
