// What the user sees when things go wrong around the timed backups, with the
// real program under Wine and the stand-in server. Whatever goes wrong, the
// rule is the same (backup_audit.h): every "备份成功" in the log stands for
// the three files of its own tick, each holding a complete copy of the
// database, and a failed backup leaves nothing behind that a restore would
// take for a backup.
//
// Already shown elsewhere, so not repeated here: nothing listening at start
// and a login refused at start (both in
// StartupE2E.ServerDownRetriesEveryThirtySecondsUntilItIsUp), a read error
// after progress messages and a full disk (BackupFailureE2E,
// ReadErrorAfterProgressMessages and ThirdDiskFull), a restart with the
// server back before the next tick
// (BackupE2E.ServerRestartedBetweenTicksNeedsNoUserAction). A backup of
// minutes, a server machine that vanishes and a server given as
// host\INSTANCE whose browser is silent are long rows (long_e2e.cpp).
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "config/scrambler.h"
#include "tests/e2e/backup_audit.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/odbc_trace.h"

namespace {

const char kDatabase[] = "ZAVAZ";
const char kSeed[] = "--seed ZAVAZ:1048576";
const char kEveryFewSeconds[] = "0.001";  // hours: a tick every 3.6 s

// The file name of a path, as the folder listing gives it.
std::string NameOf(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

// A port where something accepts connections and then never says a word, as
// a hung server does: the kernel completes the handshake, nobody answers.
class SilentListener {
  // GetProcAddress hands back a generic pointer; going through void* keeps the
  // compiler from warning about the cast to the real signature.
  template <typename F>
  static F Proc(HMODULE dll, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  }

 public:
  explicit SilentListener(int port) {
    HMODULE dll = LoadLibraryA("ws2_32.dll");
    if (!dll) return;
    auto startup = Proc<int(WSAAPI*)(WORD, WSADATA*)>(dll, "WSAStartup");
    auto open = Proc<SOCKET(WSAAPI*)(int, int, int)>(dll, "socket");
    auto option = Proc<int(WSAAPI*)(SOCKET, int, int, const char*, int)>(dll, "setsockopt");
    auto bind = Proc<int(WSAAPI*)(SOCKET, const sockaddr*, int)>(dll, "bind");
    auto listen = Proc<int(WSAAPI*)(SOCKET, int)>(dll, "listen");
    close_ = Proc<int(WSAAPI*)(SOCKET)>(dll, "closesocket");
    if (!startup || !open || !option || !bind || !listen || !close_) return;
    WSADATA data;
    if (startup(MAKEWORD(2, 2), &data) != 0) return;
    socket_ = open(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET) return;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = static_cast<u_short>(((port & 0xFF) << 8) | ((port >> 8) & 0xFF));
    address.sin_addr.s_addr = 0x0100007F;  // 127.0.0.1
    // The server that had the port may take a moment to let it go.
    for (int attempt = 0; attempt < 100 && !listening_; ++attempt) {
      listening_ =
          bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && listen(socket_, 16) == 0;
      if (!listening_) Sleep(100);
    }
  }
  ~SilentListener() { Close(); }
  bool Listening() const { return listening_; }
  void Close() {
    if (socket_ != INVALID_SOCKET) close_(socket_);
    socket_ = INVALID_SOCKET;
    listening_ = false;
  }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  int(WSAAPI* close_)(SOCKET) = nullptr;
  bool listening_ = false;
};

class FaultE2E : public ::testing::Test {
 protected:
  void SetUp() override { RemoveSettingsFile(); }
  void TearDown() override {
    for (ProgramUnderTest* app : {&app_, &second_})
      if (app->Running()) {
        app->Close();
        app->WaitExit(150000);
      }
  }

  SavedSettings Saved(const std::string& interval = kEveryFewSeconds) const {
    return {server_.Server(), kStandInLogin, kStandInPassword, folders_.d, folders_.e, folders_.f, interval, kDatabase};
  }
  bool StartServer(const std::string& faults = "") {
    server_.SetFaults(faults);
    return server_.Start(kSeed);
  }
  static bool Connected(const ProgramUnderTest& app) { return app.Query(kQueryTrayShown) == 1 && !app.Visible(); }
  // Starts the program with the settings on file and waits until it sits
  // connected in the tray.
  void StartConnected(ProgramUnderTest& app) {
    ASSERT_TRUE(app.Start());
    ASSERT_TRUE(WaitFor([&] { return Connected(app); }, 30000)) << AnsiToUtf8(app.Text(Control::编辑框5));
  }
  // Waits until the log holds `pieces` outcomes of ticks; returns the log.
  std::string WaitForOutcomes(const ProgramUnderTest& app, int pieces, int timeoutMs) {
    std::string log;
    WaitFor([&] { return Outcomes(log = app.LogWhenFree()) >= pieces; }, timeoutMs, 200);
    return log;
  }
  // Closes the program; the log it showed last, read just before it goes.
  std::string CloseAndReadLog(ProgramUnderTest& app) {
    const ProgramRecord r = CloseAndRecord(app);
    readAt_ = r.readAt;
    return r.log;
  }
  std::vector<LogEntry> BackupStatements() const {
    std::vector<LogEntry> backups;
    for (const LogEntry& e : server_.Statements())
      if (e.text.rfind("backup database ", 0) == 0) backups.push_back(e);
    return backups;
  }
  std::vector<std::string> BackupOutcomes() const {
    std::vector<std::string> outcomes;
    for (const LogEntry& e : BackupStatements()) outcomes.push_back(e.outcome);
    return outcomes;
  }
  int Logins(const std::string& outcome) const { return CountLogins(server_, outcome); }
  // The rule, for the one program of the row and its final log.
  std::vector<FileAudit> ExpectEverySuccessBacked(const std::string& log) {
    return ExpectEverySuccessHasItsCompleteFiles(server_, folders_, kDatabase, {{"program", log, {}, readAt_}});
  }
  // Complete sets in the files of one folder.
  static int CompleteIn(const std::vector<FileAudit>& audits, const std::string& folder) {
    int n = 0;
    for (const FileAudit& a : audits) n += a.path.compare(0, folder.size(), folder) == 0 ? a.complete : 0;
    return n;
  }
  // Waits until the server has logged a new login; its connection number.
  int NextLogin(int after) const {
    int conn = 0;
    WaitFor(
        [&] {
          for (const LogEntry& e : server_.Log())
            if (e.kind == "login" && e.outcome == "ok" && e.conn > after) conn = e.conn;
          return conn != 0;
        },
        20000);
    return conn;
  }

  StandIn server_{ScenarioName()};
  BackupFolders folders_ = FreshBackupFolders(ScenarioName());
  ProgramUnderTest app_, second_;
  std::string readAt_;  // when CloseAndReadLog read the log
};

}  // namespace

// A server that takes the connection and never answers: the start gives up
// after the login timeout and says so, the retry timer runs, and once a real
// server listens there the program connects and backs up.
TEST_F(FaultE2E, ServerThatNeverAnswersAtStartIsAFailedConnectionNotAHang) {
  ASSERT_TRUE(StartServer());
  server_.Stop();  // its port is known now
  SilentListener hung(server_.Port());
  ASSERT_TRUE(hung.Listening());
  WriteSettings(Saved());
  const DWORD started = GetTickCount();
  ASSERT_TRUE(app_.Start());
  ASSERT_TRUE(WaitFor([&] { return app_.LogWhenFree(5000) == kLogConnectFailed; }, 60000))
      << AnsiToUtf8(app_.LogWhenFree(5000));
  std::printf("    gave up after %.1f s\n", (GetTickCount() - started) / 1000.0);
  EXPECT_EQ(30000, app_.Query(kQueryPeriod2));
  EXPECT_EQ(0, app_.Query(kQueryPeriod1));
  EXPECT_EQ(1, app_.Query(kQueryTrayShown));
  EXPECT_TRUE(app_.Responsive());

  hung.Close();
  ASSERT_TRUE(server_.Start());
  ASSERT_TRUE(WaitFor([&] { return Connected(app_); }, 45000)) << AnsiToUtf8(app_.LogWhenFree(5000));
  const std::string log = WaitForOutcomes(app_, 1, 30000);
  EXPECT_EQ("S", OutcomeSequence(log)) << AnsiToUtf8(log);
  ExpectEverySuccessBacked(CloseAndReadLog(app_));
}

// The connection drops in the middle of a backup: before the server has said
// anything, or once it has written the whole file but before it finished the
// statement. The program tries the folder once more on a new connection,
// which drops too: the tick is a failure and leaves no file. The next tick,
// with the server behaving, backs up into every folder.
class FaultConnectionDroppedE2E : public FaultE2E, public ::testing::WithParamInterface<int> {};

TEST_P(FaultConnectionDroppedE2E, MidBackupIsAFailureAndTheNextTickRecovers) {
  ASSERT_TRUE(StartServer("drop ZAVAZ " + std::to_string(GetParam()) + "\n"));
  WriteSettings(Saved());
  ASSERT_NO_FATAL_FAILURE(StartConnected(app_));
  std::string log = WaitForOutcomes(app_, 1, 30000);
  ASSERT_EQ("F", OutcomeSequence(log)) << AnsiToUtf8(log);
  EXPECT_EQ(std::vector<std::string>({"dropped", "dropped"}), BackupOutcomes());
  for (const std::string& folder : {folders_.d, folders_.e, folders_.f})
    EXPECT_TRUE(FilesIn(folder).empty()) << AnsiToUtf8(folder) << ": " << AnsiToUtf8(FilesIn(folder).front());

  server_.SetFaults("");
  log = WaitForOutcomes(app_, 2, 30000);
  EXPECT_EQ("FS", OutcomeSequence(log)) << AnsiToUtf8(log);
  log = CloseAndReadLog(app_);
  EXPECT_EQ(std::string(kLogConnected) + kLogBackupFailed,
            log.substr(0, std::strlen(kLogConnected) + std::strlen(kLogBackupFailed)));
  const std::vector<FileAudit> audits = ExpectEverySuccessBacked(log);
  // Nothing in the folders but the backups of the ticks that succeeded (a
  // tick may have run after the log was read).
  int complete = 0;
  for (const ServerTick& t : ServerTicks(server_, folders_)) complete += t.complete ? 1 : 0;
  for (const std::string& folder : {folders_.d, folders_.e, folders_.f})
    EXPECT_EQ(complete, CompleteIn(audits, folder)) << AnsiToUtf8(folder);
}

INSTANTIATE_TEST_SUITE_P(Fault, FaultConnectionDroppedE2E, ::testing::Values(0, 100),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("BeforeAnyMessage")
                                                  : std::string("AfterTheLastProgress");
                         });

