// Start-up, reconnection, the connect button and the database list, with the
// real program under Wine talking to the stand-in server through ODBC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/scrambler.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/log_texts.h"
#include "tests/e2e/odbc_trace.h"

namespace {

// Seconds since midnight of a log time "YYYY-MM-DDTHH:MM:SS.mmm".
double SecondsOfDay(const std::string& t) {
  // Characters 11-12 are the hour, 14-15 the minute, and 17 on the seconds with their fraction. A
  // time part of 01:02:03.500 gives 3723.5. A shorter string gives -1.
  if (t.size() < 23) return -1;
  return std::stoi(t.substr(11, 2)) * 3600 + std::stoi(t.substr(14, 2)) * 60 + std::stod(t.substr(17));
}

class StartupE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveSettingsFile();
    // Every test starts with the ZAVAZ and Alpha databases on a running server.
    ASSERT_TRUE(server_.Start("--seed ZAVAZ:65536 --seed Alpha:65536"));
  }
  void TearDown() override {
    // Only a program that is still running is closed and waited for. The server is stopped by
    // server_'s destructor afterwards.
    if (app_.Running()) {
      app_.Close();
      app_.WaitExit();
    }
  }
  SavedSettings Saved() const {
    // Settings that point the program at this server and login, the three fresh folders and the
    // ZAVAZ database.
    return {server_.Server(), kStandInLogin, kStandInPassword, folders_.d, folders_.e, folders_.f, "1", "ZAVAZ"};
  }
  // Counts as connected only when the tray icon is shown and the window is hidden.
  bool Connected() { return app_.Query(kQueryTrayShown) == 1 && !app_.Visible(); }

  StandIn server_{ScenarioName()};
  OdbcTrace trace_{ScenarioName() + ".odbc"};
  BackupFolders folders_ = FreshBackupFolders(ScenarioName());
  ProgramUnderTest app_;
};

}  // namespace

TEST_F(StartupE2E, FirstStartWithoutSettingsMakesNoConnection) {
  ASSERT_TRUE(app_.StartThroughShell(trace_.Variables()));
  ASSERT_TRUE(WaitFor([&] { return app_.Visible(); }));
  // The start-up sequence ran before the window showed, and no timer is
  // armed to run it again: a connection it made would be in the server's
  // log before a later mark.
  std::vector<LogEntry> before;
  // The mark is a fence: any connection the start-up made would be logged before it.
  ASSERT_TRUE(server_.Mark(&before));
  // An empty list means not even a login reached the server before the mark.
  EXPECT_TRUE(before.empty()) << before.front().kind << " " << before.front().text;
  EXPECT_TRUE(app_.Visible());
  EXPECT_FALSE(app_.Minimised());
  EXPECT_EQ(0, app_.Query(kQueryTrayShown));
  EXPECT_EQ(0, app_.Query(kQueryPeriod1));
  EXPECT_EQ(0, app_.Query(kQueryPeriod2));
  EXPECT_EQ("", app_.Text(Control::编辑框5)) << "the default first folder is not empty";
  // The trace confirms that no connection was attempted, not even one that never reached the
  // server.
  EXPECT_EQ(0, trace_.Calls("SQLDriverConnect")) << trace_.Text();
  ExpectConnectButtonIsFirstTraced(app_, server_, trace_);
}

TEST_F(StartupE2E, SavedSettingsConnectArmTheBackupTimerAndHideIntoTheTray) {
  WriteSettings(Saved());
  ASSERT_TRUE(app_.Start());
  ASSERT_TRUE(WaitFor([&] { return Connected(); }, 20000));
  EXPECT_EQ(kLogConnected, app_.Text(Control::编辑框5));
  // 3600000 ms is one hour.
  EXPECT_EQ(3600000, app_.Query(kQueryPeriod1));
  EXPECT_EQ(0, app_.Query(kQueryPeriod2));
  EXPECT_TRUE(app_.Minimised());
  EXPECT_FALSE(app_.Visible());
  EXPECT_EQ(kTrayTip, app_.TrayTip());
  EXPECT_EQ(server_.Server(), app_.Text(Control::编辑框1));
  EXPECT_EQ(kStandInLogin, app_.Text(Control::编辑框2));
  EXPECT_EQ(kStandInPassword, app_.Text(Control::编辑框3));
  EXPECT_EQ("ZAVAZ", app_.Text(Control::组合框1));
  for (const std::string& folder : {folders_.d, folders_.e, folders_.f}) EXPECT_TRUE(FileExists(folder)) << folder;
  // Exactly one successful login: the start-up connected once and did not retry.
  EXPECT_EQ(1, CountLogins(server_, "ok"));
  EXPECT_TRUE(server_.Statements().empty()) << "nothing runs before the first tick";
}

