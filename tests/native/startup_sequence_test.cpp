// The start-up sequence, the reconnect timer, the start-now and connect buttons
// and the database list, on a server that cannot be reached (nothing listens
// on the port) or without settings at all. The runs against a live server are
// in startup_server_test.cpp.
#include <gtest/gtest.h>

#include "config/scrambler.h"
#include "connection/startup_sequence.h"
#include "tests/native/support/fake_ui.h"

namespace {

const char kConnected[] = "连接数据库成功";
// Failure text that replaces the log; its closing CR LF means a notice appended after it starts on
// an empty line, as the missing-folder test shows.
const char kConnectFailed[] = "连接数据库失败,30秒钟后自动重新连接！\r\n";
// Appended to the log when folder box 编辑框4 is empty; it begins with its own CR LF, so after other
// text it starts on the next line.
const char kFolderNotice[] = "\r\n路径或时间设置不能为空，为空时不能自动备份";
// Tray tip set by each run of the sequence that finds saved settings, and set again by each retry
// tick.
const char kTip[] = "Zelvar管理软件自动备份数据";
// Port 1 on loopback: nothing listens, so the connection is refused at once.
const char kNoServer[] = "127.0.0.1,1";

// Replaces all saved values with a full set; the password goes under mm scrambled with
// ScramblerKey, so the sequence can show "pw 1" only by unscrambling it. Each key fills one box:
// ip 编辑框1, yhm 编辑框2, mm 编辑框3, lj 编辑框4, lj7 编辑框7, lj8 编辑框8, sj 编辑框6, SJKM 组合框1.
void SaveSettings(FakeSettings& s, const std::string& server) {
  s.values = {{"ip", server},     {"yhm", "备份员"},   {"mm", Scramble("pw 1", ScramblerKey)},
              {"lj", "G:\\一\\"}, {"lj7", "H:\\二\\"}, {"lj8", "I:\\三\\"},
              {"sj", "2"},        {"SJKM", "账套-1"}};
}

TEST(StartupWithoutSettings, LeavesTheWindowAsDesigned) {
  FakeProgram app;
  // Copies the design texts so the whole text map can be compared after the run.
  const auto designTexts = app.ui.texts;
  RunStartupSequence(app.ui, app.settings, app.program.外部数据库1);

  EXPECT_EQ(app.ui.texts, designTexts);  // default folder text: the log stays empty
  EXPECT_FALSE(app.program.外部数据库1.IsConnected());
  EXPECT_TRUE(app.ui.trayTips.empty());
  EXPECT_TRUE(app.ui.stateWrites.empty());
  EXPECT_TRUE(app.ui.createdFolders.empty());
  EXPECT_TRUE(app.settings.writes.empty());
  // Neither timer was given a period or started, so no backup and no retry are pending.
  for (Control t : {Control::时钟1, Control::时钟2}) {
    EXPECT_EQ(app.ui.timers[t].period, 0);
    EXPECT_EQ(app.ui.timers[t].starts, 0);
  }
}

TEST(StartupWithoutSettings, EmptyFirstFolderAppendsTheNotice) {
  FakeProgram app;
  app.ui.texts[Control::编辑框5] = "旧";
  app.ui.texts[Control::编辑框4] = "";
  // Log() reads back what was put in 编辑框5: the notice is appended after the text already there,
  // not put in its place.
  RunStartupSequence(app.ui, app.settings, app.program.外部数据库1);
  EXPECT_EQ(app.Log(), std::string("旧") + kFolderNotice);
  // Only folder 1 counts: blanks are not empty, and the other boxes are not looked at.
  app.ui.texts[Control::编辑框4] = " ";
  app.ui.texts[Control::编辑框7] = "";
  // Second run on the same window: no further notice, which also shows the first notice stays in
  // the log.
  RunStartupSequence(app.ui, app.settings, app.program.外部数据库1);
  EXPECT_EQ(app.Log(), std::string("旧") + kFolderNotice);
}

TEST(StartNowButton, WithoutSettingsOnlyCreatesTheFoldersAndChecksFolderOne) {
  FakeProgram app;
  app.ui.texts[Control::编辑框4] = "";
  app.ui.texts[Control::编辑框7] = "E:\\备份\\";
  app.ui.Click(Control::按钮5);
  EXPECT_EQ(app.ui.createdFolders, (std::vector<std::string>{"", "E:\\备份\\", "F:\\"}));
  EXPECT_EQ(app.Log(), kFolderNotice);
  EXPECT_TRUE(app.ui.trayTips.empty());
  EXPECT_EQ(app.ui.timers[Control::时钟1].period, 0);
  EXPECT_EQ(app.ui.timers[Control::时钟2].period, 0);
  EXPECT_TRUE(app.settings.writes.empty());
}

TEST(StartupServerDown, RestoresTheSettingsLogsTheFailureAndArmsTheRetry) {
  FakeProgram app;
  SaveSettings(app.settings, kNoServer);
  app.ui.texts[Control::编辑框5] = "earlier text";
  // The failure text replaces "earlier text" in the log instead of being appended to it.
  RunStartupSequence(app.ui, app.settings, app.program.外部数据库1);

  EXPECT_EQ(app.ui.Text(Control::编辑框1), kNoServer);
  EXPECT_EQ(app.ui.Text(Control::编辑框2), "备份员");
  EXPECT_EQ(app.ui.Text(Control::编辑框3), "pw 1");
  EXPECT_EQ(app.ui.Text(Control::编辑框4), "G:\\一\\");
  EXPECT_EQ(app.ui.Text(Control::编辑框7), "H:\\二\\");
  EXPECT_EQ(app.ui.Text(Control::编辑框8), "I:\\三\\");
  EXPECT_EQ(app.ui.Text(Control::编辑框6), "2");
  EXPECT_EQ(app.ui.Text(Control::组合框1), "账套-1");
  // The folder and interval boxes store their restored text back, in the order
  // they are filled; the combo box raises no event, and nothing else is saved.
  EXPECT_EQ(app.settings.writes, (std::vector<std::pair<std::string, std::string>>{
                                     {"lj", "G:\\一\\"}, {"sj", "2"}, {"lj7", "H:\\二\\"}, {"lj8", "I:\\三\\"}}));

  EXPECT_EQ(app.Log(), kConnectFailed);
  // The retry timer 时钟2 gets 30000 ms, the 30 seconds the failure text announces, while the backup
  // timer 时钟1 stays off and the window is not minimised.
  EXPECT_EQ(app.ui.timers[Control::时钟2].period, 30000);
  EXPECT_EQ(app.ui.timers[Control::时钟1].period, 0);
  EXPECT_EQ(app.ui.trayTips, std::vector<std::string>{kTip});
  EXPECT_TRUE(app.ui.stateWrites.empty());
  EXPECT_TRUE(app.ui.createdFolders.empty());
  EXPECT_FALSE(app.program.外部数据库1.IsConnected());
}

TEST(StartupServerDown, FailingRetriesKeepTheCountdownAndTheLogAndUndoUnsavedEdits) {
  FakeProgram app;
  SaveSettings(app.settings, kNoServer);
  RunStartupSequence(app.ui, app.settings, app.program.外部数据库1);

  // An unsaved edit to the server box, undone because each retry reads the settings again.
  app.ui.Type(Control::编辑框1, "typed but never saved");
  // Tick returns true while 时钟2 runs, so each of the three ticks reruns the sequence and fails
  // again.
  for (int tick = 0; tick < 3; ++tick) ASSERT_TRUE(app.ui.Tick(Control::时钟2));

  EXPECT_EQ(app.ui.timers[Control::时钟2].period, 30000);
  // One start in all: a failed retry keeps the countdown already running instead of restarting it.
  EXPECT_EQ(app.ui.timers[Control::时钟2].starts, 1);
  // Each failed retry writes the same text in place of the log, so it is not repeated.
  EXPECT_EQ(app.Log(), kConnectFailed);
  EXPECT_EQ(app.ui.Text(Control::编辑框1), kNoServer);
  // Four tips: one from the start and one from each of the three ticks.
  EXPECT_EQ(app.ui.trayTips.size(), 4u);
}

TEST(StartupServerDown, AMissingFolderKeyEmptiesTheBoxAndTheNoticeFollowsAfterAnEmptyLine) {
  FakeProgram app;
  SaveSettings(app.settings, kNoServer);
  app.settings.values.erase("lj");
  app.settings.values.erase("mm");
  RunStartupSequence(app.ui, app.settings, app.program.外部数据库1);
  EXPECT_EQ(app.ui.Text(Control::编辑框4), "");
  EXPECT_EQ(app.ui.Text(Control::编辑框3), "");
  // Restoring an absent lj leaves an empty box, and the box then writes that empty text back under
  // lj.
  EXPECT_EQ(app.settings.values["lj"], "");
  // The failure text's CR LF plus the notice's leading CR LF make the empty line.
  EXPECT_EQ(app.Log(),
            std::string("连接数据库失败,30秒钟后自动重新连接！\r\n\r\n路径或时间设置不能为空，为空时不能自动备份"));
}

TEST(StartupServerDown, AServerOfBlanksCountsAsSavedSettings) {
  FakeProgram app;
  SaveSettings(app.settings, "   ");
  app.settings.values["yhm"] = "nobody";  // whatever the driver makes of an empty server, no login works
  RunStartupSequence(app.ui, app.settings, app.program.外部数据库1);
  // Three blanks are not treated as missing settings: the sequence restores them and tries to
  // connect.
  EXPECT_EQ(app.ui.Text(Control::编辑框1), "   ");
  EXPECT_EQ(app.Log(), kConnectFailed);
  EXPECT_EQ(app.ui.trayTips, std::vector<std::string>{kTip});
}

TEST(ConnectButton, EmptyServerBoxDoesNothing) {
  FakeProgram app;
  app.ui.texts[Control::编辑框1] = "";
  // An empty server box ends the click before any connection, message or save.
  app.ui.Click(Control::按钮1);
  EXPECT_TRUE(app.ui.messages.empty());
  EXPECT_TRUE(app.settings.writes.empty());
}

TEST(ConnectButton, FailureShowsTheMessageAndSavesNothing) {
  FakeProgram app;
  app.ui.texts[Control::编辑框1] = kNoServer;
  app.ui.listItems = {"old"};
  const auto before = app.ui.texts;
  const auto captions = app.ui.captions;
  // Unlike a failed start, a failed click leaves the boxes, captions, list, tray and retry timer
  // as they were.
  app.ui.Click(Control::按钮1);

  EXPECT_EQ(app.ui.messages, std::vector<std::string>{"连接失败"});
  EXPECT_TRUE(app.settings.writes.empty());
  EXPECT_EQ(app.ui.texts, before);
  EXPECT_EQ(app.ui.captions, captions);
  EXPECT_EQ(app.ui.listItems, std::vector<std::string>{"old"});
  EXPECT_TRUE(app.ui.trayTips.empty());
  EXPECT_EQ(app.ui.timers[Control::时钟2].period, 0);
}

TEST(DatabaseList, WithoutAConnectionEmptiesTheListAndTheText) {
  FakeProgram app;
  // DropDown with no connection clears the list once and empties the combo text, saving nothing.
  app.ui.listItems = {"master", "ZAVAZ"};
  app.ui.DropDown();
  EXPECT_TRUE(app.ui.listItems.empty());
  EXPECT_EQ(app.ui.Text(Control::组合框1), "");
  EXPECT_EQ(app.ui.listClears, 1);
  EXPECT_TRUE(app.settings.writes.empty());
}

}  // namespace