// Silent for 17 s after the statement went out, before the first progress
// message: no timeout cuts the backup short.
TEST_F(FaultE2E, BackupSilentForMoreThanFifteenSecondsStillCompletes) {
  ASSERT_TRUE(StartServer("pause ZAVAZ 0 17\n"));
  WriteSettings(Saved());
  ASSERT_NO_FATAL_FAILURE(StartConnected(app_));
  // The file appears when the server starts the backup, before the silence.
  ASSERT_TRUE(WaitFor([&] { return !FilesIn(folders_.d).empty(); }, 20000));
  const DWORD silent = GetTickCount();
  server_.SetFaults("");  // the other folders go at once
  const std::string log = WaitForOutcomes(app_, 1, 60000);
  EXPECT_GE(GetTickCount() - silent, 15000u) << "the silence did not last";
  EXPECT_EQ("S", OutcomeSequence(log)) << AnsiToUtf8(log);
  const std::vector<std::string> outcomes = BackupOutcomes();
  ASSERT_GE(outcomes.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ("ok", outcomes[i]) << i;
  ExpectEverySuccessBacked(CloseAndReadLog(app_));
}

// A slow disk: each of the three backups takes about 20 s of steady
// progress (a tick of a minute; the backup of minutes is a long row). The
// tick succeeds, each file is named after its own start, and the log line
// after the end of the third.
TEST_F(FaultE2E, SlowBackupOfAMinuteCompletesWithEachFileNamedAtItsStart) {
  ASSERT_TRUE(StartServer("rate ZAVAZ 50000\n"));
  WriteSettings(Saved());
  ASSERT_NO_FATAL_FAILURE(StartConnected(app_));
  ASSERT_TRUE(WaitFor([&] { return !FilesIn(folders_.f).empty(); }, 90000));
  server_.SetFaults("");  // later ticks go at full speed
  const std::string log = WaitForOutcomes(app_, 1, 60000);
  ASSERT_EQ('S', OutcomeSequence(log).front()) << AnsiToUtf8(log);
  const std::string last = CloseAndReadLog(app_);
  ExpectEverySuccessBacked(last);

  const std::vector<ServerTick> ticks = ServerTicks(server_, folders_);
  ASSERT_FALSE(ticks.empty());
  ASSERT_TRUE(ticks[0].complete);
  const long long d = TimestampSeconds(NameOf(ticks[0].files[0])), e = TimestampSeconds(NameOf(ticks[0].files[1])),
                  f = TimestampSeconds(NameOf(ticks[0].files[2])), end = TimestampSeconds(SuccessTimes(last)[0]);
  EXPECT_GE(e - d, 15) << AnsiToUtf8(ticks[0].files[0]) << " " << AnsiToUtf8(ticks[0].files[1]);
  EXPECT_GE(f - e, 15) << AnsiToUtf8(ticks[0].files[1]) << " " << AnsiToUtf8(ticks[0].files[2]);
  EXPECT_GE(end - f, 15) << AnsiToUtf8(last);
}

// Two copies of the program started with the same settings file back up the
// same database into the same folders. Lined up on one second, they tick in
// the same second: both ask for the same file name, and the server writes
// the two backups as sets 1 and 2 of one file. Each copy's log shows a
// success for every tick, and every success of either has its own complete
// set in each folder.
TEST_F(FaultE2E, TwoInstancesTickingInTheSameSecondEachGetTheirOwnBackup) {
  ASSERT_TRUE(StartServer());
  WriteSettings(Saved("1"));  // no tick until the two are lined up
  ProgramRecord first{"first copy", "", {}, ""}, second{"second copy", "", {}, ""};
  ASSERT_NO_FATAL_FAILURE(StartConnected(app_));
  first.connections.insert(NextLogin(0));
  ASSERT_NO_FATAL_FAILURE(StartConnected(second_));
  second.connections.insert(NextLogin(*first.connections.rbegin()));

  // 立即开始 in each copy restarts its timer with the interval on file; both
  // clicks fall early in one second, so with a period of 7.2 s both first
  // ticks come in one second too. A machine slow enough to split them gets
  // another try.
  const char* intervals[] = {"0.002", "0.0021", "0.002"};
  std::string clash;
  for (const char* interval : intervals) {
    WriteSettingRaw("sj", interval);
    const int before = Outcomes(app_.LogWhenFree()) + Outcomes(second_.LogWhenFree());
    ASSERT_TRUE(WaitFor(
        [] {
          SYSTEMTIME now;
          GetLocalTime(&now);
          return now.wMilliseconds < 60;
        },
        2000, 5));
    ASSERT_TRUE(app_.ClickAndWait(Control::按钮5));
    first.connections.insert(NextLogin(server_.LastConnection() - 1));
    ASSERT_TRUE(second_.ClickAndWait(Control::按钮5));
    second.connections.insert(NextLogin(*first.connections.rbegin()));
    ASSERT_TRUE(WaitFor([&] { return Outcomes(app_.LogWhenFree()) + Outcomes(second_.LogWhenFree()) >= before + 2; },
                        60000, 200));
    const std::vector<ServerTick> a = ServerTicks(server_, folders_, first.connections),
                                  b = ServerTicks(server_, folders_, second.connections);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    if (a.back().files[0] == b.back().files[0] && !a.back().files[0].empty()) {
      clash = a.back().files[0];
      break;
    }
  }
  ASSERT_FALSE(clash.empty()) << "the two copies never ticked in the same second";

  first = CloseAndRecord(app_, first.name, first.connections);
  second = CloseAndRecord(second_, second.name, second.connections);
  std::printf("    first copy: %s, second copy: %s\n", OutcomeSequence(first.log).c_str(),
              OutcomeSequence(second.log).c_str());
  for (const ProgramRecord* p : {&first, &second}) {
    const std::string seq = OutcomeSequence(p->log);
    EXPECT_EQ(std::string(seq.size(), 'S'), seq) << p->name << ":\n" << AnsiToUtf8(p->log);
    EXPECT_GE(seq.size(), 1u) << p->name;
  }
  const std::vector<FileAudit> audits =
      ExpectEverySuccessHasItsCompleteFiles(server_, folders_, kDatabase, {first, second});
  int clashSets = 0;
  for (const FileAudit& a : audits) clashSets += a.path == clash ? a.complete : 0;
  EXPECT_EQ(2, clashSets) << AnsiToUtf8(clash) << ": both copies' sets restore";
  EXPECT_EQ(Saved().lj, ReadSettingRaw("lj"));
  EXPECT_EQ(Scramble(kStandInPassword, ScramblerKey), ReadSettingRaw("mm"));
}

// The server restarts while the second folder's backup runs, after the first
// folder's backup is complete: the program reconnects, backs up into the
// second folder again and then the third, and the log says 备份成功. The
// first folder holds its complete file, the others theirs and nothing else.
TEST_F(FaultE2E, ServerRestartAfterTheFirstFolderIsRetriedOnANewConnection) {
  ASSERT_TRUE(StartServer("pause ZAVAZ 50 4\n"));
  WriteSettings(Saved("0.002"));
  ASSERT_NO_FATAL_FAILURE(StartConnected(app_));
  ASSERT_TRUE(WaitFor([&] { return !FilesIn(folders_.e).empty(); }, 60000));
  server_.Hangup();
  const std::string log = WaitForOutcomes(app_, 1, 60000);
  server_.SetFaults("");
  EXPECT_EQ(std::string(kLogConnected) + "\r\n", log.substr(0, std::strlen(kLogConnected) + 2)) << AnsiToUtf8(log);
  EXPECT_EQ("S", OutcomeSequence(log)) << AnsiToUtf8(log);
  const std::vector<ServerTick> ticks = ServerTicks(server_, folders_);
  ASSERT_FALSE(ticks.empty());
  std::vector<std::string> seen;
  for (const LogEntry& e : ticks[0].statements) seen.push_back(e.outcome + " " + AnsiToUtf8(e.text));
  EXPECT_EQ(4u, ticks[0].statements.size()) << ::testing::PrintToString(seen);
  if (ticks[0].statements.size() == 4) {
    EXPECT_EQ("dropped", ticks[0].statements[1].outcome);
    EXPECT_NE(ticks[0].statements[0].conn, ticks[0].statements[2].conn) << "retried on a new connection";
  }
  EXPECT_TRUE(ticks[0].complete);
  ExpectEverySuccessBacked(CloseAndReadLog(app_));
}

// The computer's clock goes back between two ticks: a minute, so that new
// backups carry the names of backups already made, then an hour, so that
// they are named before all of them. Wine's local time follows TZ, which
// the program reads when it starts, so each clock is a new start of the
// program. With a tick every 0.72 s the names of a run cover each second.
// Every tick still says 备份成功, a name used twice holds both backups, and
// every success restores.
TEST_F(FaultE2E, ClockGoingBackLosesNoBackup) {
  ASSERT_TRUE(StartServer());
  WriteSettings(Saved("0.0002"));
  struct Run {
    const char* name;
    const char* tz;  // POSIX: hours (and minutes) behind UTC
  } runs[] = {{"on time", "ZVA0"}, {"a minute back", "ZVB0:01"}, {"an hour back", "ZVC1"}};
  std::vector<ProgramRecord> records;
  std::vector<std::vector<ServerTick>> ticks;
  DWORD firstTick = 0;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    if (records.size() == 1) {
      // A minute after the first run's first tick, so its names come again.
      while (GetTickCount() - firstTick < 60500) Sleep(100);
    }
    ProgramUnderTest app;
    const int before = server_.LastConnection();
    ASSERT_TRUE(app.StartThroughShell(std::string("TZ=") + run.tz));
    ASSERT_TRUE(WaitFor([&] { return Connected(app); }, 30000)) << AnsiToUtf8(app.LogWhenFree(5000));
    WaitForOutcomes(app, 1, 30000);
    if (!firstTick) firstTick = GetTickCount();
    WaitForOutcomes(app, 10, 60000);
    std::set<int> connections;
    for (int c = before + 1; c <= server_.LastConnection(); ++c) connections.insert(c);
    const ProgramRecord record = CloseAndRecord(app, run.name, connections);
    const std::string seq = OutcomeSequence(record.log);
    EXPECT_EQ(std::string(seq.size(), 'S'), seq) << AnsiToUtf8(record.log);
    EXPECT_GE(seq.size(), 10u);
    ticks.push_back(ServerTicks(server_, folders_, record.connections, record.readAt));
    records.push_back(record);
  }
  ASSERT_EQ(3u, ticks.size());
  // The names the clock gave: the second run's again the first's, the third
  // run's before all.
  std::vector<std::string> names[3];
  for (int r = 0; r < 3; ++r)
    for (const ServerTick& t : ticks[r])
      if (t.complete) names[r].push_back(t.files[0]);
  int again = 0;
  for (const std::string& n : names[1]) again += std::count(names[0].begin(), names[0].end(), n) > 0;
  std::printf("    names given again after the clock went back a minute: %d of %zu\n", again, names[1].size());
  EXPECT_GE(again, 1) << "no name came twice";
  for (const std::string& late : names[2])
    for (const std::string& early : names[0])
      EXPECT_LT(TimestampSeconds(NameOf(late)), TimestampSeconds(NameOf(early)));
  ExpectEverySuccessHasItsCompleteFiles(server_, folders_, kDatabase, records);
}

