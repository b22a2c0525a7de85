#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "connection/odbc_platform.h"

std::string TempDataSourcePath() {
  const char* dir = std::getenv("TMPDIR");
  std::string path = (dir && *dir) ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  return path + "~sqlsrv.dsn";
}

void WriteTempDataSourceFile(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  flock(fd, LOCK_EX);
  const ssize_t written = write(fd, content.data(), content.size());
  (void)written;
  close(fd);
}

void DeleteTempDataSourceFile(const std::string& path) { unlink(path.c_str()); }

// The Windows program asks for the name with a buffer of 23 bytes and gets
// nothing when it does not fit; a host name of that length is treated alike.
std::string ComputerNameForConnection() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "";
  const std::string text = name;
  return text.size() < 23 ? text : "";
}

void* DriverConnectWindow(void* owner) { return owner; }
