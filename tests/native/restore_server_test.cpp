// The restore button against a live stand-in server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "backup/backup_chain.h"
#include "backup/timestamp.h"
#include "tests/native/support/live_server.h"

namespace {

using RestoreOnServer = LiveServerTest;

// A fixed clock reading, so the backup file's name is known in advance.
const LocalTime kMoment{2016, 1, 5, 0, 0, 7};

// A backup of ZAVAZ made by one tick; its server path in folder 1.
std::string BackUpOnce(FakeProgram& app) {
  // Queues the time the next tick will read as "now".
  app.ui.QueueTimes({kMoment});
  时钟1_Tick(app.ui, app.program.外部数据库1);
  return app.ui.Text(Control::编辑框4) + TimestampText(kMoment) + "Zelvar备份";
}

TEST_F(RestoreOnServer, RestoresFromTheChosenFileWithoutALogLine) {
  FakeProgram app;
  StartConnected(app);
  const std::string file = BackUpOnce(app);
  const std::string log = app.Log();

  app.ui.dialogAnswers = {file};
  app.ui.Click(Control::按钮3);
  EXPECT_EQ(app.ui.messages, std::vector<std::string>{"还原成功!"});
  // A restore adds no line to the log, so the log before and after the click must be equal.
  EXPECT_EQ(app.Log(), log);
  EXPECT_EQ(StatementsWith("RESTORE DATABASE ZAVAZ FROM disk='D:\\2016年1月5日0时0分7秒Zelvar备份'").size(), 1u);
}

TEST_F(RestoreOnServer, PathWithAQuoteAndADatabaseWithAHyphen) {
  FakeProgram app;
  StartConnected(app);
  ASSERT_EQ(mkdir((server().DriveFolder('D') + "/o'neil").c_str(), 0700), 0);
  app.ui.SetText(Control::编辑框4, "D:\\o'neil\\");
  app.ui.texts[Control::组合框1] = "my-db";
  const std::string file = BackUpOnce(app);
  // Makes sure the backup worked first, so a failed restore can only come from the restore.
  ASSERT_NE(app.Log().find("备份成功"), std::string::npos);

  app.ui.dialogAnswers = {file};
  app.ui.Click(Control::按钮3);
  EXPECT_EQ(app.ui.messages, std::vector<std::string>{"还原成功!"});
}

TEST_F(RestoreOnServer, DatabaseInUseElsewhereIsNotReplaced) {
  FakeProgram app;
  StartConnected(app);
  const std::string file = BackUpOnce(app);

  SqlConnection other;
  // A second open connection on ZAVAZ keeps the database in use, and the restore is refused.
  ASSERT_EQ(other.OpenSqlServerDatabase(server().server(), "sa", kPassword, "ZAVAZ", false, true), 1);
  app.ui.dialogAnswers = {file};
  app.ui.Click(Control::按钮3);
  EXPECT_EQ(app.ui.messages, std::vector<std::string>{"还原失败!"});
}

TEST_F(RestoreOnServer, AFileThatIsNoBackupFails) {
  FakeProgram app;
  StartConnected(app);
  // A plain text file on drive D that the restore is pointed at.
  testsupport::WriteFile(server().DriveFolder('D') + "/notes.txt", "not a backup");
  app.ui.dialogAnswers = {std::string("D:\\notes.txt")};
  app.ui.Click(Control::按钮3);
  EXPECT_EQ(app.ui.messages, std::vector<std::string>{"还原失败!"});
}

// A backup tick falls due while the result box is open: the chain runs in
// full inside the wait, and the click then ends as usual.
TEST_F(RestoreOnServer, BackupTickRunsWhileTheResultBoxIsOpen) {
  FakeProgram app;
  StartConnected(app);
  const std::string file = BackUpOnce(app);
  const std::string log = app.Log();

  std::vector<std::string> logAtTick;
  // Runs while the restore's result box is open: it queues a later time and fires the backup
  // timer, recording the log as the tick left it.
  app.ui.whileMessageOpen = [&](const std::string&) {
    app.ui.QueueTimes({LocalTime{2016, 1, 5, 1, 0, 0}});
    ASSERT_TRUE(app.ui.Tick(Control::时钟1));
    logAtTick.push_back(app.Log());
  };
  app.ui.dialogAnswers = {file};
  app.ui.Click(Control::按钮3);

  EXPECT_EQ(app.ui.messages, std::vector<std::string>{"还原成功!"});
  ASSERT_EQ(logAtTick.size(), 1u);
  // The tick appended exactly one success line to the log that existed before the click.
  EXPECT_EQ(logAtTick[0], log + "\r\n2016年1月5日1时备份成功");
  EXPECT_EQ(app.Log(), logAtTick[0]);
  // The tick's backup file is checked for on drive E.
  EXPECT_TRUE(testsupport::FileExists(FileOnDrive('E', "2016年1月5日1时Zelvar备份")));
}

}  // namespace
