/*
 * Gives tests scratch folders and whole-file reads and writes on POSIX. TempDir makes a uniquely
 * named folder through mkdtemp and, only if that succeeded, removes it with everything inside
 * through RemoveTree when destroyed; ReplaceFile builds on WriteFile and rename.
 */
#include "tests/support/posix/files.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

// Callback for nftw: FTW_DEPTH hands over each entry after its contents, so remove() always meets
// folders already emptied; a nonzero result stops the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  // On failure path_ stays empty, so path() returns "" and the destructor removes nothing.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
  if (!path_.empty()) RemoveTree(path_);
}

void RemoveTree(const std::string& path) {
  // Depth first, without crossing into other file systems or following links.
  nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void ReplaceFile(const std::string& path, const std::string& content) {
  const std::string temp = path + ".new";
  WriteFile(temp, content);
  std::rename(temp.c_str(), path.c_str());
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace testsupport
