// One start of the installed 32-bit release program (slow under emulation, so
// only when tests/smoke/smoke32.sh asks for it): it connects with its saved
// settings, makes one backup chain into three folders, restores from one of
// the files, registers its installed path to start with Windows and closes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/e2e/driver.h"

namespace {

std::string FirstBackupIn(const std::string& folder) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "*Zelvar备份").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return "";
  FindClose(h);
  return folder + fd.cFileName;
}

BOOL CALLBACK PrintOneWindow(HWND h, LPARAM) {
  char cls[64] = {}, title[256] = {};
  GetClassNameA(h, cls, sizeof cls);
  GetWindowTextA(h, title, sizeof title);
  std::printf("window %p class %s title '%s' visible %d\n", static_cast<void*>(h), cls,
              AnsiToUtf8(title).c_str(), IsWindowVisible(h));
  return TRUE;
}

// What the program's thread shows when the dialog does not come.
void DescribeThreadWindows(const ProgramUnderTest& app) {
  EnumThreadWindows(GetWindowThreadProcessId(app.Window(), nullptr), PrintOneWindow, 0);
  std::fflush(stdout);
}

}  // namespace

TEST(Smoke32, InstalledReleaseProgramBacksUpAndRestores) {
  if (EnvOr("ZELVAR_SMOKE32") != "1") GTEST_SKIP() << "run by tests/smoke/smoke32.sh";
  ProgramUnderTest app;
  ASSERT_TRUE(app.Start(ProgramPath(), 300000));
  // Connected at start: minimised and hidden, only the icon remains.
  ASSERT_TRUE(WaitFor([&] { return app.Query(kQueryTrayShown) == 1; }, 120000));
  EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(app.Window()); }, 30000));
  EXPECT_EQ("连接数据库成功", app.Text(Control::编辑框5).substr(0, std::strlen("连接数据库成功")));
  EXPECT_GT(app.Query(kQueryPeriod1), 0);

  ASSERT_TRUE(WaitFor([&] { return app.Text(Control::编辑框5).find("备份成功") != std::string::npos; }, 240000))
      << app.Text(Control::编辑框5);
  EXPECT_EQ(std::string::npos, app.Text(Control::编辑框5).find("备份失败"));
  std::string files[3] = {FirstBackupIn("D:\\"), FirstBackupIn("E:\\"), FirstBackupIn("F:\\")};
  for (const std::string& f : files) EXPECT_FALSE(f.empty());

  // Restore through the open-file dialog.
  app.SendTray(WM_LBUTTONUP);
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(app.Window()) != 0; }, 30000));
  app.Click(Control::按钮3);
  HWND dialog = app.WaitForFileDialog("请选择备份文件", 120000);
  if (!dialog) {
    SaveScreenshot("smoke32-no-dialog");
    DescribeThreadWindows(app);
    if (app.Running() && !app.Responsive(5000)) std::printf("emulated program stopped answering\n");
  }
  ASSERT_NE(nullptr, dialog);
  app.ChooseInFileDialog(dialog, files[1]);
  EXPECT_EQ("还原成功!", app.AnswerMessageBox(240000));
  SaveScreenshot("smoke32-after-restore");

  // Start with Windows: the installed folder and the fixed file name, in the
  // 32-bit view of the registry where a 32-bit program's write lands.
  app.Click(Control::按钮6);
  std::string expected = ProgramPath().substr(0, ProgramPath().rfind('\\')) + "\\Zelvar数据库备份.exe";
  EXPECT_TRUE(WaitFor([&] {
    char data[1024] = {};
    DWORD size = sizeof data;
    return RegGetValueA(HKEY_LOCAL_MACHINE, "software\\microsoft\\windows\\CurrentVersion\\Run", "DAVO",
                        RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, data, &size) == ERROR_SUCCESS &&
           _stricmp(data, expected.c_str()) == 0;
  }, 60000)) << expected;

  app.Close();
  EXPECT_EQ(0, app.WaitExit(120000));
}
