// Reads backup files the way the stand-in does (its own scan of the media),
// so that whatever looks into them from outside follows the formats the
// server knows.
//   usage: backup_info FILE...
// One line per file, TAB-separated:
//   FILE  ok  SETS  CREATED_MS  DATA_BYTES  DATABASE   (its last set)
//   FILE  unfinished|old-format|not-a-backup|unreadable  REASON
// Exit code 0 when every file holds only finished backup sets, 1 otherwise,
// 2 on bad usage.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backup_file.h"

namespace {

bool Report(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::printf("%s\tunreadable\t%s\n", path, std::strerror(errno));
    return false;
  }
  const standin::MediaScan scan = standin::scan_media(fd);
  ::close(fd);
  switch (scan.result) {
    case standin::MediaScan::Ok:
      break;
    case standin::MediaScan::OldFormat:
      std::printf("%s\told-format\tbackup format 1, which the server no longer reads\n", path);
      return false;
    case standin::MediaScan::NotMedia:
      std::printf("%s\tnot-a-backup\tno backup set of format %d at its start\n", path, standin::kFormatVersion);
      return false;
    case standin::MediaScan::IoError:
      std::printf("%s\tunreadable\t%s\n", path, std::strerror(scan.os_error));
      return false;
  }
  if (scan.sets.empty()) {
    std::printf("%s\tnot-a-backup\tempty\n", path);
    return false;
  }
  const standin::SetInfo& last = scan.sets.back();
  if (!last.complete) {
    std::printf("%s\tunfinished\tset %zu has no sound trailer\n", path, scan.sets.size());
    return false;
  }
  std::printf("%s\tok\t%zu\t%llu\t%llu\t%s\n", path, scan.sets.size(),
              static_cast<unsigned long long>(last.header.created_ms),
              static_cast<unsigned long long>(last.header.data_size), last.header.db_name.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: backup_info FILE...\n");
    return 2;
  }
  bool all = true;
  for (int i = 1; i < argc; ++i) all = Report(argv[i]) && all;
  return all ? 0 : 1;
}
