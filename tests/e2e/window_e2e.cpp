// The main window as a user meets it, with the real program under Wine.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/e2e/fresh_start.h"

namespace {

RECT RectInParent(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::string ClassOf(HWND h) {
  char cls[64] = {};
  GetClassNameA(h, cls, sizeof cls);
  return cls;
}

struct Expected {
  Control name;
  const char* cls;
  Control parent;  // 分组框1/2, or 时钟1 for the window itself
  int left, top, width, height;
  const char* text;
};

const Control kWindow = Control::时钟1;

const Expected kDesign[] = {
    {Control::分组框1, "Button", kWindow, 8, 1, 325, 262, "sql服务器连接设置"},
    {Control::标签1, "Static", Control::分组框1, 8, 25, 48, 16, "服务器名"},
    {Control::编辑框1, "Edit", Control::分组框1, 59, 20, 251, 24, "127.0.0.1\\SQLEXPRESS"},
    {Control::标签2, "Static", Control::分组框1, 8, 58, 48, 16, "用 户 名"},
    {Control::编辑框2, "Edit", Control::分组框1, 59, 54, 251, 24, "sa"},
    {Control::标签3, "Static", Control::分组框1, 8, 93, 48, 16, "密    码"},
    {Control::编辑框3, "Edit", Control::分组框1, 59, 88, 251, 24, nullptr},  // masked
    {Control::标签11, "Static", kWindow, 16, 128, 48, 16, "数据库名"},
    {Control::组合框1, "ComboBox", Control::分组框1, 61, 127, 128, -1, "ZAVAZ"},
    {Control::按钮1, "Button", Control::分组框1, 200, 121, 112, 30, "连    接"},
    {Control::标签9, "Static", Control::分组框1, 88, 151, 160, 24, nullptr},
    {Control::编辑框5, "Edit", kWindow, 15, 176, 305, 80, ""},
    {Control::分组框2, "Button", kWindow, 336, 0, 320, 263, "备份路径设置"},
    {Control::标签4, "Static", Control::分组框2, 8, 24, 48, 24, "备份路径 "},
    {Control::编辑框4, "Edit", Control::分组框2, 64, 24, 216, 24, "D:\\"},
    {Control::按钮4, "Button", Control::分组框2, 284, 24, 27, 24, "..."},
    {Control::标签7, "Static", kWindow, 344, 56, 48, 24, "备份路径 "},
    {Control::编辑框7, "Edit", kWindow, 400, 56, 216, 24, "E:\\"},
    {Control::按钮7, "Button", kWindow, 620, 56, 27, 24, "..."},
    {Control::标签8, "Static", kWindow, 344, 88, 48, 24, "备份路径 "},
    {Control::编辑框8, "Edit", kWindow, 400, 88, 216, 24, "F:\\"},
    {Control::按钮8, "Button", kWindow, 620, 88, 27, 24, "..."},
    {Control::标签10, "Static", Control::分组框2, 120, 120, 120, 24, "备份路径请不要留空"},
    {Control::标签5, "Static", Control::分组框2, 8, 152, 48, 24, "间隔时间"},
    {Control::编辑框6, "Edit", Control::分组框2, 72, 152, 72, 24, "1"},
    {Control::标签6, "Static", Control::分组框2, 176, 152, 48, 24, "小时"},
    {Control::按钮5, "Button", Control::分组框2, 216, 147, 88, 32, "立即开始"},
    {Control::按钮6, "Button", Control::分组框2, 16, 192, 136, 40, "跟随系统启动"},
    {Control::按钮2, "Button", Control::分组框2, 40, 192, 88, 32, "手动数据库"},
    {Control::按钮3, "Button", Control::分组框2, 176, 192, 128, 40, "恢复数据库"},
};

class WindowE2E : public FreshStartE2E {};

}  // namespace

TEST_F(WindowE2E, TitleSizePlaceAndEveryControl) {
  HWND w = app_.Window();
  EXPECT_EQ("Zelvar管理系统数据自动备份工具", app_.Text(w));
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(670, r.right - r.left);
  EXPECT_EQ(297, r.bottom - r.top);
  EXPECT_EQ((GetSystemMetrics(SM_CXSCREEN) - 670) / 2, r.left);
  EXPECT_EQ((GetSystemMetrics(SM_CYSCREEN) - 297) / 2, r.top);
  for (const Expected& e : kDesign) {
    SCOPED_TRACE(ControlId(e.name));
    HWND h = app_.Control(e.name);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0, _stricmp(e.cls, ClassOf(h).c_str())) << ClassOf(h);
    EXPECT_EQ(e.parent == kWindow ? w : app_.Control(e.parent), GetParent(h));
    RECT c = RectInParent(h);
    EXPECT_EQ(e.left, c.left);
    EXPECT_EQ(e.top, c.top);
    EXPECT_EQ(e.width, c.right - c.left);
    if (e.height > 0) {
      EXPECT_EQ(e.height, c.bottom - c.top);
    }
    if (e.text) {
      EXPECT_EQ(e.text, app_.Text(h));
    }
    EXPECT_EQ(e.name != Control::按钮2, IsWindowVisible(h) != 0);
  }
  EXPECT_TRUE(SaveScreenshot("main-window"));
}

