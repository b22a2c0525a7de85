// A backup appended to a file that already holds something: the sets it
// holds are kept, and a backup that fails leaves the file byte for byte as
// it was, whatever the file held.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "pending_backup.h"
#include "server.h"
#include "standin_process.h"
#include "wire_client.h"

namespace {

const char* kPw = "plumcart48203957";

// The statement log's TEXT of a Windows path.
std::string logged(const std::string& windows_path) {
  std::string out;
  for (char c : windows_path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// Waits until the log holds a line with `needle`; the whole log.
std::string wait_for_log(StandinProcess& srv, const std::string& needle) {
  std::string log;
  for (int i = 0; i < 200; ++i) {
    log = srv.read_log();
    if (log.find(needle) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return log;
}

// Names in a folder that this server writes beside a backup file.
std::string files_aside(const std::string& dir) {
  std::string names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).find(".standin-") != std::string::npos) names += std::string(e->d_name) + " ";
    closedir(d);
  }
  return names;
}

// The backup of one row, as a client that reads the whole reply (or loses
// its connection to a fault), then one that asks to verify set 2.
std::string backup_then_verify(StandinProcess& srv, const std::string& disk) {
  {
    WireClient w;
    std::string r;
    if (!w.connect(srv.port()) || !w.login("sa", kPw)) return "no login";
    w.batch("backup database ZAVAZ to disk='" + disk + "'", r);
  }
  WireClient v;
  std::string r;
  if (!v.connect(srv.port()) || !v.login("sa", kPw) ||
      !v.batch("restore verifyonly from disk='" + disk + "' with file = 2", r))
    return "no answer";
  return reply_messages(r);
}

TEST(AppendToExistingFile, KeepsEveryCompleteSetAndAFailureChangesNoByte) {
  StandinProcess srv{{"--seed", "ZAVAZ:2097152"}};
  ASSERT_TRUE(srv.start()) << srv.error();
  // Sets as this server writes them: one in a file, two in another.
  {
    WireClient w;
    std::string r;
    ASSERT_TRUE(w.connect(srv.port()) && w.login("sa", kPw));
    ASSERT_TRUE(w.batch("backup database ZAVAZ to disk='D:\\one'", r));
    ASSERT_TRUE(w.batch("backup database ZAVAZ to disk='D:\\two'", r));
    ASSERT_TRUE(w.batch("backup database ZAVAZ to disk='D:\\two'", r));
  }
  wait_for_log(srv, "backup-commit\tok\tD:\\\\two");
  const std::string one = testsupport::ReadFile(srv.drive_d() + "/one");
  const std::string two = testsupport::ReadFile(srv.drive_d() + "/two");
  ASSERT_GT(two.size(), one.size() + 2097152);
  // A crash in the middle of the second set: its header and half its data.
  const std::string unfinished = two.substr(0, one.size() + (two.size() - one.size()) / 2);
  const std::string junk = one + std::string(3000, 'J');
  std::string foreign = "Quarterly report\r\n";
  for (int i = 0; i < 200; ++i) foreign += "row " + std::to_string(i) + "\tamount\r\n";
  const std::string format1 = "ZSTDBAK1" + std::string(4088, '\x01');

  enum Expect { Unchanged, Appended };
  struct Case {
    const char* name;
    std::string bytes;
    const char* faults;
    const char* outcome;  // of the backup in the statement log
    Expect file;
  };
  const Case cases[] = {
      {"foreign file", foreign, "", "error 3241,3013", Unchanged},
      {"format 1", format1, "", "error 3169,3013", Unchanged},
      {"complete set then junk", junk, "", "ok", Appended},
      {"unfinished set", unfinished, "", "ok", Appended},
      {"complete set then junk, read error", junk, "error ZAVAZ 50\n", "error 3203,3013", Unchanged},
      {"unfinished set, read error", unfinished, "error ZAVAZ 50\n", "error 3203,3013", Unchanged},
      {"unfinished set, disk full", unfinished, "disk-full 50\n", "error 3202,3013", Unchanged},
      {"unfinished set, connection dropped", unfinished, "drop ZAVAZ 50\n", "dropped", Unchanged},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "case-" + std::to_string(++n), disk = "D:\\" + name;
    const std::string path = srv.drive_d() + "/" + name;
    testsupport::WriteFile(path, c.bytes);
    srv.set_faults(c.faults);
    std::string verified = backup_then_verify(srv, disk);
    std::string log = wait_for_log(
        srv, "\tbatch\t" + std::string(c.outcome) + "\tbackup database ZAVAZ to disk='" + logged(disk) + "'");
    EXPECT_NE(std::string::npos,
              log.find(std::string("\t") + c.outcome + "\tbackup database ZAVAZ to disk='" + logged(disk) + "'"))
        << log;
    srv.set_faults("");
    std::string after = testsupport::ReadFile(path);
    if (c.file == Unchanged) {
      EXPECT_TRUE(after == c.bytes) << "the file has " << after.size() << " bytes, had " << c.bytes.size();
    } else {
      // The complete set stays as it was; what followed it gives way to the new set.
      EXPECT_EQ(two.size(), after.size());
      EXPECT_TRUE(after.compare(0, one.size(), c.bytes, 0, one.size()) == 0) << "the first set changed";
      EXPECT_NE(std::string::npos, verified.find("The backup set on file 2 is valid.")) << verified;
    }
    EXPECT_EQ("", files_aside(srv.drive_d()));
  }
}

// Files may grow no further than `limit` bytes while it lives, as when the
// disk fills up.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) : handler_(signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    small.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, handler_);
  }

