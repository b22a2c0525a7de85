// Rows that take minutes or need a network of their own, run once by
// tests/e2e/long/run.sh inside a private network namespace (ZELVAR_LONG and
// ZELVAR_IN_NETNS set); elsewhere they skip. Each ends with the rule of the
// fault rows: every "备份成功" has its own complete files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/backup_audit.h"
#include "tests/e2e/driver.h"

namespace {

const char kDatabase[] = "ZAVAZ";
const char kSeed[] = "--seed ZAVAZ:1048576";
const char kInstance[] = "ZVSQL";

// The file name of a path.
std::string NameOf(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

// Seconds of a statement-log time "YYYY-MM-DDTHH:MM:SS.mmm" within its day.
double LogSeconds(const std::string& t) {
  if (t.size() < 23) return -1;
  return std::stoi(t.substr(11, 2)) * 3600 + std::stoi(t.substr(14, 2)) * 60 + std::stod(t.substr(17));
}

class LongE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Not asked for: the main run leaves the long rows out by its filter.
    if (EnvOr("ZELVAR_LONG").empty())
      GTEST_SKIP() << "a long row: tests/e2e/long/run.sh runs it in a network namespace of its own";
    ASSERT_FALSE(EnvOr("ZELVAR_IN_NETNS").empty()) << "a long row needs the network namespace of tests/e2e/long/run.sh";
    RemoveSettingsFile();
  }
  void TearDown() override {
    if (!EnvOr("ZELVAR_IN_NETNS").empty()) RunShell("iptables -F INPUT");
    if (app_.Running()) {
      app_.Close();
      app_.WaitExit(300000);
    }
  }
  SavedSettings Saved(const std::string& interval, const std::string& ip = "") const {
    return {ip.empty() ? server_.Server() : ip,
            kStandInLogin,
            kStandInPassword,
            folders_.d,
            folders_.e,
            folders_.f,
            interval,
            kDatabase};
  }
  bool Connected() const { return app_.Query(kQueryTrayShown) == 1 && !app_.Visible(); }
  // The log once it holds `pieces` outcomes; polled in short requests, so a
  // backup of minutes does not run into the request's timeout.
  std::string WaitForOutcomes(int pieces, int timeoutMs) {
    std::string log;
    WaitFor([&] { return Outcomes(log = app_.LogWhenFree(2000)) >= pieces; }, timeoutMs, 500);
    return log;
  }

  StandIn server_{ScenarioName()};
  BackupFolders folders_ = FreshBackupFolders(ScenarioName());
  ProgramUnderTest app_;
};

}  // namespace

