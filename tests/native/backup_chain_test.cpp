// The backup tick and its activity log when no server is involved: an empty
// first folder, and a connection that was never opened. The runs against a
// live server are in backup_server_test.cpp.
#include <gtest/gtest.h>

#include "backup/backup_chain.h"
#include "tests/native/support/fake_ui.h"

namespace {

TEST(BackupTick, EmptyFirstFolderOnlyAppendsTheNotice) {
  FakeProgram app;
  app.ui.texts[Control::编辑框5] = "连接数据库成功";
  app.ui.texts[Control::编辑框4] = "";
  时钟1_Tick(app.ui, app.program.外部数据库1);
  EXPECT_EQ(app.Log(), "连接数据库成功\r\n路径或时间设置不能为空，为空时不能自动备份");
  EXPECT_EQ(app.ui.clockReads, 0);  // no statement was built
  EXPECT_TRUE(app.ui.selStarts.empty());
}

TEST(BackupTick, WithoutAConnectionFolderOneFailsAndTheFailureIsLogged) {
  FakeProgram app;
  // No link at all is no lost link: the tick does not connect (and the boxes
  // name a port where nothing listens in any case).
  app.ui.texts[Control::编辑框1] = "127.0.0.1,1";
  app.ui.texts[Control::编辑框5] = "连接数据库成功";
  app.ui.texts[Control::编辑框4] = " ";  // blanks are not empty: the backup is tried
  时钟1_Tick(app.ui, app.program.外部数据库1);
  时钟1_Tick(app.ui, app.program.外部数据库1);
  EXPECT_EQ(app.Log(), "连接数据库成功\r\n备份失败\r\n\r\n备份失败\r\n");
  EXPECT_EQ(app.ui.clockReads, 2);  // folder 1 only, once per tick
  EXPECT_EQ(app.ui.selStarts, (std::vector<std::pair<Control, int>>{{Control::编辑框5, -1}, {Control::编辑框5, -1}}));
  EXPECT_TRUE(app.settings.writes.empty());
}

}  // namespace
