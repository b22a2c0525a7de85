// What the user sees when things go wrong around the timed backups, with the
// real program under Wine and the stand-in server. Whatever goes wrong, the
// rule is the same: every "备份成功" in the log stands for a complete copy of
// the database in each of the three folders, and a failed backup leaves
// nothing behind that a restore would take for a backup.
//
// Already shown elsewhere, so not repeated here: nothing listening at start
// and a login refused at start (both in
// StartupE2E.ServerDownRetriesEveryThirtySecondsUntilItIsUp), a read error
// after progress messages
// and a full disk (BackupFailureE2E, ReadErrorAfterProgressMessages and
// ThirdDiskFull), a restart with the server back before the next tick
// (BackupE2E.ServerRestartedBetweenTicksNeedsNoUserAction).
#include <winsock2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/scrambler.h"
#include "tests/e2e/driver.h"

namespace {

const char kConnected[] = "连接数据库成功";
const char kConnectFailed[] = "连接数据库失败,30秒钟后自动重新连接！\r\n";
const char kFolderMissing[] = "\r\n路径或时间设置不能为空，为空时不能自动备份";
const char kBackupDone[] = "备份成功";
const char kBackupFailed[] = "\r\n备份失败\r\n";
const char kDatabase[] = "ZAVAZ";
const char kSeed[] = "--seed ZAVAZ:1048576";
const char kEveryFewSeconds[] = "0.001";  // hours: a tick every 3.6 s

int Count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

int Outcomes(const std::string& log) { return Count(log, kBackupDone) + Count(log, kBackupFailed); }

// The outcomes of the ticks in the order the log shows them: 'S' for a
// success piece, 'F' for a failure piece.
std::string OutcomeSequence(const std::string& log) {
  std::string seq;
  for (size_t at = 0;;) {
    size_t done = log.find(kBackupDone, at), failed = log.find(kBackupFailed, at);
    if (done == std::string::npos && failed == std::string::npos) return seq;
    if (done < failed) {
      seq += 'S';
      at = done + std::strlen(kBackupDone);
    } else {
      seq += 'F';
      at = failed + std::strlen(kBackupFailed);
    }
  }
}

// The log once the program's thread is free: a running backup holds it for
// as long as the server takes, so the wait can be long. One request, so that
// nothing the program has queued runs between two of them. "<busy>" on
// timeout.
std::string LogWhenFree(const ProgramUnderTest& app, int timeoutMs = 150000) {
  HWND box = app.Control(Control::编辑框5);
  std::string text(256 * 1024, '\0');
  if (!box || !SendMessageTimeoutA(box, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_NORMAL,
                                   timeoutMs, nullptr))
    return "<busy>";
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Seconds since midnight of the time in a file name or log piece made by the
// program ("2026年12月12日10时5分7秒..."): its fourth to sixth numbers.
int SecondsOfDay(const std::string& name) {
  std::vector<int> numbers;
  for (size_t i = 0; i < name.size();) {
    if (name[i] >= '0' && name[i] <= '9') {
      int v = 0;
      while (i < name.size() && name[i] >= '0' && name[i] <= '9') v = v * 10 + (name[i++] - '0');
      numbers.push_back(v);
    } else {
      i += static_cast<unsigned char>(name[i]) >= 0x80 ? 2 : 1;
    }
  }
  numbers.resize(6, 0);
  return numbers[3] * 3600 + numbers[4] * 60 + numbers[5];
}

// What the server makes of the files in one folder.
struct FolderAudit {
  std::vector<std::string> files;
  int complete = 0;                 // backup sets that restore to the database as it is
  std::vector<std::string> broken;  // files, or sets, that do not
};

// Restores every backup set of every file in the folder under a new name and
// compares the result with the database. A file can hold several sets when
// two backups got the same name.
FolderAudit Audit(const StandIn& server, const std::string& folder) {
  static int restores = 0;
  FolderAudit audit;
  OdbcClient client;
  if (!client.Connect(server.Server())) {
    audit.broken.push_back("no connection for the audit: " + client.LastError());
    return audit;
  }
  const std::string original = ReadFileBytes(server.DatabaseFile(kDatabase));
  for (const std::string& name : FilesIn(folder)) {
    audit.files.push_back(name);
    for (int set = 1; set < 10; ++set) {
      const std::string copy = "faultcheck" + std::to_string(++restores);
      if (!client.Execute("RESTORE DATABASE " + copy + " FROM disk='" + folder + name + "' WITH FILE = " +
                          std::to_string(set))) {
        if (set == 1) audit.broken.push_back(name + ": " + client.LastError());
        break;
      }
      if (ReadFileBytes(server.DatabaseFile(copy)) == original) ++audit.complete;
      else audit.broken.push_back(name + " set " + std::to_string(set) + " differs from the database");
    }
  }
  return audit;
}

std::string Describe(const FolderAudit& a) {
  std::string s = std::to_string(a.complete) + " complete;";
  for (const std::string& f : a.files) s += " [" + AnsiToUtf8(f) + "]";
  for (const std::string& b : a.broken) s += "\n  broken: " + AnsiToUtf8(b);
  return s;
}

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
      listening_ = bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                   listen(socket_, 16) == 0;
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
    WaitFor([&] { return Outcomes(log = LogWhenFree(app)) >= pieces; }, timeoutMs, 200);
    return log;
  }
  // Closes the program; the log it showed last, read just before it goes:
  // the sent request is answered before the posted close, once any backup
  // that runs has ended.
  std::string CloseAndReadLog(ProgramUnderTest& app) {
    std::string log = LogWhenFree(app);
    app.Close();
    EXPECT_EQ(0, app.WaitExit(150000));
    return log;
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
  int Logins(const std::string& outcome) const {
    int n = 0;
    for (const LogEntry& e : server_.Log())
      if (e.kind == "login" && e.outcome == outcome) ++n;
    return n;
  }
  // The rule: each success piece in the logs has its complete backup in
  // every folder, and no folder holds anything else. Returns the audits.
  std::vector<FolderAudit> ExpectSuccessesBackedByCompleteFiles(int successes) {
    std::vector<FolderAudit> audits;
    for (const std::string& folder : {folders_.d, folders_.e, folders_.f}) {
      audits.push_back(Audit(server_, folder));
      const FolderAudit& a = audits.back();
      EXPECT_GE(a.complete, successes) << AnsiToUtf8(folder) << ": " << Describe(a);
      EXPECT_TRUE(a.broken.empty()) << AnsiToUtf8(folder) << ": " << Describe(a);
    }
    return audits;
  }

  StandIn server_{ScenarioName()};
  BackupFolders folders_ = FreshBackupFolders(ScenarioName());
  ProgramUnderTest app_, second_;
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
  ASSERT_TRUE(WaitFor([&] { return LogWhenFree(app_, 5000) == kConnectFailed; }, 60000))
      << AnsiToUtf8(LogWhenFree(app_, 5000));
  std::printf("    gave up after %.1f s\n", (GetTickCount() - started) / 1000.0);
  EXPECT_EQ(30000, app_.Query(kQueryPeriod2));
  EXPECT_EQ(0, app_.Query(kQueryPeriod1));
  EXPECT_EQ(1, app_.Query(kQueryTrayShown));
  EXPECT_TRUE(app_.Responsive());

  hung.Close();
  ASSERT_TRUE(server_.Start());
  ASSERT_TRUE(WaitFor([&] { return Connected(app_); }, 45000)) << AnsiToUtf8(LogWhenFree(app_, 5000));
  const std::string log = WaitForOutcomes(app_, 1, 30000);
  EXPECT_EQ("S", OutcomeSequence(log)) << AnsiToUtf8(log);
  const std::string last = CloseAndReadLog(app_);
  ExpectSuccessesBackedByCompleteFiles(Count(last, kBackupDone));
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
  EXPECT_EQ(std::string(kConnected) + kBackupFailed, log.substr(0, std::strlen(kConnected) + std::strlen(kBackupFailed)));
  std::vector<FolderAudit> audits = ExpectSuccessesBackedByCompleteFiles(Count(log, kBackupDone));
  for (const FolderAudit& a : audits) EXPECT_EQ(Count(log, kBackupDone), a.complete);
}

INSTANTIATE_TEST_SUITE_P(Fault, FaultConnectionDroppedE2E, ::testing::Values(0, 100),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? std::string("BeforeAnyMessage") : std::string("AfterTheLastProgress");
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
  const std::string last = CloseAndReadLog(app_);
  ExpectSuccessesBackedByCompleteFiles(Count(last, kBackupDone));
}

// A slow disk: each of the three backups takes about 20 s of steady
// progress. The tick succeeds, each file is named after its own start, and
// the log line after the end of the third.
TEST_F(FaultE2E, BackupLastingMinutesCompletesWithEachFileNamedAtItsStart) {
  ASSERT_TRUE(StartServer("rate ZAVAZ 50000\n"));
  WriteSettings(Saved());
  ASSERT_NO_FATAL_FAILURE(StartConnected(app_));
  ASSERT_TRUE(WaitFor([&] { return !FilesIn(folders_.f).empty(); }, 90000));
  server_.SetFaults("");  // later ticks go at full speed
  const std::string log = WaitForOutcomes(app_, 1, 60000);
  ASSERT_EQ('S', OutcomeSequence(log).front()) << AnsiToUtf8(log);
  const std::string first = CloseAndReadLog(app_);

  std::vector<FolderAudit> audits = ExpectSuccessesBackedByCompleteFiles(Count(first, kBackupDone));
  // The slow tick's files are the earliest of each folder.
  int starts[3];
  for (int i = 0; i < 3; ++i) {
    ASSERT_FALSE(audits[i].files.empty()) << i;
    starts[i] = 24 * 3600;
    for (const std::string& name : audits[i].files) starts[i] = std::min(starts[i], SecondsOfDay(name));
  }
  const int d = starts[0], e = starts[1], f = starts[2];
  const size_t piece = first.find(kBackupDone);
  const int end = SecondsOfDay(first.substr(std::strlen(kConnected), piece - std::strlen(kConnected)));
  EXPECT_GE(e - d, 15) << Describe(audits[0]) << "\n" << Describe(audits[1]);
  EXPECT_GE(f - e, 15) << Describe(audits[1]) << "\n" << Describe(audits[2]);
  EXPECT_GE(end - f, 15) << AnsiToUtf8(first);
}

// Two copies of the program started with the same settings file tick
// together and back up the same database into the same folders, at times in
// the same second. Each success either reports still has its own complete
// backup; a copy that could not get the file says the tick failed.
TEST_F(FaultE2E, TwoInstancesSharingTheSettingsFileNeverClaimABackupTheyDidNotMake) {
  ASSERT_TRUE(StartServer());
  WriteSettings(Saved());
  ASSERT_TRUE(app_.Start());
  ASSERT_TRUE(second_.Start());
  ASSERT_TRUE(WaitFor([&] { return Connected(app_) && Connected(second_); }, 30000));
  WaitForOutcomes(app_, 3, 30000);
  WaitForOutcomes(second_, 3, 30000);
  const std::string logs[2] = {CloseAndReadLog(app_), CloseAndReadLog(second_)};
  EXPECT_GE(Outcomes(logs[0]), 3) << AnsiToUtf8(logs[0]);
  EXPECT_GE(Outcomes(logs[1]), 3) << AnsiToUtf8(logs[1]);
  std::printf("    first: %s, second: %s\n", OutcomeSequence(logs[0]).c_str(), OutcomeSequence(logs[1]).c_str());
  ExpectSuccessesBackedByCompleteFiles(Count(logs[0], kBackupDone) + Count(logs[1], kBackupDone));
  EXPECT_EQ(Saved().lj, ReadSettingRaw("lj"));
  EXPECT_EQ(Scramble(kStandInPassword, ScramblerKey), ReadSettingRaw("mm"));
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
  if (c.refusesLogins) server_.SetFaults("drop ZAVAZ 0\nrefuse-logins *\n");
  else server_.Stop();
  std::string log = WaitForOutcomes(app_, 2, 30000);
  ASSERT_EQ("SF", OutcomeSequence(log)) << AnsiToUtf8(log);
  EXPECT_EQ(filesBefore, FilesIn(folders_.d).size());
  EXPECT_EQ(c.refusesLogins ? 1 : 0, Logins("error 18456"));

  if (c.refusesLogins) server_.SetFaults("");
  else ASSERT_TRUE(server_.Start());
  ASSERT_TRUE(WaitFor([&] { return OutcomeSequence(log = LogWhenFree(app_)).find("FS") != std::string::npos; },
                      30000, 200))
      << AnsiToUtf8(log);
  log = CloseAndReadLog(app_);
  EXPECT_EQ(0u, OutcomeSequence(log).rfind("SF", 0)) << OutcomeSequence(log);
  ExpectSuccessesBackedByCompleteFiles(Count(log, kBackupDone));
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
    std::vector<FolderAudit> audits = ExpectSuccessesBackedByCompleteFiles(0);
    EXPECT_EQ(1, audits[0].complete);
    EXPECT_TRUE(audits[1].files.empty());
    EXPECT_TRUE(audits[2].files.empty());
    return;
  }
  app_.Close();
  const std::string log = LogWhenFree(app_);  // answered when the chain is over, before the close
  EXPECT_EQ(0, app_.WaitExit(60000));
  EXPECT_EQ("S", OutcomeSequence(log)) << AnsiToUtf8(log);
  std::vector<FolderAudit> audits = ExpectSuccessesBackedByCompleteFiles(1);
  for (const FolderAudit& a : audits) EXPECT_EQ(1, a.complete);
}