// The server writes each backup at 5500 bytes a second: over three minutes
// for each folder, some ten for the tick. The timer falls due many times
// meanwhile; no second tick runs beside the first (the server sees no other
// statement while it runs), and when it is over one pending tick runs at
// once, not one per missed period. The slow tick says 备份成功 after
// its third file, each file is named after its own start.
TEST_F(LongE2E, BackupOfThreeMinutesPerFolderKeepsTheTicksInLine) {
  server_.SetFaults("rate ZAVAZ 5500\n");
  ASSERT_TRUE(server_.Start(kSeed));
  WriteSettings(Saved("0.005"));  // 18 s
  ASSERT_TRUE(app_.Start());
  ASSERT_TRUE(WaitFor([&] { return Connected(); }, 30000));
  ASSERT_TRUE(WaitFor([&] { return !FilesIn(folders_.d).empty(); }, 60000));
  const DWORD started = GetTickCount();
  bool fastAgain = false;
  std::string log;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (!fastAgain && !FilesIn(folders_.f).empty()) {
          server_.SetFaults("");  // the third backup keeps its rate; later ticks go at full speed
          fastAgain = true;
        }
        return Outcomes(log = app_.LogWhenFree(1000)) >= 1;
      },
      900000, 1000))
      << "no outcome after " << (GetTickCount() - started) / 1000 << " s";
  std::printf("    the slow tick took %.1f min\n", (GetTickCount() - started) / 60000.0);

  // The pending tick, then the next one a period later.
  log = WaitForOutcomes(3, 120000);
  const ProgramRecord record = CloseAndRecord(app_);
  EXPECT_EQ("SSS", OutcomeSequence(record.log).substr(0, 3)) << AnsiToUtf8(record.log);
  const std::vector<ServerTick> ticks = ServerTicks(server_, folders_, {}, record.readAt);
  ASSERT_GE(ticks.size(), 3u);
  ASSERT_TRUE(ticks[0].complete);
  // Nothing else reached the server while the slow tick ran: its three
  // statements come first, and every other one ends after its third.
  EXPECT_EQ(3u, ticks[0].statements.size());
  const double end = LogSeconds(ticks[0].statements.back().time);
  for (size_t i = 1; i < ticks.size(); ++i)
    for (const LogEntry& e : ticks[i].statements) EXPECT_GT(LogSeconds(e.time), end) << AnsiToUtf8(e.text);
  // The timer keeps its phase: it falls due at the first tick's start plus
  // whole periods, and one expiry waits while a tick runs. So one tick starts
  // at once after the slow one, and the next no earlier than the first slot
  // after that pending tick began; a second pending tick would start as soon
  // as the first ended. A tick starts when its first file is named (whole
  // seconds, hence the second of slack).
  ASSERT_TRUE(ticks[1].complete && ticks[2].complete);
  const std::vector<std::string> said = SuccessTimes(record.log);
  ASSERT_GE(said.size(), 2u);
  const long long period = 18, first = TimestampSeconds(NameOf(ticks[0].files[0])), slowEnd = TimestampSeconds(said[0]),
                  pending = TimestampSeconds(NameOf(ticks[1].files[0])), pendingEnd = TimestampSeconds(said[1]),
                  next = TimestampSeconds(NameOf(ticks[2].files[0]));
  const long long slot = first + period * ((pending - first) / period + 1);
  std::printf(
      "    pending tick %lld s after the slow one; next tick %lld s after its slot (the pending tick ended "
      "%lld s before the slot)\n",
      pending - slowEnd, next - slot, slot - pendingEnd);
  EXPECT_LE(pending - slowEnd, 3) << "the pending tick runs at once";
  EXPECT_GE(next, slot - 1) << "a second tick was pending: it started " << slot - next << " s before its slot";

  const long long d = first, e = TimestampSeconds(NameOf(ticks[0].files[1])),
                  f = TimestampSeconds(NameOf(ticks[0].files[2]));
  EXPECT_GE(e - d, 180);
  EXPECT_GE(f - e, 180);
  EXPECT_GE(slowEnd - f, 180);
  ExpectEverySuccessHasItsCompleteFiles(server_, folders_, kDatabase, {record});
}

// The server's machine vanishes while a backup runs: every packet to and
// from its port is dropped, nothing closes the connection. The driver
// notices by its keep-alive probes: the tick reports 备份失败 after about a
// minute (the reconnect it tries meanwhile finds nobody). Nothing in the
// folders passes for a backup that is not one. Once the machine is back,
// the next tick reconnects and backs up.
TEST_F(LongE2E, ServerMachineVanishingMidBackupIsAFailureAfterAboutAMinute) {
  server_.SetFaults("pause ZAVAZ 50 20\n");
  ASSERT_TRUE(server_.Start(kSeed));
  WriteSettings(Saved("0.001"));
  ASSERT_TRUE(app_.Start());
  ASSERT_TRUE(WaitFor([&] { return Connected(); }, 30000));
  ASSERT_TRUE(WaitFor([&] { return !FilesIn(folders_.d).empty(); }, 30000));
  const std::string port = std::to_string(server_.Port());
  ASSERT_TRUE(RunShell("iptables -I INPUT -p tcp --dport " + port + " -j DROP && iptables -I INPUT -p tcp --sport " +
                       port + " -j DROP"));
  const DWORD vanished = GetTickCount();
  server_.SetFaults("");
  std::string log = WaitForOutcomes(1, 300000);
  const double seconds = (GetTickCount() - vanished) / 1000.0;
  std::printf("    the tick failed %.1f s after the machine vanished\n", seconds);
  EXPECT_EQ(std::string(kLogConnected) + kLogBackupFailed,
            log.substr(0, std::strlen(kLogConnected) + std::strlen(kLogBackupFailed)))
      << AnsiToUtf8(log);
  // The driver's keep-alive waits 40 s of quiet before its first probe: an
  // earlier failure is not the vanished machine's.
  EXPECT_GE(seconds, 40) << "reported before the keep-alive could notice";
  EXPECT_LT(seconds, 100) << "reported long after a minute";

  ASSERT_TRUE(RunShell("iptables -F INPUT"));
  const int failures = CountOf(app_.LogWhenFree(), kLogBackupFailed);
  ASSERT_TRUE(WaitFor([&] { return CountOf(log = app_.LogWhenFree(2000), kLogBackupDone) >= 1; }, 120000, 500))
      << AnsiToUtf8(log);
  const ProgramRecord record = CloseAndRecord(app_);
  // After the failures the machine was away for, every tick succeeds.
  const std::string seq = OutcomeSequence(record.log);
  EXPECT_EQ(std::string(static_cast<size_t>(failures), 'F') + std::string(seq.size() - failures, 'S'), seq);
  EXPECT_LE(failures, 2) << AnsiToUtf8(record.log);
  ExpectEverySuccessHasItsCompleteFiles(server_, folders_, kDatabase, {record});
}

