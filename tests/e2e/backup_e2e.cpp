// Timed backups with the real program under Wine and the stand-in server: the
// files the server writes, the activity log, failures, a long backup, a
// restarted server. The interval is a fraction of an hour so that a tick
// comes within seconds (0.001 h = 3.6 s, 0.002 h = 7.2 s).
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/backup_audit.h"
#include "tests/e2e/driver.h"

namespace {

// A moment as the program names it, written here from the rule and not from
// the program's code: the date with 年月日, then 时, 分 and 秒 down to the
// last field that is not zero ("2026年12月13日" at midnight, "2026年12月13日9时"
// at nine, "2026年12月13日9时0分5秒").
std::string TimeText(const SYSTEMTIME& s) {
  const struct {
    int value;
    const char* unit;
  } fields[] = {{s.wHour, "时"}, {s.wMinute, "分"}, {s.wSecond, "秒"}};
  int shown = 3;
  while (shown > 0 && fields[shown - 1].value == 0) --shown;
  char date[32];
  std::snprintf(date, sizeof date, "%d年%d月%d日", s.wYear, s.wMonth, s.wDay);
  std::string text = date;
  for (int i = 0; i < shown; ++i) text += std::to_string(fields[i].value) + fields[i].unit;
  return text;
}

// Every name a backup started between the two moments can carry.
std::set<std::string> TimestampsBetween(const SYSTEMTIME& from, const SYSTEMTIME& to) {
  FILETIME a, b;
  SystemTimeToFileTime(&from, &a);
  SystemTimeToFileTime(&to, &b);
  ULARGE_INTEGER t, end;
  t.LowPart = a.dwLowDateTime;
  t.HighPart = a.dwHighDateTime;
  end.LowPart = b.dwLowDateTime;
  end.HighPart = b.dwHighDateTime;
  t.QuadPart -= t.QuadPart % 10000000;
  std::set<std::string> names;
  for (; t.QuadPart <= end.QuadPart; t.QuadPart += 10000000) {
    FILETIME f = {t.LowPart, t.HighPart};
    SYSTEMTIME s;
    FileTimeToSystemTime(&f, &s);
    names.insert(TimeText(s));
  }
  return names;
}

SYSTEMTIME Now() {
  SYSTEMTIME s;
  GetLocalTime(&s);
  return s;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }

class BackupE2E : public ::testing::Test {
 protected:
  void SetUp() override { RemoveSettingsFile(); }
  void TearDown() override {
    if (app_.Running()) {
      app_.Close();
      app_.WaitExit();
    }
  }

  // Server up with the faults given, settings saved, program started and
  // connected (hidden in the tray, 时钟1 armed).
  void StartConnected(const std::string& interval, const std::string& faults = "",
                      const std::string& database = "ZAVAZ") {
    server_.SetFaults(faults);
    ASSERT_TRUE(server_.Start("--seed ZAVAZ:1048576 --seed Zel-va:262144"));
    WriteSettings(
        {server_.Server(), kStandInLogin, kStandInPassword, folders_.d, folders_.e, folders_.f, interval, database});
    ASSERT_TRUE(app_.Start());
    ASSERT_TRUE(WaitFor([&] { return app_.Query(kQueryTrayShown) == 1 && !app_.Visible(); }, 20000))
        << app_.Text(Control::编辑框5);
  }
  // Waits while a backup holds the program's thread.
  std::string Log() { return app_.LogWhenFree(); }
  // Waits for the log to hold `pieces` outcomes of ticks, success or failure.
  bool WaitForTicks(int pieces, int timeoutMs) {
    return WaitFor(
        [&] {
          std::string log = Log();
          return CountOf(log, kLogBackupDone) + CountOf(log, kLogBackupFailed) >= pieces;
        },
        timeoutMs, 100);
  }
  std::vector<LogEntry> Backups() {
    std::vector<LogEntry> backups;
    for (const LogEntry& e : server_.Statements())
      if (e.text.rfind("backup database ", 0) == 0) backups.push_back(e);
    return backups;
  }
  bool CaretAtEnd() {
    auto sel = app_.Selection(Control::编辑框5);
    return sel.first == sel.second && sel.second == app_.TextChars(Control::编辑框5);
  }