TEST_F(WindowE2E, TypingAFolderSavesEveryIntermediateValue) {
  app_.SetText(Control::编辑框4, "");  // as a user who selected the text and deleted it
  const std::string typed = "G:\\备份\\";
  std::string sofar;
  for (size_t i = 0; i < typed.size(); ++i) {
    size_t n = static_cast<unsigned char>(typed[i]) >= 0x80 ? 2 : 1;
    std::string ch = typed.substr(i, n);
    i += n - 1;
    app_.Type(Control::编辑框4, ch);
    sofar += ch;
    EXPECT_EQ(sofar, ReadSettingRaw("lj"));
  }
  EXPECT_EQ(typed, app_.Text(Control::编辑框4));
}

TEST_F(WindowE2E, SpinnerClickStoresTheInterval) {
  HWND spin = nullptr;
  for (HWND c = GetWindow(app_.Control(Control::分组框2), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (_stricmp(ClassOf(c).c_str(), "msctls_updown32") == 0) spin = c;
  ASSERT_NE(nullptr, spin);
  RECT r;
  GetClientRect(spin, &r);
  SendMessageA(spin, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.right / 2, 2));
  SendMessageA(spin, WM_LBUTTONUP, 0, MAKELPARAM(r.right / 2, 2));
  EXPECT_TRUE(WaitFor([&] { return app_.Text(Control::编辑框6) == "2"; }, 3000));
  EXPECT_EQ("2", ReadSettingRaw("sj"));
  SendMessageA(spin, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.right / 2, r.bottom - 2));
  SendMessageA(spin, WM_LBUTTONUP, 0, MAKELPARAM(r.right / 2, r.bottom - 2));
  EXPECT_TRUE(WaitFor([&] { return app_.Text(Control::编辑框6) == "1"; }, 3000));
  EXPECT_EQ("1", ReadSettingRaw("sj"));
}

TEST_F(WindowE2E, PickingADatabaseFromTheListStoresIt) {
  HWND combo = app_.Control(Control::组合框1);
  for (const char* item : {"master", "ZAVAZ", "库乙"})
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  // Arrow keys in the edit field pick the next item, as the list would.
  HWND edit = GetWindow(combo, GW_CHILD);
  for (int i = 0; i < 3; ++i) SendMessageA(edit, WM_KEYDOWN, VK_DOWN, 1);
  EXPECT_TRUE(WaitFor([&] { return ReadSettingRaw("SJKM") == "库乙"; }, 3000)) << ReadSettingRaw("SJKM");
  EXPECT_EQ("库乙", app_.Text(Control::组合框1));
  // Typing into the edit field stores the text as it stands.
  app_.Type(Control::组合框1, "x");
  EXPECT_EQ(app_.Text(Control::组合框1), ReadSettingRaw("SJKM"));
}

TEST_F(WindowE2E, EscapeEndsTheProgramWithExitCodeZero) {
  app_.PressKey(app_.Control(Control::编辑框4), VK_ESCAPE);
  EXPECT_EQ(0, app_.WaitExit());
}

TEST_F(WindowE2E, CloseButtonEndsTheProgramWithExitCodeZero) {
  PostMessageA(app_.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(0, app_.WaitExit());
}