 private:
  rlimit old_;
  sighandler_t handler_;
};

// A set appended after 4 KiB of earlier sets and before 100 bytes an earlier
// crash left; a step that ends it fails. The file goes back as it was when
// that can be done; when it cannot, the caller and the log hear of it and
// the copy of the cut-off bytes is kept.
TEST(PendingBackupEnd, AStepThatFailsPutsTheFileBackOrSaysSoAndKeepsTheCopy) {
  const std::string earlier(4096, 'S'), crashed(100, 'C');
  struct Case {
    const char* name;
    bool commit;   // else rolled back
    rlim_t limit;  // how far files may grow while it ends
    int error;     // what rollback() returns
    bool file_as_it_was;
    const char* log;
  };
  const Case cases[] = {
      {"the trailer cannot be written", true, 12288, 0, true, "\tbackup-commit\terror\tD:\\\\a.bak"},
      {"the cut-off bytes cannot go back", false, 4096 + 50, EFBIG, false, "\tbackup-rollback\tfailed; not undone: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir("standin-end");
    standin::Server srv{standin::Config{}};
    ASSERT_TRUE(srv.log().open(dir.path() + "/log.tsv"));
    const std::string path = dir.path() + "/a.bak", copy = path + ".standin-7.tail";
    testsupport::WriteFile(path, earlier + crashed);
    int error = -1;
    {
      standin::PendingBackup set(srv, 7, path, "D:\\a.bak");
      ASSERT_EQ(0, set.open_existing());
      ASSERT_EQ(0, set.append_at(earlier.size()));
      const std::string data(8192, 'N');
      ASSERT_EQ(ssize_t(data.size()), pwrite(set.fd(), data.data(), data.size(), off_t(earlier.size())));
      set.trailer = "TRAILER";
      set.trailer_offset = 12288;
      FileSizeLimit limit(c.limit);
      if (c.commit)
        set.commit();
      else
        error = set.rollback("failed");
    }
    if (!c.commit) EXPECT_EQ(c.error, error);
    const std::string after = testsupport::ReadFile(path);
    if (c.file_as_it_was) {
      EXPECT_TRUE(after == earlier + crashed) << "the file has " << after.size() << " bytes";
      EXPECT_FALSE(testsupport::FileExists(copy));
    } else {
      EXPECT_EQ(crashed, testsupport::ReadFile(copy));
    }
    std::string log = testsupport::ReadFile(dir.path() + "/log.tsv");
    EXPECT_NE(std::string::npos, log.find(c.log)) << log;
  }
}

}  // namespace