// 按钮5 runs the sequence again with the interval as saved.
TEST_F(StartupE2E, IntervalTextsGiveTheBackupPeriod) {
  WriteSettings(Saved());
  ASSERT_TRUE(app_.Start());
  ASSERT_TRUE(WaitFor([&] { return Connected(); }, 20000));
  // Expected periods are the hours times 3600000 ms. For example, 0.5 gives 1800000 and 24 gives
  // 86400000. 596.5 gives 2147400000, below 2147483647; 596.53 and 1194 would pass that limit and
  // expect 0.
  struct Case {
    const char* interval;
    int period;
  };
  // Each row differs from the one before, so its arrival shows the click ran.
  const Case cases[] = {
      {"0.5", 1800000},      {"596.53", 0}, {"２", 7200000},  {"1194", 0},
      {"596.5", 2147400000}, {"小时", 0},   {"24", 86400000}, {"-2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    app_.SetText(Control::编辑框6, c.interval);
    // The interval text is in the settings file as soon as it is typed, before any click.
    ASSERT_EQ(c.interval, ReadSettingRaw("sj"));
    app_.Click(Control::按钮5);
    // Waits up to 20000 for the period to match; since rows differ, a match can only come from
    // this click.
    EXPECT_TRUE(WaitFor([&] { return app_.Query(kQueryPeriod1) == c.period; }, 20000)) << app_.Query(kQueryPeriod1);
    EXPECT_EQ(kLogConnected, app_.Text(Control::编辑框5));
  }
  EXPECT_FALSE(app_.Visible());
}

TEST_F(StartupE2E, ServerDownRetriesEveryThirtySecondsUntilItIsUp) {
  // Stop keeps port_, so Saved() below names a port with no listener.
  server_.Stop();  // its port is known now, and nothing listens there
  WriteSettings(Saved());
  ASSERT_TRUE(app_.Start());
  ASSERT_TRUE(WaitFor([&] { return app_.Text(Control::编辑框5) == kLogConnectFailed; }, 20000))
      << app_.Text(Control::编辑框5);
  EXPECT_EQ(30000, app_.Query(kQueryPeriod2));
  EXPECT_EQ(0, app_.Query(kQueryPeriod1));
  EXPECT_EQ(1, app_.Query(kQueryTrayShown));
  EXPECT_EQ(kTrayTip, app_.TrayTip());
  EXPECT_TRUE(app_.Visible()) << "the window stays as it was";
  EXPECT_FALSE(app_.Minimised());

  // Up, but refusing every login: the next tick's attempt shows in its log.
  server_.SetFaults("refuse-logins *\n");
  ASSERT_TRUE(server_.Start());
  // 40000 leaves room for one 30 s tick.
  ASSERT_TRUE(WaitFor([&] { return CountLogins(server_, "error 18456") == 1; }, 40000));
  // Read once the attempt's handler has finished.
  EXPECT_EQ(kLogConnectFailed, app_.LogWhenFree()) << "replaced, not lengthened";
  EXPECT_EQ(30000, app_.Query(kQueryPeriod2));
  EXPECT_TRUE(app_.Visible());
  SaveScreenshot("waiting-to-reconnect");

  // With the faults file empty, the next tick's login succeeds.
  server_.SetFaults("");
  ASSERT_TRUE(WaitFor([&] { return Connected(); }, 40000));
  EXPECT_EQ(kLogConnected, app_.Text(Control::编辑框5));
  EXPECT_EQ(3600000, app_.Query(kQueryPeriod1));
  EXPECT_EQ(0, app_.Query(kQueryPeriod2));
  EXPECT_EQ(1, CountLogins(server_, "error 18456"));
  ASSERT_EQ(1, CountLogins(server_, "ok"));
  // Both stay -1 if no such login is logged. The last matching entry of each kind wins.
  double refused = -1, accepted = -1;
  for (const LogEntry& e : server_.Log()) {
    if (e.kind == "login" && e.outcome == "error 18456") refused = SecondsOfDay(e.time);
    if (e.kind == "login" && e.outcome == "ok") accepted = SecondsOfDay(e.time);
  }
  EXPECT_NEAR(30.0, accepted - refused, 3.0) << "one attempt every 30 s";
}

// Each case runs its own program from fresh settings; the fixture's app_ is never started here.
TEST_F(StartupE2E, EmptyFirstFolderAddsTheNoticeAfterTheOutcome) {
  struct Case {
    bool serverUp;
    std::string log;
  };
  const Case cases[] = {
      {true, std::string(kLogConnected) + kLogFolderMissing},
      {false, std::string(kLogConnectFailed) + kLogFolderMissing},  // an empty line between the two
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverUp ? "server up" : "server down");
    // Only the second case stops the server, and it stays stopped to the end of the test.
    if (!c.serverUp) server_.Stop();
    SavedSettings s = Saved();
    s.lj = "";
    WriteSettings(s);
    ProgramUnderTest app;
    ASSERT_TRUE(app.Start());
    EXPECT_TRUE(WaitFor([&] { return app.Text(Control::编辑框5) == c.log; }, 20000)) << app.Text(Control::编辑框5);
    app.Close();
    // The program must exit with code 0 after Close.
    EXPECT_EQ(0, app.WaitExit());
  }
}

