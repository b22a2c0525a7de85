/*
 * Reads and writes whole ranges at an offset: each call loops on pread or pwrite, retries EINTR
 * and moves the pointer and offset on after a short transfer. copy_range copies through a buffer
 * of at most 1 MiB. parent_of and is_dir serve path checks.
 */
#include "file_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace standin {

bool pread_all(int fd, void* buf, size_t n, uint64_t off) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::pread(fd, p, n, off_t(off));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // Zero bytes read means the file ended early. errno is set to EIO so callers can still
      // report an error.
      if (r == 0) errno = EIO;
      return false;
    }
    p += r;
    n -= size_t(r);
    off += uint64_t(r);
  }
  return true;
}

bool pwrite_all(int fd, const void* buf, size_t n, uint64_t off) {
  const auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, off_t(off));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    p += w;
    n -= size_t(w);
    off += uint64_t(w);
  }
  return true;
}

bool copy_range(int in, uint64_t in_off, int out, uint64_t out_off, uint64_t n) {
  // The buffer is never bigger than n: a small copy does not allocate 1 MiB, and n of zero copies
  // nothing and returns true.
  std::vector<char> buf(size_t(std::min<uint64_t>(n, 1 << 20)));
  while (n > 0) {
    size_t step = size_t(std::min<uint64_t>(n, buf.size()));
    if (!pread_all(in, buf.data(), step, in_off) || !pwrite_all(out, buf.data(), step, out_off)) return false;
    in_off += step;
    out_off += step;
    n -= step;
  }
  return true;
}

std::string parent_of(const std::string& p) {
  auto s = p.find_last_of('/');
  // A path with no '/' or only a leading one, such as "a" or "/a", gives "/".
  return s == std::string::npos || s == 0 ? "/" : p.substr(0, s);
}

bool is_dir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace standin
