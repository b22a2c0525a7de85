// Files and folders for tests on POSIX systems.
#pragma once

#include <string>

namespace testsupport {

// A folder under $TMPDIR (or /tmp), removed with everything in it when the
// object goes away.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zelvar-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Removes a file or a folder with everything in it; symbolic links are
// removed, never followed.
void RemoveTree(const std::string& path);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// Written aside and renamed, so a reader never sees half the content.
void ReplaceFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);

}  // namespace testsupport
