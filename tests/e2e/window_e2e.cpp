// The main window as a user meets it, with the real program under Wine.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/e2e/fresh_start.h"
#include "tests/support/expected_window.h"

namespace {

// GetWindowRect gives screen coordinates; MapWindowPoints, with the RECT read as two POINTs, turns
// both corners into the parent's client coordinates, which are the coordinates the expected layout
// table uses.
RECT RectInParent(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The buffer starts zeroed, so a failed GetClassNameA yields an empty string, and class names
// longer than 63 characters come back cut short.
std::string ClassOf(HWND h) {
  char cls[64] = {};
  GetClassNameA(h, cls, sizeof cls);
  return cls;
}

class WindowE2E : public FreshStartE2E {};

}  // namespace

TEST_F(WindowE2E, TitleSizePlaceAndEveryControl) {
  HWND w = app_.Window();
  EXPECT_EQ("Zelvar管理系统数据自动备份工具", app_.Text(w));
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(670, r.right - r.left);
  EXPECT_EQ(297, r.bottom - r.top);
  // The window must be centred on the screen: on a 1024-pixel-wide screen, for example, (1024 -
  // 670) / 2 puts its left edge at 177.
  EXPECT_EQ((GetSystemMetrics(SM_CXSCREEN) - 670) / 2, r.left);
  EXPECT_EQ((GetSystemMetrics(SM_CYSCREEN) - 297) / 2, r.top);
  for (const ExpectedControl& e : kExpectedControls) {
    SCOPED_TRACE(ControlId(e.name));
    HWND h = app_.Control(e.name);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(0, _stricmp(e.cls, ClassOf(h).c_str())) << ClassOf(h);
    // kOnWindow means the control sits directly on the main window; any other parent entry names
    // the control it sits inside.
    EXPECT_EQ(e.parent == kOnWindow ? w : app_.Control(e.parent), GetParent(h));
    RECT c = RectInParent(h);
    EXPECT_EQ(e.left, c.left);
    EXPECT_EQ(e.top, c.top);
    EXPECT_EQ(e.width, c.right - c.left);
    // Entries whose height is zero or less skip the height check.
    if (e.height > 0) {
      EXPECT_EQ(e.height, c.bottom - c.top);
    }
    if (e.text) {
      EXPECT_EQ(e.text, app_.Text(h));
    }
    EXPECT_EQ(e.visible, IsWindowVisible(h) != 0);
  }
  EXPECT_TRUE(SaveScreenshot("main-window"));
}

TEST_F(WindowE2E, TypingAFolderSavesEveryIntermediateValue) {
  app_.SetText(Control::编辑框4, "");  // as a user who selected the text and deleted it
  const std::string typed = "G:\\备份\\";
  std::string sofar;
  for (size_t i = 0; i < typed.size(); ++i) {
    // A byte at 0x80 or above is taken together with the next byte as one double-byte character,
    // so each Type call sends a whole character. After each call, the stored "lj" setting must
    // equal everything typed so far.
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
  // The up-down control is found among the group box's children; if several match, the last one
  // wins.
  for (HWND c = GetWindow(app_.Control(Control::分组框2), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (_stricmp(ClassOf(c).c_str(), "msctls_updown32") == 0) spin = c;
  ASSERT_NE(nullptr, spin);
  RECT r;
  GetClientRect(spin, &r);
  // A click near the top edge (y = 2) hits the upper arrow and raises the field to 2. The click
  // near the bottom edge further down brings it back to 1. Each change must be stored as "sj".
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
  // The wait expects the third down-arrow press to land on "库乙", and the setting "SJKM" to follow
  // the selection.
  for (int i = 0; i < 3; ++i) SendMessageA(edit, WM_KEYDOWN, VK_DOWN, 1);
  EXPECT_TRUE(WaitFor([&] { return ReadSettingRaw("SJKM") == "库乙"; }, 3000)) << ReadSettingRaw("SJKM");
  EXPECT_EQ("库乙", app_.Text(Control::组合框1));
  // Typing into the edit field stores the text as it stands.
  app_.Type(Control::组合框1, "x");
  EXPECT_EQ(app_.Text(Control::组合框1), ReadSettingRaw("SJKM"));
}

TEST_F(WindowE2E, EscapeEndsTheProgramWithExitCodeZero) {
  // Escape pressed in an edit field, not only on the window, ends the program.
  app_.PressKey(app_.Control(Control::编辑框4), VK_ESCAPE);
  EXPECT_EQ(0, app_.WaitExit());
}

TEST_F(WindowE2E, CloseButtonEndsTheProgramWithExitCodeZero) {
  PostMessageA(app_.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(0, app_.WaitExit());
}