TEST_F(StartupE2E, ConnectButtonListsTheDatabasesAndSavesTheBoxesAsShown) {
  {
    // A database with a Chinese name, made the way a server gets one.
    CreateDirectoryA(folders_.d.c_str(), nullptr);
    OdbcClient client;
    ASSERT_TRUE(client.Connect(server_.Server())) << client.LastError();
    ASSERT_TRUE(client.Execute("backup database Alpha to disk='" + folders_.d + "alpha'")) << client.LastError();
    // The copy of Alpha is restored under a non-ASCII name, so the list must carry it.
    ASSERT_TRUE(client.Execute("RESTORE DATABASE 销售库 FROM disk='" + folders_.d + "alpha'")) << client.LastError();
  }
  ASSERT_TRUE(app_.Start());
  ASSERT_TRUE(WaitFor([&] { return app_.Visible(); }));
  // Blanks are dropped for the connection but saved as the boxes show them.
  const std::string login = "s a", password = std::string("plumcart ") + (kStandInPassword + 8);
  app_.SetText(Control::编辑框1, server_.Server());
  app_.SetText(Control::编辑框2, login);
  app_.SetText(Control::编辑框3, password);
  app_.Click(Control::按钮1);
  HWND box = app_.WaitForMessageBox();
  ASSERT_NE(nullptr, box);
  EXPECT_EQ("连接成功", app_.MessageBoxText(box));
  // System databases come first, then the two seeds, then the restored copy.
  const std::vector<std::string> databases = {"master", "tempdb", "model", "msdb", "ZAVAZ", "Alpha", "销售库"};
  EXPECT_EQ(databases, app_.ListItems(Control::组合框1)) << "the server's order";
  EXPECT_EQ("", app_.Text(Control::组合框1)) << "nothing picked";
  EXPECT_EQ("备份(ZAVAZ)", app_.Text(Control::按钮2));
  EXPECT_EQ("还原(ZAVAZ )", app_.Text(Control::按钮3));
  // Nothing is written while the message box is still open.
  EXPECT_EQ("", ReadSettingRaw("ip")) << "saved once the box is closed";
  app_.PressOk(box);

  // The scrambled password is waited for first; the other two are checked after it.
  EXPECT_TRUE(WaitFor([&] { return ReadSettingRaw("mm") != ""; }));
  EXPECT_EQ(server_.Server(), ReadSettingRaw("ip"));
  EXPECT_EQ(login, ReadSettingRaw("yhm"));
  // The saved password is the scramble of the text as typed, blank included.
  EXPECT_EQ(Scramble(password, ScramblerKey), ReadSettingRaw("mm"));

  // Opening the list asks the server again.
  app_.DropDown(Control::组合框1, true);
  EXPECT_EQ(databases, app_.ListItems(Control::组合框1));
  SaveScreenshot("after-connect");
  app_.DropDown(Control::组合框1, false);
  int queries = 0;
  for (const LogEntry& e : server_.Statements()) {
    // The prefix test skips only the set-up's two statements.
    if (e.text.rfind("backup ", 0) == 0 || e.text.rfind("RESTORE ", 0) == 0) continue;  // the set-up above
    EXPECT_EQ("select name,dbid from sysdatabases", e.text);
    EXPECT_EQ("ok", e.outcome);
    ++queries;
  }
  // One query for the click and one for opening the list.
  EXPECT_EQ(2, queries);

  // Nothing else moved: no timers, no log, no icon.
  EXPECT_EQ(0, app_.Query(kQueryPeriod1));
  EXPECT_EQ(0, app_.Query(kQueryPeriod2));
  EXPECT_EQ("", app_.Text(Control::编辑框5));
  EXPECT_EQ(0, app_.Query(kQueryTrayShown));
  EXPECT_TRUE(app_.Visible());
}