// The server is given as host\INSTANCE and the SQL Server Browser does not
// answer: its datagrams are dropped, so nothing, not even the kernel, says a
// word. The start says the connection failed and the retry timer runs. Once
// the browser answers, the program connects by itself within a retry.
TEST_F(LongE2E, InstanceNameWithTheBrowserSilentConnectsOnceItAnswers) {
  ASSERT_TRUE(RunShell("iptables -I INPUT -p udp --dport 1434 -j DROP"));
  ASSERT_TRUE(server_.Start(kSeed));  // no browser
  WriteSettings(Saved("1", std::string("127.0.0.1\\") + kInstance));
  ASSERT_TRUE(app_.Start());
  ASSERT_TRUE(WaitFor([&] { return app_.LogWhenFree(2000) == kLogConnectFailed; }, 90000))
      << AnsiToUtf8(app_.LogWhenFree(2000));
  EXPECT_EQ(30000, app_.Query(kQueryPeriod2));
  EXPECT_EQ(0, app_.Query(kQueryPeriod1));
  EXPECT_EQ(1, app_.Query(kQueryTrayShown));
  EXPECT_TRUE(app_.Visible());
  EXPECT_TRUE(server_.Log().empty()) << "nothing reached the server without its port";
  // The driver asked the browser, and the question was swallowed.
  EXPECT_TRUE(RunShell("n=$(iptables -L INPUT -v -x -n | awk '/udp dpt:1434/ {print $1}'); test \"${n:-0}\" -gt 0"))
      << "no datagram to the browser was dropped";

  ASSERT_TRUE(RunShell("iptables -D INPUT -p udp --dport 1434 -j DROP"));
  server_.Stop();
  ASSERT_TRUE(server_.Start(std::string(kSeed) + " --browser-port 1434 --instance " + kInstance));
  const DWORD answering = GetTickCount();
  ASSERT_TRUE(WaitFor([&] { return Connected(); }, 90000)) << AnsiToUtf8(app_.LogWhenFree(2000));
  std::printf("    connected %.1f s after the browser answered\n", (GetTickCount() - answering) / 1000.0);
  EXPECT_EQ(kLogConnected, app_.LogWhenFree());
  EXPECT_EQ(3600000, app_.Query(kQueryPeriod1));
  EXPECT_EQ(0, app_.Query(kQueryPeriod2));
  int logins = 0;
  for (const LogEntry& e : server_.Log()) logins += e.kind == "login" && e.outcome == "ok";
  EXPECT_EQ(1, logins);
}

// A backup that is silent for over three minutes before its first progress
// message: no query timeout cuts it short, the tick succeeds and its files
// restore.
TEST_F(LongE2E, BackupSilentForThreeMinutesStillCompletes) {
  server_.SetFaults("pause ZAVAZ 0 190\n");
  ASSERT_TRUE(server_.Start(kSeed));
  WriteSettings(Saved("0.001"));
  ASSERT_TRUE(app_.Start());
  ASSERT_TRUE(WaitFor([&] { return Connected(); }, 30000));
  // The file appears when the server starts the backup, before the silence.
  ASSERT_TRUE(WaitFor([&] { return !FilesIn(folders_.d).empty(); }, 30000));
  const DWORD silent = GetTickCount();
  server_.SetFaults("");  // the other folders go at once
  const std::string log = WaitForOutcomes(1, 400000);
  const double seconds = (GetTickCount() - silent) / 1000.0;
  std::printf("    the tick reported %.1f s after the silence began\n", seconds);
  EXPECT_GE(seconds, 180) << "the silence did not last";
  // The tick that fell due meanwhile may have run already: every outcome is a
  // success, the slow one first.
  const std::string seq = OutcomeSequence(log);
  EXPECT_EQ(std::string(std::max<std::size_t>(seq.size(), 1), 'S'), seq) << AnsiToUtf8(log);
  const ProgramRecord record = CloseAndRecord(app_);
  ExpectEverySuccessHasItsCompleteFiles(server_, folders_, kDatabase, {record});
}