  StandIn server_{ScenarioName()};
  BackupFolders folders_ = FreshBackupFolders(ScenarioName());
  ProgramUnderTest app_;
};

}  // namespace

TEST_F(BackupE2E, EachFolderGetsACompleteBackupAndTheLogALine) {
  StartConnected("0.002");
  EXPECT_EQ(7200, app_.Query(kQueryPeriod1));
  SYSTEMTIME armed = Now();
  ASSERT_TRUE(WaitForTicks(1, 20000)) << Log();
  SYSTEMTIME done = Now();
  const std::string log = Log();
  const bool caretAtEnd = CaretAtEnd();
  const std::vector<std::string> folders = {folders_.d, folders_.e, folders_.f};
  std::vector<std::string> files[3];
  for (int i = 0; i < 3; ++i) files[i] = FilesIn(folders[i]);
  app_.SendTray(WM_LBUTTONUP);
  WaitFor([&] { return app_.Visible(); });
  SaveScreenshot("backup-log");
  app_.Close();
  EXPECT_EQ(0, app_.WaitExit());

  const std::set<std::string> moments = TimestampsBetween(armed, done);
  const std::string prefix = std::string(kLogConnected) + "\r\n";
  ASSERT_EQ(prefix, log.substr(0, prefix.size())) << log;
  const std::string piece = log.substr(prefix.size());
  ASSERT_GT(piece.size(), std::string(kLogBackupDone).size()) << log;
  EXPECT_EQ(kLogBackupDone, piece.substr(piece.size() - std::string(kLogBackupDone).size())) << log;
  EXPECT_EQ(1u, moments.count(piece.substr(0, piece.size() - std::string(kLogBackupDone).size()))) << log;
  EXPECT_TRUE(caretAtEnd);

  // One file per folder, named after the moment of its backup; the server
  // was asked for them in folder order.
  std::vector<LogEntry> backups = Backups();
  ASSERT_EQ(3u, backups.size());
  OdbcClient client;
  ASSERT_TRUE(client.Connect(server_.Server())) << client.LastError();
  const std::string original = ReadFileBytes(server_.DatabaseFile("ZAVAZ"));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(folders[i]);
    ASSERT_EQ(1u, files[i].size());
    const std::string& name = files[i][0];
    ASSERT_GT(name.size(), std::string(kBackupSuffix).size());
    EXPECT_EQ(kBackupSuffix, name.substr(name.size() - std::string(kBackupSuffix).size()));
    EXPECT_EQ(1u, moments.count(name.substr(0, name.size() - std::string(kBackupSuffix).size()))) << name;
    EXPECT_EQ("backup database ZAVAZ to disk='" + folders[i] + name + "'", backups[i].text);
    EXPECT_EQ("ok", backups[i].outcome);
    // Complete: restored under another name it gives the database back.
    const std::string copy = "CHECK" + std::to_string(i);
    ASSERT_TRUE(client.Execute("RESTORE DATABASE " + copy + " FROM disk='" + folders[i] + name + "'"))
        << client.LastError();
    EXPECT_TRUE(ReadFileBytes(server_.DatabaseFile(copy)) == original);
  }
}

// A failing step ends the chain: later folders are not tried, files of
// earlier steps stay, and the log gets the failure piece.
struct FailureCase {
  const char* name;
  std::string (*faults)(const BackupFolders&);
  std::vector<std::string> outcomes;  // of the backup statements, in order
  int files[3];                       // left in D, E, F
};

