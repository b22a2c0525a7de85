// The start-up sequence, the reconnect timer, the start-now and connect
// buttons and the database list against a live stand-in server.
#include <gtest/gtest.h>

#include "config/scrambler.h"
#include "connection/startup_sequence.h"
#include "tests/native/support/live_server.h"

namespace {

const char kTip[] = "Zelvar管理软件自动备份数据";
// The databases the test server reports, in the order the list must show them.
const std::vector<std::string> kServerDatabases = {"master", "tempdb", "model", "msdb", "ZAVAZ", "my-db"};

using StartupOnServer = LiveServerTest;

TEST_F(StartupOnServer, SavedSettingsConnectArmTheBackupAndMinimise) {
  FakeProgram app;
  SaveSettings(app.settings);
  // Cleared so the expected password can only come from mm, unscrambled.
  app.ui.texts[Control::编辑框3] = "";
  app.ui.texts[Control::编辑框5] = "earlier text";
  RunStartupSequence(app.ui, app.settings, app.program.外部数据库1);

  EXPECT_TRUE(app.program.外部数据库1.IsConnected());
  EXPECT_EQ(app.Log(), "连接数据库成功");
  EXPECT_EQ(app.ui.Text(Control::编辑框3), kPassword);  // unscrambled from mm
  // 3600000 ms is one hour on the backup timer 时钟1; on success the retry timer stays off.
  EXPECT_EQ(app.ui.timers[Control::时钟1].period, 3600000);
  EXPECT_EQ(app.ui.timers[Control::时钟2].period, 0);
  // A successful start minimises the window once and creates the three folders in box order.
  EXPECT_EQ(app.ui.stateWrites, std::vector<int>{kStateMinimised});
  EXPECT_EQ(app.ui.trayTips, std::vector<std::string>{kTip});
  EXPECT_EQ(app.ui.createdFolders, (std::vector<std::string>{"D:\\", "E:\\", "F:\\"}));
  EXPECT_TRUE(app.ui.messages.empty());
}

TEST_F(StartupOnServer, EmptyFirstFolderAddsTheNoticeAfterTheSuccessText) {
  FakeProgram app;
  SaveSettings(app.settings);
  app.settings.values["lj"] = "";
  RunStartupSequence(app.ui, app.settings, app.program.外部数据库1);
  // The success text has no CR LF of its own, so the notice follows on the next line without an
  // empty one, and 时钟1 is armed even though folder 1 is empty.
  EXPECT_EQ(app.Log(), "连接数据库成功\r\n路径或时间设置不能为空，为空时不能自动备份");
  EXPECT_EQ(app.ui.timers[Control::时钟1].period, 3600000);
}

// The interval box as the sequence turns it into the backup timer's period.
// An interval that does not fit a positive 32-bit period stops the timer
// rather than wrapping around (1194 hours would wrap to 3432704 ms).
TEST_F(StartupOnServer, IntervalBecomesTheBackupPeriod) {
  // Interval text and the period 时钟1 must end up with; the interval counts hours at 3600000 ms
  // apiece.
  const struct {
    const char* interval;
    int period;
  } cases[] = {
      {"1", 3600000}, {"0.5", 1800000},      {"24", 86400000}, {"２", 7200000}, {"abc", 0},  {"", 0},
      {"-2", 0},      {"596.5", 2147400000}, {"596.53", 0},    {"1000", 0},     {"1194", 0},
  };
  // Worked values: 0.5 h gives 1800000 ms; full-width ２ reads as 2; 596.5 h gives 2147400000 ms,
  // under the 2147483647 limit, while 596.53 h would give 2147508000 ms and so yields 0.
  for (const auto& c : cases) {
    // Labels each failing case with its interval text.
    SCOPED_TRACE(c.interval);
    FakeProgram app;
    SaveSettings(app.settings);
    app.settings.values["sj"] = c.interval;
    RunStartupSequence(app.ui, app.settings, app.program.外部数据库1);
    // Checks the connection worked, so a zero period comes from the interval and not from a failed
    // start.
    ASSERT_EQ(app.Log(), "连接数据库成功");
    EXPECT_EQ(app.ui.timers[Control::时钟1].period, c.period);
  }
}

TEST_F(StartupOnServer, BlanksAreLeftOutOfTheConnectionButStayInTheBoxes) {
  FakeProgram app;
  SaveSettings(app.settings);
  // Leading ASCII blank and trailing full-width blank around the server's address.
  const std::string saved = " " + server().server() + "　";  // a full-width blank at the end
  app.settings.values["ip"] = saved;
  app.settings.values["yhm"] = "s a";
  app.settings.values["mm"] = Scramble("plumcart 4820 3957", ScramblerKey);
  RunStartupSequence(app.ui, app.settings, app.program.外部数据库1);
  // Login succeeds with a blank inside the user name and inside the password, so blanks are left
  // out everywhere, not only at the ends, while each box keeps the saved text.
  EXPECT_EQ(app.Log(), "连接数据库成功");
  EXPECT_EQ(app.ui.Text(Control::编辑框1), saved);
  EXPECT_EQ(app.ui.Text(Control::编辑框2), "s a");
  EXPECT_EQ(app.ui.Text(Control::编辑框3), "plumcart 4820 3957");
}

TEST_F(StartupOnServer, RetryTickConnectsOnceLoginsWorkAgain) {
  FakeProgram app;
  SaveSettings(app.settings);
  // Makes the server refuse every login until the faults are cleared.
  server().SetFaults("refuse-logins *\n");
  RunStartupSequence(app.ui, app.settings, app.program.外部数据库1);
  ASSERT_EQ(app.Log(), "连接数据库失败,30秒钟后自动重新连接！\r\n");
  ASSERT_EQ(app.ui.timers[Control::时钟2].period, 30000);
  EXPECT_EQ(app.ui.timers[Control::时钟1].period, 0);
  EXPECT_TRUE(app.ui.stateWrites.empty());

  ASSERT_TRUE(app.ui.Tick(Control::时钟2));
  EXPECT_EQ(app.ui.timers[Control::时钟2].period, 30000);
  // A tick that still fails keeps the retry countdown running rather than restarting it.
  EXPECT_EQ(app.ui.timers[Control::时钟2].starts, 1);

  server().SetFaults("");
  // This tick reruns the whole sequence: the success text replaces the failure, 时钟2 stops and 时钟1
  // is armed.
  ASSERT_TRUE(app.ui.Tick(Control::时钟2));
  EXPECT_EQ(app.Log(), "连接数据库成功");
  EXPECT_EQ(app.ui.timers[Control::时钟2].period, 0);
  EXPECT_EQ(app.ui.timers[Control::时钟1].period, 3600000);
  EXPECT_EQ(app.ui.stateWrites, std::vector<int>{kStateMinimised});
  // Three tips: the start and each of the two ticks.
  EXPECT_EQ(app.ui.trayTips, (std::vector<std::string>{kTip, kTip, kTip}));
  // False once 时钟2 is stopped: no further retry follows a success.
  EXPECT_FALSE(app.ui.Tick(Control::时钟2));
}

// After a failed start the user corrects the password and connects; the next
// retry tick runs with the saved correction.
TEST_F(StartupOnServer, ConnectButtonAfterAFailedStartFeedsTheNextRetry) {
  FakeProgram app;
  SaveSettings(app.settings);
  app.settings.values["mm"] = Scramble("wrong", ScramblerKey);
  RunStartupSequence(app.ui, app.settings, app.program.外部数据库1);
  ASSERT_EQ(app.ui.timers[Control::时钟2].period, 30000);

  app.ui.Type(Control::编辑框3, kPassword);
  // A successful click saves the boxes, mm included, so the next tick reads the corrected
  // password.
  app.ui.Click(Control::按钮1);
  ASSERT_EQ(app.ui.messages, std::vector<std::string>{"连接成功"});
  EXPECT_EQ(app.ui.timers[Control::时钟2].period, 30000);  // the button leaves the timers alone
  EXPECT_EQ(app.ui.timers[Control::时钟1].period, 0);

  ASSERT_TRUE(app.ui.Tick(Control::时钟2));
  EXPECT_EQ(app.Log(), "连接数据库成功");
  EXPECT_EQ(app.ui.timers[Control::时钟1].period, 3600000);
  EXPECT_EQ(app.ui.timers[Control::时钟2].period, 0);
}

TEST_F(StartupOnServer, StartNowKeepsAnUnchangedIntervalCountingAndRestartsAChangedOne) {
  FakeProgram app;
  StartConnected(app);
  // StartConnected leaves the backup timer started once.
  ASSERT_EQ(app.ui.timers[Control::时钟1].starts, 1);

  // With the interval unchanged, the button's rerun of the sequence keeps 时钟1 counting; the nine
  // folders are 3 from the start, 3 from the button and 3 from its rerun.
  app.ui.Click(Control::按钮5);
  EXPECT_EQ(app.ui.timers[Control::时钟1].period, 3600000);
  EXPECT_EQ(app.ui.timers[Control::时钟1].starts, 1);
  // The button creates the folders, then the sequence creates them again.
  EXPECT_EQ(app.ui.createdFolders.size(), 9u);

  // A changed interval restarts 时钟1 with the new period: 2 hours gives 7200000 ms and a second
  // start.
  app.ui.Type(Control::编辑框6, "2");
  app.ui.Click(Control::按钮5);
  EXPECT_EQ(app.ui.timers[Control::时钟1].period, 7200000);
  EXPECT_EQ(app.ui.timers[Control::时钟1].starts, 2);
  // The log is replaced on each run, so a single success text remains.
  EXPECT_EQ(app.Log(), "连接数据库成功");
}

TEST_F(StartupOnServer, ConnectButtonListsTheDatabasesAndSavesTheBoxesAsShown) {
  FakeProgram app;
  // A trailing blank on the server, and a leading one on the user below, show that the saved
  // values keep them.
  const std::string serverWithBlank = server().server() + " ";
  app.ui.texts[Control::编辑框1] = serverWithBlank;
  app.ui.texts[Control::编辑框2] = " sa";
  app.ui.texts[Control::编辑框3] = "plumcart 48203957";
  app.ui.texts[Control::编辑框5] = "log";
  // Runs while the message box is still open.
  app.ui.whileMessageOpen = [&](const std::string&) {
    // Saved only once the user has closed the box.
    EXPECT_TRUE(app.settings.writes.empty());
  };
  app.ui.Click(Control::按钮1);

  EXPECT_EQ(app.ui.messages, std::vector<std::string>{"连接成功"});
  // The list takes the databases in server order, and the combo text is left empty.
  EXPECT_EQ(app.ui.listItems, kServerDatabases);
  EXPECT_EQ(app.ui.Text(Control::组合框1), "");  // nothing picked yet
  EXPECT_EQ(app.ui.captions[Control::按钮2], "备份(ZAVAZ)");
  EXPECT_EQ(app.ui.captions[Control::按钮3], "还原(ZAVAZ )");
  // Only ip, yhm and mm are saved, in that order, mm scrambled the way the sequence expects it.
  EXPECT_EQ(app.settings.writes,
            (std::vector<std::pair<std::string, std::string>>{
                {"ip", serverWithBlank}, {"yhm", " sa"}, {"mm", Scramble("plumcart 48203957", ScramblerKey)}}));
  // Nothing else moves: timers, log, icon, window, folders.
  EXPECT_EQ(app.ui.timers[Control::时钟1].period, 0);
  EXPECT_EQ(app.ui.timers[Control::时钟2].period, 0);
  EXPECT_EQ(app.Log(), "log");
  EXPECT_TRUE(app.ui.trayTips.empty());
  EXPECT_TRUE(app.ui.stateWrites.empty());
  EXPECT_TRUE(app.ui.createdFolders.empty());
}

TEST_F(StartupOnServer, WrongPasswordOnTheConnectButtonKeepsTheWorkingConnection) {
  FakeProgram app;
  StartConnected(app);
  // Cleared so that only writes made by the click below are counted.
  app.settings.writes.clear();
  app.ui.Type(Control::编辑框3, "wrong");
  app.ui.Click(Control::按钮1);
  // A failed login leaves the connection made at start in place and saves nothing.
  EXPECT_EQ(app.ui.messages, std::vector<std::string>{"连接失败"});
  EXPECT_TRUE(app.settings.writes.empty());

  app.ui.DropDown();  // the connection made at start still answers
  EXPECT_EQ(app.ui.listItems, kServerDatabases);
}

}  // namespace