// ---------------------------------------------------------------- the server goes away between ticks

// After a good tick the server goes away, or drops the link and refuses the
// program's login (its password was changed), and is still so at the next
// tick: that tick says it failed and leaves no file. Once the server is back
// or takes the login again, the following tick backs up again without the
// user doing anything.
struct GoneCase {
  const char* name;
  bool refusesLogins;  // else the server is down
};

class FaultServerGoneAtATickE2E : public FaultE2E, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(FaultServerGoneAtATickE2E, MissedTickIsReportedAndTheNextOneBacksUp) {
  const GoneCase& c = GetParam();
  ASSERT_TRUE(StartServer());
  WriteSettings(Saved());
  ASSERT_NO_FATAL_FAILURE(StartConnected(app_));
  ASSERT_EQ("S", OutcomeSequence(WaitForOutcomes(app_, 1, 30000)));
  const size_t filesBefore = FilesIn(folders_.d).size();
  if (c.refusesLogins)
    server_.SetFaults("drop ZAVAZ 0\nrefuse-logins *\n");
  else
    server_.Stop();
  std::string log = WaitForOutcomes(app_, 2, 30000);
  ASSERT_EQ("SF", OutcomeSequence(log)) << AnsiToUtf8(log);
  EXPECT_EQ(filesBefore, FilesIn(folders_.d).size());
  EXPECT_EQ(c.refusesLogins ? 1 : 0, Logins("error 18456"));