class BackupFailureE2E : public BackupE2E, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(BackupFailureE2E, EndsTheChainWithTheFailurePiece) {
  const FailureCase& c = GetParam();
  StartConnected("0.001", c.faults(folders_));
  ASSERT_TRUE(WaitForTicks(1, 20000)) << Log();
  const std::string log = Log();
  const bool caretAtEnd = CaretAtEnd();
  app_.Close();
  app_.WaitExit();
  EXPECT_EQ(std::string(kLogConnected) + kLogBackupFailed, log);
  EXPECT_TRUE(caretAtEnd);
  std::vector<std::string> outcomes;
  for (const LogEntry& e : Backups()) outcomes.push_back(e.outcome);
  EXPECT_EQ(c.outcomes, outcomes);
  EXPECT_EQ(c.files[0], static_cast<int>(FilesIn(folders_.d).size()));
  EXPECT_EQ(c.files[1], static_cast<int>(FilesIn(folders_.e).size()));
  EXPECT_EQ(c.files[2], static_cast<int>(FilesIn(folders_.f).size()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BackupFailureE2E,
    ::testing::Values(FailureCase{"SecondFolderUnwritable",
                                  [](const BackupFolders& f) { return "unwritable " + f.e + "\n"; },
                                  {"ok", "error 3201,3013"},
                                  {1, 0, 0}},
                      FailureCase{"ReadErrorAfterProgressMessages",
                                  [](const BackupFolders&) { return std::string("error ZAVAZ 50\n"); },
                                  {"error 3203,3013"},
                                  {0, 0, 0}},
                      FailureCase{"ThirdDiskFull",
                                  [](const BackupFolders& f) { return "disk-full 60 " + f.f + "\n"; },
                                  {"ok", "ok", "error 3202,3013"},
                                  {1, 1, 0}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(BackupE2E, EmptyFirstFolderGivesOnlyTheNotice) {
  folders_.d.clear();
  StartConnected("0.001");
  ASSERT_EQ(std::string(kLogConnected) + kLogFolderMissing, Log());
  ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), kLogFolderMissing) == 2; }, 10000)) << Log();
  EXPECT_EQ(std::string(kLogConnected) + kLogFolderMissing + kLogFolderMissing, Log());
  EXPECT_FALSE(CaretAtEnd()) << "the caret is not moved";
  EXPECT_TRUE(Backups().empty());
}

TEST_F(BackupE2E, EmptyDatabaseBoxIsRejectedByTheServer) {
  StartConnected("0.001", "", "");
  ASSERT_TRUE(WaitForTicks(1, 20000)) << Log();
  EXPECT_TRUE(StartsWith(Log(), std::string(kLogConnected) + kLogBackupFailed)) << Log();
  std::vector<LogEntry> backups = Backups();
  ASSERT_FALSE(backups.empty());
  EXPECT_TRUE(StartsWith(backups[0].text, "backup database  to disk='" + folders_.d)) << backups[0].text;
  EXPECT_TRUE(StartsWith(backups[0].outcome, "error")) << backups[0].outcome;
}

TEST_F(BackupE2E, ServerKilledDuringABackupIsAFailure) {
  StartConnected("0.001", "pause ZAVAZ 50 30\n");
  // The file appears when the server starts writing; then it sits at 50 %.
  ASSERT_TRUE(WaitFor([&] { return !FilesIn(folders_.d).empty(); }, 20000));
  server_.Kill();
  ASSERT_TRUE(WaitForTicks(1, 30000)) << Log();
  EXPECT_TRUE(StartsWith(Log(), std::string(kLogConnected) + kLogBackupFailed)) << Log();
  // The next tick fails too: nobody listens.
  ASSERT_TRUE(WaitForTicks(2, 30000)) << Log();
  const std::string log = Log();
  EXPECT_TRUE(StartsWith(log, std::string(kLogConnected) + kLogBackupFailed + kLogBackupFailed)) << log;
  EXPECT_EQ(0, CountOf(log, kLogBackupDone)) << log;
  EXPECT_TRUE(app_.Responsive());

  // What the killed server left in the first folder never restores, and
  // nothing reached the others.
  const std::string last = CloseAndRecord(app_).log;
  EXPECT_EQ(0, CountOf(last, kLogBackupDone)) << last;
  server_.SetFaults("");
  ASSERT_TRUE(server_.Start());
  const std::vector<FileAudit> audits = AuditFolders(server_, folders_, "ZAVAZ");
  ASSERT_EQ(1u, audits.size());
  EXPECT_EQ(0, audits[0].sets) << AnsiToUtf8(audits[0].path) << " restores";
  EXPECT_EQ(0u, audits[0].path.rfind(folders_.d, 0)) << AnsiToUtf8(audits[0].path);
}

