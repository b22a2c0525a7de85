// The backup reader the benchmarks use: what it says of each kind of file, and
// that its exit code tells whether every file was a finished backup.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backup_file.h"
#include "tests/support/posix/child_process.h"
#include "tests/support/posix/files.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// A file of one backup set as the server writes it: header, data, trailer.
std::string FinishedSet(const std::string& db, uint64_t created_ms, const std::string& data) {
  standin::SetHeader h;
  h.data_size = data.size();
  h.created_ms = created_ms;
  h.db_name = db;
  std::vector<uint64_t> hashes;
  for (size_t at = 0; at < data.size(); at += standin::kBlockSize)
    hashes.push_back(standin::hash_block(data.data() + at, std::min<size_t>(standin::kBlockSize, data.size() - at)));
  return standin::encode_header(h, 0) + data + standin::encode_trailer(hashes);
}

struct Answer {
  int exit = -1;
  std::string out;
};

Answer Read(const TempDir& dir, const std::vector<std::string>& files) {
  std::vector<std::string> argv = {BACKUP_INFO_BINARY};
  for (const auto& f : files) argv.push_back(dir.path() + "/" + f);
  testsupport::ChildProcess p;
  const std::string out = dir.path() + "/out.txt";
  testsupport::RemoveTree(out);
  EXPECT_TRUE(p.Start(argv, out));
  for (int i = 0; i < 1000 && p.Alive(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return {p.exitStatus(), testsupport::ReadFile(out)};
}

TEST(BackupInfo, SaysWhatEachFileHolds) {
  TempDir dir("backup-info");
  const std::string data(100000, 'x');
  const std::string good = FinishedSet("BENCH", 1797165204458, data);
  WriteFile(dir.path() + "/good", good);
  WriteFile(dir.path() + "/two", good + FinishedSet("OTHER", 1797165209000, "yz"));
  WriteFile(dir.path() + "/cut", good.substr(0, good.size() - 10));
  WriteFile(dir.path() + "/old", "ZSTDBAK1" + std::string(100, '\0'));
  WriteFile(dir.path() + "/junk", "not a backup at all, long enough to be read");
  const struct {
    const char* file;
    const char* line;  // what the reader prints after the file's path
  } cases[] = {
      {"good", "\tok\t1\t1797165204458\t100000\tBENCH\n"},
      {"two", "\tok\t2\t1797165209000\t2\tOTHER\n"},
      {"cut", "\tunfinished\t"},
      {"old", "\told-format\t"},
      {"junk", "\tnot-a-backup\t"},
      {"missing", "\tunreadable\t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Answer a = Read(dir, {c.file});
    EXPECT_EQ(a.out.find(dir.path() + "/" + c.file + c.line), 0u) << a.out;
    EXPECT_EQ(a.exit, std::string(c.line).rfind("\tok\t", 0) == 0 ? 0 : 1);
  }
  // One file it cannot accept among good ones fails the whole answer.
  const Answer mixed = Read(dir, {"good", "cut", "two"});
  EXPECT_EQ(mixed.exit, 1);
  EXPECT_NE(mixed.out.find("/two\tok\t"), std::string::npos) << mixed.out;
}

}  // namespace