  if (c.refusesLogins)
    server_.SetFaults("");
  else
    ASSERT_TRUE(server_.Start());
  ASSERT_TRUE(
      WaitFor([&] { return OutcomeSequence(log = app_.LogWhenFree()).find("FS") != std::string::npos; }, 30000, 200))
      << AnsiToUtf8(log);
  log = CloseAndReadLog(app_);
  EXPECT_EQ(0u, OutcomeSequence(log).rfind("SF", 0)) << OutcomeSequence(log);
  ExpectEverySuccessBacked(log);
}

INSTANTIATE_TEST_SUITE_P(Fault, FaultServerGoneAtATickE2E,
                         ::testing::Values(GoneCase{"ServerDown", false}, GoneCase{"LoginRefused", true}),
                         [](const ::testing::TestParamInfo<GoneCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the window closed during a backup

// The window is closed (or the process ended, as "End task" does) while the
// second folder's backup runs. A close waits for the chain, which completes;
// an ended process leaves the first folder's complete backup and nothing of
// the second.
struct ClosedCase {
  const char* name;
  bool kill;
};

class FaultWindowClosedE2E : public FaultE2E, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(FaultWindowClosedE2E, NothingHalfWrittenIsLeft) {
  ASSERT_TRUE(StartServer("pause ZAVAZ 50 3\n"));
  WriteSettings(Saved());
  ASSERT_NO_FATAL_FAILURE(StartConnected(app_));
  ASSERT_TRUE(WaitFor([&] { return !FilesIn(folders_.e).empty(); }, 30000));
  if (GetParam().kill) {
    app_.Kill();
    // The server notices the connection gone and takes back what it began.
    EXPECT_TRUE(WaitFor([&] { return FilesIn(folders_.e).empty(); }, 10000)) << AnsiToUtf8(FilesIn(folders_.e)[0]);
    const std::vector<FileAudit> audits = ExpectEverySuccessBacked("");
    EXPECT_EQ(1, CompleteIn(audits, folders_.d));
    EXPECT_TRUE(FilesIn(folders_.e).empty());
    EXPECT_TRUE(FilesIn(folders_.f).empty());
    return;
  }
  app_.Close();
  const std::string log = app_.LogWhenFree();  // answered when the chain is over, before the close
  EXPECT_EQ(0, app_.WaitExit(60000));
  EXPECT_EQ("S", OutcomeSequence(log)) << AnsiToUtf8(log);
  const std::vector<FileAudit> audits = ExpectEverySuccessBacked(log);
  for (const std::string& folder : {folders_.d, folders_.e, folders_.f})
    EXPECT_EQ(1, CompleteIn(audits, folder)) << AnsiToUtf8(folder);
}

INSTANTIATE_TEST_SUITE_P(Fault, FaultWindowClosedE2E,
                         ::testing::Values(ClosedCase{"Closed", false}, ClosedCase{"ProcessEnded", true}),
                         [](const ::testing::TestParamInfo<ClosedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the settings file

enum class StartOutcome {
  NoSettings,    // the window shows, nothing connects
  ConnectFails,  // the failure notice, the retry timer, never a backup
  BacksUp,       // connected, ticks succeed
  BackupsFail,   // connected, every tick fails
};

struct SettingsCase {
  const char* name;
  std::string (*file)(const SavedSettings&);  // the bytes of the settings file
  StartOutcome outcome;
  std::string log;  // the log right after the start, when it is known
};

std::string IniText(const SavedSettings& s, const std::string& mm) {
  return "[sql]\r\nip=" + s.ip + "\r\nyhm=" + s.yhm + "\r\nmm=" + mm + "\r\nlj=" + s.lj + "\r\nlj7=" + s.lj7 +
         "\r\nlj8=" + s.lj8 + "\r\nsj=" + s.sj + "\r\nSJKM=" + s.SJKM + "\r\n";
}

std::string Scrambled(const SavedSettings& s) { return Scramble(s.password, ScramblerKey); }

class FaultSettingsFileE2E : public FaultE2E, public ::testing::WithParamInterface<SettingsCase> {
 protected:
  // Starts the program on the file and checks what the case expects; returns
  // the log as it stood when the program was closed.
  std::string RunCase(const SettingsCase& c) {
    EXPECT_TRUE(WriteFileBytes(kIniPath, c.file(Saved())));
    // The driver manager's trace shows a connection that names no server.
    OdbcTrace trace(ScenarioName() + ".odbc");
    EXPECT_TRUE(c.outcome == StartOutcome::NoSettings ? app_.StartThroughShell(trace.Variables()) : app_.Start());
    std::string log;
    switch (c.outcome) {
      case StartOutcome::NoSettings: {
        EXPECT_TRUE(WaitFor([&] { return app_.Visible(); }));
        // The start-up sequence ran before the window showed: a connection
        // it made is in the server's log before a later mark.
        std::vector<LogEntry> before;
        EXPECT_TRUE(server_.Mark(&before));
        EXPECT_EQ(0, app_.Query(kQueryTrayShown));
        EXPECT_TRUE(before.empty()) << before.front().kind << " " << before.front().text;
        EXPECT_EQ(0, trace.Calls("SQLDriverConnect")) << trace.Text();
        ExpectConnectButtonIsFirstTraced(app_, server_, trace);
        break;
      }
      case StartOutcome::ConnectFails:
        EXPECT_TRUE(WaitFor([&] { return app_.Query(kQueryPeriod2) == 30000; }, 30000));
        EXPECT_EQ(0, app_.Query(kQueryPeriod1));
        break;
      case StartOutcome::BacksUp:
      case StartOutcome::BackupsFail:
        EXPECT_TRUE(WaitFor([&] { return Connected(app_); }, 30000)) << AnsiToUtf8(app_.LogWhenFree());
        log = WaitForOutcomes(app_, 2, 30000);
        EXPECT_EQ(c.outcome == StartOutcome::BacksUp ? "SS" : "FF", OutcomeSequence(log).substr(0, 2))
            << AnsiToUtf8(log);
        break;
    }
    if (!c.log.empty()) {
      EXPECT_EQ(c.log, app_.LogWhenFree().substr(0, c.log.size()));
    }
    EXPECT_TRUE(app_.Responsive());
    log = CloseAndReadLog(app_);
    if (c.outcome != StartOutcome::BacksUp) {
      EXPECT_EQ(0, CountOf(log, kLogBackupDone)) << AnsiToUtf8(log);
      EXPECT_TRUE(BackupOutcomes().empty() || c.outcome == StartOutcome::BackupsFail);
    }
    ExpectEverySuccessBacked(log);
    return log;
  }
};

TEST_P(FaultSettingsFileE2E, StartsAsTheFileAllowsAndNeverReportsABackupItDidNotMake) {
  ASSERT_TRUE(StartServer());
  RunCase(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Fault, FaultSettingsFileE2E,
    ::testing::Values(
        // Written only up to the middle of the password: the folders are
        // gone, the password is wrong.
        SettingsCase{"CutShortInThePassword",
                     [](const SavedSettings& s) {
                       const std::string text = IniText(s, Scrambled(s));
                       return text.substr(0, text.find("mm=") + 3 + 10);
                     },
                     StartOutcome::ConnectFails, std::string(kLogConnectFailed) + kLogFolderMissing},
        // Bytes that are no text at all, zero bytes among them.
        SettingsCase{"Garbage",
                     [](const SavedSettings&) {
                       std::string bytes;
                       unsigned v = 12345;
                       for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((v = v * 1103515245 + 12345) >> 16);
                       return bytes;
                     },
                     StartOutcome::NoSettings, ""},
        // Edited and saved as UTF-16 with a byte-order mark, as Notepad's
        // "Unicode" does: the platform reads it like the ANSI file.
        SettingsCase{"SavedAsUtf16",
                     [](const SavedSettings& s) {
                       const std::string text = IniText(s, Scrambled(s));
                       std::wstring wide(text.size(), L'\0');
                       wide.resize(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, text.data(),
                                                                           static_cast<int>(text.size()), &wide[0],
                                                                           static_cast<int>(wide.size()))));
                       return std::string("\xFF\xFE", 2) +
                              std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
                     },
                     StartOutcome::BacksUp, kLogConnected},
        // Values over 10 KB that still read as good settings once cut to
        // 10239 bytes: blanks after the server and login, commas after the
        // password, zeros after the interval.
        SettingsCase{"HugeValuesThatStillRead",
                     [](const SavedSettings& s) {
                       SavedSettings h = s;
                       h.ip += std::string(12000, ' ');
                       h.yhm += std::string(12000, ' ');
                       h.sj += std::string(12000, '0');
                       return IniText(h, Scrambled(s) + std::string(12000, ','));
                     },
                     StartOutcome::BacksUp, kLogConnected},
        // A server name of 12 KB: the connection fails, nothing breaks.
        SettingsCase{"HugeServerName",
                     [](const SavedSettings& s) {
                       SavedSettings h = s;
                       h.ip = std::string(12000, 'x');
                       return IniText(h, Scrambled(s));
                     },
                     StartOutcome::ConnectFails, kLogConnectFailed},
        // A first folder of 12 KB: the server cannot write there, every tick
        // fails.
        SettingsCase{"HugeFolder",
                     [](const SavedSettings& s) {
                       SavedSettings h = s;
                       h.lj = s.lj + std::string(12000, 'a') + "\\";
                       return IniText(h, Scrambled(s));
                     },
                     StartOutcome::BackupsFail, kLogConnected}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// A settings file that refuses every write (held open by another program
// that lets others read but not write): the program starts from it and
// backs up. A setting changed in the window is written and the write is
// refused, which Wine's trace of the profile calls shows; the file stays as
// it was, backups go on, and once the file is free again a change is saved.
TEST_F(FaultE2E, SettingsFileThatRefusesWritesChangesNothingAndBackupsGoOn) {
  ASSERT_TRUE(StartServer());
  WriteSettings(Saved());
  const std::string before = ReadFileBytes(kIniPath);
  struct Held {
    HANDLE h = CreateFileA(kIniPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ~Held() { Release(); }
    void Release() {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      h = INVALID_HANDLE_VALUE;
    }
  } held;
  ASSERT_NE(INVALID_HANDLE_VALUE, held.h);
  const std::string trace = server_.Dir() + "\\profile-trace.log";
  ASSERT_TRUE(app_.StartThroughShell("WINEDEBUG=trace+profile,warn+profile", trace));
  ASSERT_TRUE(WaitFor([&] { return Connected(app_); }, 30000)) << AnsiToUtf8(app_.LogWhenFree(5000));
  const size_t traced = ReadFileBytes(trace).size();
  app_.SetText(Control::编辑框6, "2");  // its save is refused
  std::string log = WaitForOutcomes(app_, 2, 30000);
  EXPECT_EQ("SS", OutcomeSequence(log).substr(0, 2)) << AnsiToUtf8(log);
  EXPECT_EQ("2", app_.Text(Control::编辑框6));
  EXPECT_TRUE(ReadFileBytes(kIniPath) == before) << ReadFileBytes(kIniPath);

  // The trace after the change: the call that writes sj=2, then the open of
  // the file for writing failing with a sharing violation (error 32).
  const std::string after = ReadFileBytes(trace).substr(traced);
  const size_t write = after.find("WritePrivateProfileString");
  const size_t value = after.find("L\"sj\", L\"2\"", write == std::string::npos ? 0 : write);
  EXPECT_NE(std::string::npos, write) << after.substr(0, 2000);
  EXPECT_NE(std::string::npos, value) << after.substr(0, 2000);
  EXPECT_NE(std::string::npos, after.find("Error 32 opening file", value == std::string::npos ? 0 : value))
      << after.substr(0, 2000);

  held.Release();
  app_.SetText(Control::编辑框6, "0.0010");
  EXPECT_EQ("0.0010", ReadSettingRaw("sj")) << "saved once the file takes writes";
  log = CloseAndReadLog(app_);
  ExpectEverySuccessBacked(log);
}

// ---------------------------------------------------------------- a stored password that is not hexadecimal

// The value under mm decodes, by the fixed rules, into some other password:
// the login is refused (or never reaches the server), the start says so and
// retries, and the program goes on working.
class FaultStoredPasswordE2E : public FaultE2E, public ::testing::WithParamInterface<const char*> {};

TEST_P(FaultStoredPasswordE2E, GivesAFailedConnectionAndRetries) {
  ASSERT_TRUE(StartServer());
  WriteSettings(Saved());
  WriteSettingRaw("mm", Utf8ToAnsi(GetParam()));
  ASSERT_TRUE(app_.Start());
  ASSERT_TRUE(WaitFor([&] { return app_.LogWhenFree(5000) == kLogConnectFailed; }, 30000))
      << AnsiToUtf8(app_.LogWhenFree(5000));
  EXPECT_EQ(30000, app_.Query(kQueryPeriod2));
  EXPECT_EQ(0, app_.Query(kQueryPeriod1));
  EXPECT_TRUE(app_.Responsive());
  EXPECT_EQ(0, Logins("ok"));
  std::printf("    refused logins: %d\n", Logins("error 18456"));
  app_.Close();
  EXPECT_EQ(0, app_.WaitExit());
  EXPECT_TRUE(BackupStatements().empty());
}

INSTANTIATE_TEST_SUITE_P(Fault, FaultStoredPasswordE2E,
                         ::testing::Values("plumcart48203957",  // the password itself, typed in by hand
                                           "ZZ,QQ,XY,",         // letters beyond F
                                           "7",                 // a lone digit
                                           "A1, B2, C3,",       // blanks, which shift the pairs
                                           "密码,错误,"));      // double-byte characters