// No query timeout: a backup of over a minute, silent for 20 s at a time
// between its progress messages, still completes.
TEST_F(BackupE2E, LongBackupWithLongSilencesSucceeds) {
  StartConnected("0.001", "pause ZAVAZ 10 21\npause ZAVAZ 50 21\npause ZAVAZ 90 21\n");
  ASSERT_TRUE(WaitFor([&] { return !FilesIn(folders_.d).empty(); }, 20000));
  DWORD started = GetTickCount();
  server_.SetFaults("");  // folders 2 and 3 go at full speed
  ASSERT_TRUE(WaitForTicks(1, 120000)) << Log();
  DWORD seconds = (GetTickCount() - started) / 1000;
  const std::string log = Log();
  EXPECT_GE(seconds, 60u);
  EXPECT_EQ(0, CountOf(log, kLogBackupFailed)) << log;
  EXPECT_TRUE(StartsWith(log, std::string(kLogConnected) + "\r\n")) << log;
  EXPECT_GE(CountOf(log, kLogBackupDone), 1) << log;
  std::vector<LogEntry> backups = Backups();
  ASSERT_GE(backups.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ("ok", backups[i].outcome) << i;
  ExpectEverySuccessHasItsCompleteFiles(server_, folders_, "ZAVAZ", {CloseAndRecord(app_)});
}

// The server is down long enough for a tick to find nobody, then up again:
// the next tick reconnects by itself.
TEST_F(BackupE2E, ServerRestartedBetweenTicksNeedsNoUserAction) {
  StartConnected("0.002");
  ASSERT_TRUE(WaitForTicks(1, 20000)) << Log();
  ASSERT_EQ(1, CountOf(Log(), kLogBackupDone)) << Log();
  server_.Stop();
  ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), kLogBackupFailed) >= 1; }, 20000)) << Log();
  ASSERT_TRUE(server_.Start());
  ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), kLogBackupDone) >= 2; }, 30000)) << Log();
  const ProgramRecord record = CloseAndRecord(app_);
  // Successes, the failures of the downtime, successes again.
  std::string runs;
  for (char c : OutcomeSequence(record.log))
    if (runs.empty() || runs.back() != c) runs += c;
  EXPECT_EQ("SFS", runs) << AnsiToUtf8(record.log);
  EXPECT_EQ(2, CountLogins(server_, "ok")) << "the start, then one reconnection after the restart";
  // Each success stands on its own three complete files.
  ExpectEverySuccessHasItsCompleteFiles(server_, folders_, "ZAVAZ", {record});
}

// A quote in the folder and a hyphen in the database name: the files are
// written where the folder says, and one of them restores through the
// program's own dialog.
TEST_F(BackupE2E, QuoteInTheFolderAndHyphenInTheDatabaseName) {
  folders_ = FreshBackupFolders("it's-" + ScenarioName());
  StartConnected("0.002", "", "Zel-va");
  ASSERT_TRUE(WaitForTicks(1, 20000)) << Log();
  ASSERT_EQ(1, CountOf(Log(), kLogBackupDone)) << Log();
  std::vector<std::string> files = FilesIn(folders_.e);
  ASSERT_EQ(1u, files.size());
  EXPECT_EQ(1u, FilesIn(folders_.d).size());
  EXPECT_EQ(1u, FilesIn(folders_.f).size());
  const std::string original = ReadFileBytes(server_.DatabaseFile("Zel-va"));
  ASSERT_TRUE(WriteFileBytes(server_.DatabaseFile("Zel-va"), std::string(4096, 'x')));

  app_.SendTray(WM_LBUTTONUP);
  ASSERT_TRUE(WaitFor([&] { return app_.Visible(); }));
  app_.Click(Control::按钮3);
  HWND dialog = app_.WaitForFileDialog("请选择备份文件");
  ASSERT_NE(nullptr, dialog);
  app_.ChooseInFileDialog(dialog, folders_.e + files[0]);
  EXPECT_EQ("还原成功!", app_.AnswerMessageBox(60000));
  EXPECT_TRUE(ReadFileBytes(server_.DatabaseFile("Zel-va")) == original);
}