INSTANTIATE_TEST_SUITE_P(Fault, FaultWindowClosedE2E,
                         ::testing::Values(ClosedCase{"Closed", false}, ClosedCase{"ProcessEnded", true}),
                         [](const ::testing::TestParamInfo<ClosedCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- the settings file

enum class StartOutcome {
  NoSettings,     // the window shows, nothing connects
  ConnectFails,   // the failure notice, the retry timer, never a backup
  BacksUp,        // connected, ticks succeed
  BackupsFail,    // connected, every tick fails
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
    EXPECT_TRUE(app_.Start());
    std::string log;
    switch (c.outcome) {
      case StartOutcome::NoSettings:
        EXPECT_TRUE(WaitFor([&] { return app_.Visible(); }));
        Sleep(1000);
        EXPECT_EQ(0, app_.Query(kQueryTrayShown));
        EXPECT_TRUE(server_.Log().empty()) << server_.LogLines().front();
        break;
      case StartOutcome::ConnectFails:
        EXPECT_TRUE(WaitFor([&] { return app_.Query(kQueryPeriod2) == 30000; }, 30000));
        EXPECT_EQ(0, app_.Query(kQueryPeriod1));
        break;
      case StartOutcome::BacksUp:
      case StartOutcome::BackupsFail:
        EXPECT_TRUE(WaitFor([&] { return Connected(app_); }, 30000)) << AnsiToUtf8(LogWhenFree(app_));
        log = WaitForOutcomes(app_, 2, 30000);
        EXPECT_EQ(c.outcome == StartOutcome::BacksUp ? "SS" : "FF", OutcomeSequence(log).substr(0, 2)) << AnsiToUtf8(log);
        break;
    }
    if (!c.log.empty()) {
      EXPECT_EQ(c.log, LogWhenFree(app_).substr(0, c.log.size()));
    }
    EXPECT_TRUE(app_.Responsive());
    log = CloseAndReadLog(app_);
    if (c.outcome != StartOutcome::BacksUp) {
      EXPECT_EQ(0, Count(log, kBackupDone)) << AnsiToUtf8(log);
      EXPECT_TRUE(BackupOutcomes().empty() || c.outcome == StartOutcome::BackupsFail);
    }
    ExpectSuccessesBackedByCompleteFiles(Count(log, kBackupDone));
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
                     StartOutcome::ConnectFails, std::string(kConnectFailed) + kFolderMissing},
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
                       wide.resize(static_cast<size_t>(MultiByteToWideChar(
                           CP_ACP, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                           static_cast<int>(wide.size()))));
                       return std::string("\xFF\xFE", 2) +
                              std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
                     },
                     StartOutcome::BacksUp, kConnected},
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
                     StartOutcome::BacksUp, kConnected},
        // A server name of 12 KB: the connection fails, nothing breaks.
        SettingsCase{"HugeServerName",
                     [](const SavedSettings& s) {
                       SavedSettings h = s;
                       h.ip = std::string(12000, 'x');
                       return IniText(h, Scrambled(s));
                     },
                     StartOutcome::ConnectFails, kConnectFailed},
        // A first folder of 12 KB: the server cannot write there, every tick
        // fails.
        SettingsCase{"HugeFolder",
                     [](const SavedSettings& s) {
                       SavedSettings h = s;
                       h.lj = s.lj + std::string(12000, 'a') + "\\";
                       return IniText(h, Scrambled(s));
                     },
                     StartOutcome::BackupsFail, kConnected}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// A settings file that refuses every write (held open by another program
// that lets others read but not write): the program starts from it, backs
// up, and a setting changed in the window is simply not saved.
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
  ASSERT_NO_FATAL_FAILURE(StartConnected(app_));
  app_.SetText(Control::编辑框6, "2");  // its save is refused
  std::string log = WaitForOutcomes(app_, 2, 30000);
  EXPECT_EQ("SS", OutcomeSequence(log).substr(0, 2)) << AnsiToUtf8(log);
  EXPECT_TRUE(app_.Responsive());
  log = CloseAndReadLog(app_);
  held.Release();
  EXPECT_TRUE(ReadFileBytes(kIniPath) == before) << ReadFileBytes(kIniPath);
  EXPECT_EQ(kEveryFewSeconds, ReadSettingRaw("sj"));
  ExpectSuccessesBackedByCompleteFiles(Count(log, kBackupDone));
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
  ASSERT_TRUE(WaitFor([&] { return LogWhenFree(app_, 5000) == kConnectFailed; }, 30000))
      << AnsiToUtf8(LogWhenFree(app_, 5000));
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