TEST_F(StartupE2E, ConnectButtonWithABadPasswordSavesNothing) {
  ASSERT_TRUE(app_.Start());
  ASSERT_TRUE(WaitFor([&] { return app_.Visible(); }));
  app_.SetText(Control::编辑框1, server_.Server());
  app_.SetText(Control::编辑框2, kStandInLogin);
  app_.SetText(Control::编辑框3, "wrong");
  app_.Click(Control::按钮1);
  // Only the refusal text appears; no success box.
  EXPECT_EQ("连接失败", app_.AnswerMessageBox());
  // The program takes a message of ours once the click's handler is over
  // (or shows a box of its own meanwhile).
  ASSERT_TRUE(app_.Responsive(30000));
  // No second box followed the refusal.
  EXPECT_EQ(nullptr, app_.FindMessageBox());
  EXPECT_EQ("", ReadSettingRaw("ip"));
  EXPECT_EQ("", ReadSettingRaw("yhm"));
  EXPECT_EQ("", ReadSettingRaw("mm"));
  // The button texts stay as at start-up, without a database name.
  EXPECT_EQ("手动数据库", app_.Text(Control::按钮2));
  EXPECT_EQ("恢复数据库", app_.Text(Control::按钮3));
  EXPECT_TRUE(app_.ListItems(Control::组合框1).empty());
  // The bad password reached the server exactly once.
  EXPECT_EQ(1, CountLogins(server_, "error 18456"));
  EXPECT_TRUE(server_.Statements().empty());
}

TEST_F(StartupE2E, OpeningTheListWithoutAConnectionEmptiesListAndText) {
  ASSERT_TRUE(app_.Start());
  ASSERT_TRUE(WaitFor([&] { return app_.Visible(); }));
  HWND combo = app_.Control(Control::组合框1);
  // Items are put in directly through the Win32 message, with no server involved.
  for (const char* item : {"ZAVAZ", "old"}) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  ASSERT_EQ("ZAVAZ", app_.Text(Control::组合框1));
  app_.DropDown(Control::组合框1, true);
  EXPECT_TRUE(app_.ListItems(Control::组合框1).empty());
  EXPECT_EQ("", app_.Text(Control::组合框1));
  app_.DropDown(Control::组合框1, false);
  EXPECT_EQ("", app_.Text(Control::组合框1));
  // An empty log shows that opening the list made no login attempt.
  EXPECT_TRUE(server_.Log().empty());
}

TEST_F(StartupE2E, StartNowWithoutSavedSettingsOnlyCreatesTheFolders) {
  ASSERT_TRUE(app_.StartThroughShell(trace_.Variables()));
  ASSERT_TRUE(WaitFor([&] { return app_.Visible(); }));
  app_.SetText(Control::编辑框4, folders_.d);
  app_.SetText(Control::编辑框7, folders_.e);
  app_.SetText(Control::编辑框8, folders_.f);
  app_.Click(Control::按钮5);
  // Start-now with no saved settings still creates all three folders.
  EXPECT_TRUE(WaitFor([&] { return FileExists(folders_.d) && FileExists(folders_.e) && FileExists(folders_.f); }));
  EXPECT_EQ("", app_.Text(Control::编辑框5));

  app_.SetText(Control::编辑框4, "");
  app_.Click(Control::按钮5);
  // With the first folder emptied, the log holds only the notice, with no connection outcome.
  EXPECT_TRUE(WaitFor([&] { return app_.Text(Control::编辑框5) == kLogFolderMissing; })) << app_.Text(Control::编辑框5);
  EXPECT_EQ(0, app_.Query(kQueryPeriod1));
  EXPECT_EQ(0, app_.Query(kQueryPeriod2));
  EXPECT_EQ(0, app_.Query(kQueryTrayShown));
  EXPECT_TRUE(app_.Visible());
  // Not even a login reached the server during either click.
  EXPECT_TRUE(server_.Log().empty()) << "no connection attempt";
  EXPECT_EQ(0, trace_.Calls("SQLDriverConnect")) << trace_.Text();
  ExpectConnectButtonIsFirstTraced(app_, server_, trace_);
}
