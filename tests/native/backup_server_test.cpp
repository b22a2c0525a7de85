// The backup tick against a live stand-in server: the three files, the log
// pieces, failures part-way, and links that break between or during ticks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "backup/backup_chain.h"
#include "backup/timestamp.h"
#include "tests/native/support/live_server.h"

namespace {

using testsupport::FileExists;

const LocalTime kT1{2015, 12, 29, 10, 25, 31};
const LocalTime kT2{2015, 12, 29, 10, 25, 33};
const LocalTime kT3{2015, 12, 29, 10, 26, 0};
const LocalTime kT4{2015, 12, 29, 11, 0, 0};

std::string FileName(const LocalTime& t) { return TimestampText(t) + "Zelvar备份"; }

using BackupOnServer = LiveServerTest;

TEST_F(BackupOnServer, ThreeFoldersEachNamedAfterItsOwnMoment) {
  FakeProgram app;
  StartConnected(app);
  app.ui.QueueTimes({kT1, kT2, kT3, kT4});
  ASSERT_TRUE(app.ui.Tick(Control::时钟1));

  EXPECT_EQ(app.Log(), "连接数据库成功\r\n2015年12月29日11时备份成功");
  EXPECT_EQ(app.ui.clockReads, 4);
  EXPECT_TRUE(FileExists(FileOnDrive('D', FileName(kT1))));
  EXPECT_TRUE(FileExists(FileOnDrive('E', FileName(kT2))));
  EXPECT_TRUE(FileExists(FileOnDrive('F', FileName(kT3))));
  EXPECT_EQ(StatementsWith("backup database ZAVAZ to disk='D:\\2015年12月29日10时25分31秒Zelvar备份'").size(), 1u);
  EXPECT_EQ(app.ui.selStarts, (std::vector<std::pair<Control, int>>{{Control::编辑框5, -1}}));
}

TEST_F(BackupOnServer, FolderTwoUnwritableEndsTheChainBeforeFolderThree) {
  FakeProgram app;
  StartConnected(app);
  server().SetFaults("unwritable E:\\\n");
  app.ui.QueueTimes({kT1, kT2, kT3, kT4});
  时钟1_Tick(app.ui, app.program.外部数据库1);

  EXPECT_EQ(app.Log(), "连接数据库成功\r\n备份失败\r\n");
  EXPECT_TRUE(FileExists(FileOnDrive('D', FileName(kT1))));  // what folder 1 got stays
  EXPECT_TRUE(FilesOnDrive('F').empty());
  EXPECT_EQ(app.ui.clockReads, 2);
  EXPECT_EQ(StatementsWith("backup database").size(), 2u);  // no reconnect for a folder error
  EXPECT_EQ(app.ui.selStarts.size(), 1u);
}

// The server rejects a statement without a database; the next tick with a
// database succeeds, leaving an empty line after the failure piece.
TEST_F(BackupOnServer, EmptyDatabaseFailsAndASuccessFollowsAfterAnEmptyLine) {
  FakeProgram app;
  StartConnected(app);
  app.ui.texts[Control::组合框1] = "";
  app.ui.QueueTimes({kT1});
  时钟1_Tick(app.ui, app.program.外部数据库1);
  EXPECT_EQ(app.Log(), "连接数据库成功\r\n备份失败\r\n");
  EXPECT_TRUE(FilesOnDrive('D').empty());

  app.ui.texts[Control::组合框1] = "ZAVAZ";
  app.ui.QueueTimes({kT2, kT2, kT2, kT3});
  时钟1_Tick(app.ui, app.program.外部数据库1);
  EXPECT_EQ(app.Log(), "连接数据库成功\r\n备份失败\r\n\r\n2015年12月29日10时26分备份成功");
}

TEST_F(BackupOnServer, QuoteInTheFolderAndHyphenInTheDatabaseName) {
  FakeProgram app;
  StartConnected(app);
  ASSERT_EQ(mkdir((server().DriveFolder('D') + "/it's").c_str(), 0700), 0);
  app.ui.SetText(Control::编辑框4, "D:\\it's\\");
  app.ui.texts[Control::组合框1] = "my-db";
  app.ui.QueueTimes({kT1, kT2, kT3, kT4});
  时钟1_Tick(app.ui, app.program.外部数据库1);

  EXPECT_EQ(app.Log(), "连接数据库成功\r\n2015年12月29日11时备份成功");
  EXPECT_TRUE(FileExists(FileOnDrive('D', "it's\\" + FileName(kT1))));
  EXPECT_TRUE(FileExists(FileOnDrive('E', FileName(kT2))));
}

// A server restarted since the last tick leaves the program a dead link; the
// tick opens a new one and carries on.
TEST_F(BackupOnServer, ServerRestartedBetweenTicks) {
  FakeProgram app;
  StartConnected(app);
  app.ui.QueueTimes({kT1, kT1, kT1, kT1});
  时钟1_Tick(app.ui, app.program.外部数据库1);
  ASSERT_EQ(app.Log(), "连接数据库成功\r\n2015年12月29日10时25分31秒备份成功");

  RestartServer();
  app.ui.QueueTimes({kT2, kT2, kT3, kT4, kT4});
  时钟1_Tick(app.ui, app.program.外部数据库1);
  EXPECT_EQ(app.Log(), "连接数据库成功\r\n2015年12月29日10时25分31秒备份成功\r\n2015年12月29日11时备份成功");
  EXPECT_TRUE(FileExists(FileOnDrive('D', FileName(kT2))));
  EXPECT_TRUE(FileExists(FileOnDrive('F', FileName(kT4))));
  EXPECT_TRUE(app.program.外部数据库1.IsConnected());
}

TEST_F(BackupOnServer, ServerGoneFailsTheTickAfterOneReconnectAttempt) {
  FakeProgram app;
  StartConnected(app);
  server().Stop();
  时钟1_Tick(app.ui, app.program.外部数据库1);
  时钟1_Tick(app.ui, app.program.外部数据库1);
  EXPECT_EQ(app.Log(), "连接数据库成功\r\n备份失败\r\n\r\n备份失败\r\n");
  EXPECT_EQ(app.ui.clockReads, 2);  // the folder is not tried again without a new link
}

// Only a lost link is reconnected: a connection that was never opened (the
// boxes name the running server) fails the tick without connecting.
TEST_F(BackupOnServer, NeverConnectedFailsWithoutConnecting) {
  FakeProgram app;
  SaveSettings(app.settings);
  app.ui.texts[Control::编辑框1] = app.settings.values["ip"];
  app.ui.texts[Control::编辑框3] = kPassword;
  时钟1_Tick(app.ui, app.program.外部数据库1);
  EXPECT_EQ(app.Log(), "\r\n备份失败\r\n");
  EXPECT_FALSE(app.program.外部数据库1.IsConnected());
  EXPECT_TRUE(StatementsWith("backup database").empty());
}

// A link that breaks during every backup of the database: one reconnect and
// one more try per tick, then the failure piece. Never a success.
TEST_F(BackupOnServer, LinkDroppedMidBackup) {
  FakeProgram app;
  StartConnected(app);
  server().SetFaults("drop ZAVAZ 50\n");
  app.ui.QueueTimes({kT1, kT2});
  时钟1_Tick(app.ui, app.program.外部数据库1);

  EXPECT_EQ(app.Log(), "连接数据库成功\r\n备份失败\r\n");
  EXPECT_EQ(app.ui.clockReads, 2);  // folder 1 twice, the second time with a fresh reading
  EXPECT_EQ(StatementsWith("to disk='D:\\").size(), 2u);
  EXPECT_TRUE(StatementsWith("to disk='E:\\").empty());

  server().SetFaults("");
  app.ui.QueueTimes({kT3});
  时钟1_Tick(app.ui, app.program.外部数据库1);
  EXPECT_EQ(app.Log(), "连接数据库成功\r\n备份失败\r\n\r\n2015年12月29日10时26分备份成功");
}

}  // namespace
