// The restore button without a server: cancelling, and a confirmed file with
// no connection. The runs against a live server are in restore_server_test.cpp.
#include <gtest/gtest.h>

#include "backup/restore.h"
#include "tests/native/support/fake_ui.h"

namespace {

TEST(RestoreButton, CancelledDialogEndsTheClick) {
  FakeProgram app;
  app.ui.dialogAnswers = {std::nullopt};
  app.ui.Click(Control::按钮3);
  ASSERT_EQ(app.ui.dialogOpenings.size(), 1u);
  EXPECT_EQ(app.ui.dialogOpenings[0], std::make_pair(0, std::string("请选择备份文件")));
  EXPECT_TRUE(app.ui.messages.empty());
}

TEST(RestoreButton, WithoutAConnectionTheDialogIsShownAndTheRestoreFails) {
  FakeProgram app;
  app.ui.dialogAnswers = {std::string("D:\\2015年12月29日Zelvar备份")};
  app.ui.Click(Control::按钮3);
  EXPECT_EQ(app.ui.dialogOpenings.size(), 1u);
  EXPECT_EQ(app.ui.messages, std::vector<std::string>{"还原失败!"});
  EXPECT_EQ(app.Log(), "");
  EXPECT_TRUE(app.ui.selStarts.empty());
}

}  // namespace
