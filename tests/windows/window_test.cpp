// The real main window: its design, and the exact effects of the control
// operations the handlers rely on.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstring>

#include "win32/layout.h"
#include "tests/support/expected_window.h"
#include "tests/windows/window_fixture.h"

namespace {

std::string ClassOf(HWND h) {
  char cls[64] = {};
  // Names longer than 63 characters are truncated; callers compare the result case-insensitively.
  GetClassNameA(h, cls, sizeof cls);
  return cls;
}

RECT RectInParent(HWND h) {
  RECT r;
  GetWindowRect(h, &r);
  // Maps the screen rectangle into the parent's client coordinates; the RECT's two corners are
  // passed as two POINTs.
  MapWindowPoints(HWND_DESKTOP, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

int WritesOf(const RecordingSettings& s, const std::string& key) {
  int n = 0;
  // Counts every recorded write to key, including repeats with the same value.
  for (const auto& w : s.writes) n += w.first == key;
  return n;
}

}  // namespace

TEST_F(WindowTest, WindowHasTitleSizePlaceAndFrame) {
  HWND w = window_->Handle();
  char title[128] = {};
  GetWindowTextA(w, title, sizeof title);
  EXPECT_STREQ("Zelvar管理系统数据自动备份工具", title);
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(670, r.right - r.left);
  EXPECT_EQ(297, r.bottom - r.top);
  // The window is centred by integer halving, e.g. on a 1920-wide screen left is (1920 - 670) / 2
  // = 625.
  EXPECT_EQ((GetSystemMetrics(SM_CXSCREEN) - 670) / 2, r.left);
  EXPECT_EQ((GetSystemMetrics(SM_CYSCREEN) - 297) / 2, r.top);
  LONG style = GetWindowLongA(w, GWL_STYLE);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  // No maximise box and no sizing border, so the window keeps its fixed 670 by 297 size.
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_EQ(nullptr, GetWindow(w, GW_OWNER));
  EXPECT_FALSE(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_NE(0, SendMessageA(w, WM_GETICON, ICON_BIG, 0));
  EXPECT_NE(0, SendMessageA(w, WM_GETICON, ICON_SMALL, 0));
}

TEST_F(WindowTest, EveryControlHasItsClassParentPlaceAndText) {
  for (const ExpectedControl& e : kExpectedControls) {
    SCOPED_TRACE(ControlId(e.name));
    HWND h = H(e.name);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(e.parent == kOnWindow ? window_->Handle() : H(e.parent), GetParent(h));
    RECT r = RectInParent(h);
    EXPECT_EQ(e.left, r.left);
    EXPECT_EQ(e.top, r.top);
    EXPECT_EQ(e.width, r.right - r.left);
    // A non-positive height in the table leaves the height unchecked, and a null text leaves the
    // text unchecked.
    if (e.height > 0) {
      EXPECT_EQ(e.height, r.bottom - r.top);
    }
    if (e.text) {
      EXPECT_EQ(e.text, window_->Text(e.name));
    }
    // Classes are compared case-insensitively, and the actual class is printed on failure.
    EXPECT_EQ(0, _stricmp(e.cls, ClassOf(h).c_str())) << ClassOf(h);
    EXPECT_EQ(e.visible, IsWindowVisible(h) != 0);
  }
  EXPECT_EQ("plumcart48203957", window_->Text(Control::编辑框3));
  // Every control the window builds is in the table.
  for (const ControlDesign& d : MainWindowDesign()) {
    bool listed = false;
    // This is the reverse check: a control built by MainWindowDesign but missing from
    // kExpectedControls fails here.
    for (const ExpectedControl& e : kExpectedControls) listed = listed || e.name == d.name;
    EXPECT_TRUE(listed) << ControlId(d.name);
  }
  // A few places fixed independently of the table: window-level controls drawn
  // inside the right group, and the spinner right of the interval box.
  RECT r = RectInParent(H(Control::编辑框7));
  EXPECT_EQ(400, r.left);
  EXPECT_EQ(56, r.top);
  // 编辑框8 is a child of the main window, while 编辑框4 and 组合框1 sit inside their group boxes.
  EXPECT_EQ(GetParent(H(Control::编辑框8)), window_->Handle());
  EXPECT_EQ(GetParent(H(Control::编辑框4)), H(Control::分组框2));
  EXPECT_EQ(H(Control::分组框1), GetParent(H(Control::组合框1)));
}

TEST_F(WindowTest, StylesColoursAndFonts) {
  EXPECT_TRUE(GetWindowLongA(H(Control::编辑框3), GWL_STYLE) & ES_PASSWORD);
  // 编辑框5 is the log box: multi-line, with a vertical scroll bar only, and editable.
  LONG log = GetWindowLongA(H(Control::编辑框5), GWL_STYLE);
  EXPECT_TRUE(log & ES_MULTILINE);
  EXPECT_TRUE(log & WS_VSCROLL);
  EXPECT_FALSE(log & WS_HSCROLL);
  EXPECT_FALSE(log & ES_READONLY);
  // ES_NOHIDESEL keeps the selection shown when these boxes lose focus; 编辑框1 must not have it.
  for (Control c : {Control::编辑框4, Control::编辑框7, Control::编辑框8})
    EXPECT_TRUE(GetWindowLongA(H(c), GWL_STYLE) & ES_NOHIDESEL);
  EXPECT_FALSE(GetWindowLongA(H(Control::编辑框1), GWL_STYLE) & ES_NOHIDESEL);
  EXPECT_TRUE(GetWindowLongA(H(Control::编辑框1), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  // The low two style bits hold the combo type; CBS_DROPDOWN is an editable field with a list,
  // which here starts empty with nothing selected.
  EXPECT_EQ(CBS_DROPDOWN, GetWindowLongA(H(Control::组合框1), GWL_STYLE) & 3);
  EXPECT_EQ(0, SendMessageA(H(Control::组合框1), CB_GETCOUNT, 0, 0));
  EXPECT_EQ(CB_ERR, SendMessageA(H(Control::组合框1), CB_GETCURSEL, 0, 0));

  LOGFONTA lf = {};
  GetObjectA(reinterpret_cast<HFONT>(SendMessageA(H(Control::标签1), WM_GETFONT, 0, 0)), sizeof lf, &lf);
  // A height of -12 selects the font by character height, 12 device units, rather than by cell
  // height.
  EXPECT_EQ(-12, lf.lfHeight);
  EXPECT_EQ(FW_NORMAL, lf.lfWeight);
  // 按钮4 must return the stock GUI font object itself.
  EXPECT_EQ(GetStockObject(DEFAULT_GUI_FONT),
            reinterpret_cast<HGDIOBJ>(SendMessageA(H(Control::按钮4), WM_GETFONT, 0, 0)));
  GetObjectA(reinterpret_cast<HFONT>(SendMessageA(H(Control::组合框1), WM_GETFONT, 0, 0)), sizeof lf, &lf);
  EXPECT_EQ(-12, lf.lfHeight);
  // The combo font is also 12 high, but with an empty face name, which leaves the face to the font
  // mapper.
  EXPECT_STREQ("", lf.lfFaceName);

  // Grey credit and hint, red on yellow in the database box, grey-white log.
  HDC dc = GetDC(window_->Handle());
  // Sending WM_CTLCOLORSTATIC by hand makes the window's handler set colours on the test's DC,
  // which are read back; the returned brush is ignored.
  SendMessageA(window_->Handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
               reinterpret_cast<LPARAM>(H(Control::标签9)));
  EXPECT_EQ(RGB(128, 128, 128), GetTextColor(dc));
  SendMessageA(window_->Handle(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
               reinterpret_cast<LPARAM>(H(Control::标签1)));
  EXPECT_EQ(RGB(0, 0, 0), GetTextColor(dc));
  SendMessageA(window_->Handle(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
               reinterpret_cast<LPARAM>(GetWindow(H(Control::组合框1), GW_CHILD)));
  EXPECT_EQ(RGB(255, 0, 0), GetTextColor(dc));
  EXPECT_EQ(RGB(255, 255, 0), GetBkColor(dc));
  SendMessageA(window_->Handle(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
               reinterpret_cast<LPARAM>(H(Control::编辑框5)));
  EXPECT_EQ(RGB(236, 236, 236), GetBkColor(dc));
  ReleaseDC(window_->Handle(), dc);

  // The spinner sits right of the box, 18 wide, as tall as the box.
  HWND spin = nullptr;
  // The up-down control is found by class among 分组框2's children; if several match, the last one
  // wins.
  for (HWND c = GetWindow(H(Control::分组框2), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (_stricmp(ClassOf(c).c_str(), UPDOWN_CLASSA) == 0) spin = c;
  ASSERT_NE(nullptr, spin);
  RECT r = RectInParent(spin);
  EXPECT_EQ(72 + 72, r.left);
  EXPECT_EQ(152, r.top);
  EXPECT_EQ(18, r.right - r.left);
  EXPECT_EQ(24, r.bottom - r.top);
}

// The caption's dark pixels, as the group box paints itself (without its
// children) into a bitmap, lie around the middle of its width.
TEST_F(WindowTest, GroupCaptionsAreCentredAtTheTop) {
  for (Control g : {Control::分组框1, Control::分组框2}) {
    SCOPED_TRACE(ControlId(g));
    HWND h = H(g);
    EXPECT_EQ(BS_CENTER, GetWindowLongA(h, GWL_STYLE) & BS_CENTER);
    RECT r;
    GetClientRect(h, &r);
    // Only the top 20 rows are captured, where the caption is drawn.
    const int width = r.right, height = 20;
    HDC screen = GetDC(h);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all = {0, 0, width, height};
    // The bitmap is filled with the button-face colour first, so areas the control leaves
    // unpainted do not count as dark.
    FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    // PRF_ERASEBKGND lets the control erase its own background before it draws its frame and
    // caption.
    SendMessageA(h, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT | PRF_ERASEBKGND);
    int left = width, right = -1;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        COLORREF c = GetPixel(dc, x, y);
        // A pixel is dark only when all three channels are below 0x60; left and right track the
        // widest span of such pixels.
        if (GetRValue(c) < 0x60 && GetGValue(c) < 0x60 && GetBValue(c) < 0x60) {
          left = std::min(left, x);
          right = std::max(right, x);
        }
      }
    // The old bitmap is selected back before the bitmap is deleted, because GDI does not delete an
    // object still selected into a DC.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(h, screen);
    ASSERT_GE(right, 0) << "no caption drawn";
    EXPECT_GT(right - left, 40) << "the whole caption";
    // The span must be over 40 pixels wide, and its midpoint must lie within 4 pixels of the
    // centre, e.g. a span of 100..180 in a width of 280 gives 140 against 140.
    EXPECT_NEAR((left + right) / 2.0, width / 2.0, 4.0) << left << ".." << right << " of " << width;
  }
}

TEST_F(WindowTest, WritingABoxRaisesItsChangeOnceEvenWithEqualText) {
  settings_->writes.clear();
  window_->SetText(Control::编辑框4, "G:\\x\\");
  EXPECT_EQ(1, WritesOf(*settings_, "lj"));
  // Writing the same text again still writes lj a second time, so SetText raises the change even
  // when the text is unchanged.
  window_->SetText(Control::编辑框4, "G:\\x\\");
  EXPECT_EQ(2, WritesOf(*settings_, "lj"));
  EXPECT_EQ("G:\\x\\", settings_->ReadSetting("lj"));
  // An empty text also counts as a change and writes sj once.
  window_->SetText(Control::编辑框6, "");
  EXPECT_EQ(1, WritesOf(*settings_, "sj"));
  // The server box has no handler; the combo's write raises nothing.
  window_->SetText(Control::编辑框1, "srv");
  window_->SetText(Control::组合框1, "abc");
  Pump(50);
  // Three writes in all, two to lj and one to sj: the server box and the combo added none, even
  // after queued messages ran.
  EXPECT_EQ(3u, settings_->writes.size());
  EXPECT_EQ("abc", window_->Text(Control::组合框1));
}

TEST_F(WindowTest, TypingSavesEveryIntermediateText) {
  settings_->writes.clear();
  SetFocus(H(Control::编辑框7));
  // Selecting all first makes the first character replace the box's text, so the first saved value
  // is just G.
  SendMessageA(H(Control::编辑框7), EM_SETSEL, 0, -1);
  // Each WM_CHAR goes straight to the edit, and every change writes lj7, giving one write per
  // character; the unsigned cast keeps bytes above 0x7F from turning negative.
  for (char ch : std::string("G:\\b")) SendMessageA(H(Control::编辑框7), WM_CHAR, static_cast<unsigned char>(ch), 1);
  std::vector<std::string> seen;
  for (const auto& w : settings_->writes)
    if (w.first == "lj7") seen.push_back(w.second);
  EXPECT_EQ((std::vector<std::string>{"G", "G:", "G:\\", "G:\\b"}), seen);
}

TEST_F(WindowTest, PickingAListItemSavesItAfterTheSelectionCompletes) {
  window_->AddItem(Control::组合框1, "master");
  window_->AddItem(Control::组合框1, "库甲");
  settings_->writes.clear();
  HWND combo = H(Control::组合框1);
  // As the list does when the user clicks an item: select, then notify.
  SendMessageA(combo, CB_SETCURSEL, 1, 0);
  // The notice the combo would send its parent is sent by hand, with the control id and
  // CBN_SELCHANGE packed into wParam.
  SendMessageA(window_->Handle(), WM_COMMAND, MAKEWPARAM(ControlId(Control::组合框1), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(combo));
  EXPECT_TRUE(settings_->writes.empty()) << "the event is queued, not run inside the notice";
  // Pumping runs the queued event, which writes SJKM with the text of item 1, the second item
  // added.
  Pump(50);
  ASSERT_EQ(1u, settings_->writes.size());
  EXPECT_EQ("SJKM", settings_->writes[0].first);
  EXPECT_EQ("库甲", settings_->writes[0].second);

  // ClearList empties both the list and the edit field.
  window_->ClearList(Control::组合框1);
  EXPECT_EQ(0, SendMessageA(combo, CB_GETCOUNT, 0, 0));
  EXPECT_EQ("", window_->Text(Control::组合框1));
}

TEST_F(WindowTest, TimerPeriods) {
  struct Case {
    int write, read;
  } cases[] = {{30000, 30000}, {30000, 30000}, {0, 0}, {-5, 0}, {1, 1}};
  for (const Case& c : cases) {
    window_->SetPeriod(Control::时钟2, c.write);
    EXPECT_EQ(c.read, window_->Period(Control::时钟2)) << c.write;
  }
  window_->SetPeriod(Control::时钟2, 0);
  // Writing the running period again does not restart its count: a 300 ms
  // timer rewritten every 100 ms still ticks.
  window_->SetPeriod(Control::时钟1, 0);
  int ticks = 0;
  window_->SetPeriod(Control::时钟2, 300);
  DWORD until = GetTickCount() + 1500;
  // For 1.5 s the 300 ms period is rewritten every 100 ms; if each write restarted the count, no
  // tick would ever fire.
  while (static_cast<int>(until - GetTickCount()) > 0) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_TIMER && msg.hwnd == window_->Handle() &&
          msg.wParam == static_cast<WPARAM>(ControlId(Control::时钟2))) {
        ++ticks;
        // Matching WM_TIMER messages are dropped, so the window's timer handler never runs during
        // the count.
        continue;  // counted, not run
      }
      DispatchMessageA(&msg);
    }
    window_->SetPeriod(Control::时钟2, 300);
    Sleep(100);
  }
  window_->SetPeriod(Control::时钟2, 0);
  // At most about five ticks fit in 1500 ms at 300 ms, and at least 2 are required to leave room
  // for scheduling delays.
  EXPECT_GE(ticks, 2);
}

TEST_F(WindowTest, StoredPositionAgainstReadPosition) {
  // Each written state is read back after a pump: here 1 and -3 read as normal and 7 as maximised.
  window_->SetWindowState(1);
  Pump();
  EXPECT_EQ(kStateNormal, window_->GetWindowState());
  window_->SetWindowState(7);
  Pump();
  EXPECT_EQ(kStateMaximised, window_->GetWindowState());
  window_->SetWindowState(-3);
  Pump();
  EXPECT_EQ(kStateNormal, window_->GetWindowState());
  // Hidden: only stored.
  window_->SetWindowVisible(false);
  window_->SetWindowState(kStateMinimised);
  Pump();
  EXPECT_FALSE(IsIconic(window_->Handle()));
  // While the window is hidden it is not minimised, yet the stored-position query returns the
  // state that was written.
  EXPECT_EQ(kStateMinimised, SendMessageA(window_->Handle(), kQueryStateMessage, kQueryStoredPosition, 0));
}

TEST_F(WindowTest, LogCaretGoesAfterTheLastCharacter) {
  std::string text;
  // Forty repeats of two line breaks each give 81 lines, far more than the box shows, so it must
  // scroll for the end to be visible.
  for (int i = 0; i < 40; ++i) text += "\r\n备份失败\r\n";
  window_->SetText(Control::编辑框5, text + "end");
  // A start of -1 puts the caret after the last character.
  window_->SetSelStart(Control::编辑框5, -1);
  DWORD start = 0, end = 0;
  SendMessageA(H(Control::编辑框5), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  // The length is counted in wide characters, because the edit's positions count characters, not
  // the bytes of the multibyte text.
  int length = GetWindowTextLengthW(H(Control::编辑框5));
  EXPECT_EQ(static_cast<DWORD>(length), start);
  EXPECT_EQ(start, end);
  int lines = static_cast<int>(SendMessageA(H(Control::编辑框5), EM_GETLINECOUNT, 0, 0));
  int first = static_cast<int>(SendMessageA(H(Control::编辑框5), EM_GETFIRSTVISIBLELINE, 0, 0));
  EXPECT_GT(first, 0);
  // The first visible line must be within 6 of the line count, so the end of the text is on
  // screen.
  EXPECT_GE(first, lines - 6) << "the end of the text is in view";
}

TEST_F(WindowTest, SpinnerArithmetic) {
  // Up from 100 wraps to 0 and down from 0 wraps to 100; text is read as a leading integer (12abc
  // goes to 13, abc to 1, a leading space is allowed); 150 steps down to 100 and -3 steps up to 0.
  struct Case {
    const char* before;
    bool up;
    const char* after;
  } cases[] = {
      {"100", true, "0"},    {"12abc", true, "13"}, {"abc", true, "1"}, {"0", false, "100"},
      {"150", false, "100"}, {" 7", true, "8"},     {"-3", true, "0"},  {"5", false, "4"},
  };
  for (const Case& c : cases) {
    window_->SetText(Control::编辑框6, c.before);
    settings_->writes.clear();
    window_->OnSpin(c.up);
    EXPECT_EQ(c.after, window_->Text(Control::编辑框6)) << c.before;
    // Each spin writes sj exactly once, with the new text.
    ASSERT_EQ(1u, settings_->writes.size());
    EXPECT_EQ("sj", settings_->writes[0].first);
    EXPECT_EQ(c.after, settings_->writes[0].second);
  }
  // A real click on the upper arrow goes the same way.
  window_->SetText(Control::编辑框6, "41");
  HWND spin = nullptr;
  for (HWND c = GetWindow(H(Control::分组框2), GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (_stricmp(ClassOf(c).c_str(), UPDOWN_CLASSA) == 0) spin = c;
  ASSERT_NE(nullptr, spin);
  // The client point (5, 3) lies in the upper arrow; pressing, releasing and pumping turns 41 into
  // 42.
  SendMessageA(spin, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 3));
  SendMessageA(spin, WM_LBUTTONUP, 0, MAKELPARAM(5, 3));
  Pump(50);
  EXPECT_EQ("42", window_->Text(Control::编辑框6));
  // After the click, focus is left on the interval box.
  EXPECT_EQ(H(Control::编辑框6), GetFocus());
}

TEST_F(WindowTest, TabCycleSkipsTheHiddenButtonAndWraps) {
  SetFocus(H(Control::编辑框5));
  std::vector<Control> visited;
  // Focus is expected to start at TabOrder().front(): after one Tab per entry, the visits are
  // entries 1 to n-1 and then the front again.
  for (size_t i = 0; i < TabOrder().size(); ++i) {
    MSG msg = {};
    msg.hwnd = GetFocus();
    msg.message = WM_KEYDOWN;
    msg.wParam = VK_TAB;
    ASSERT_TRUE(window_->PreTranslateMessage(msg));
    HWND f = GetFocus();
    for (Control c : TabOrder())
      if (H(c) == f || GetParent(f) == H(c)) visited.push_back(c);
  }
  std::vector<Control> expected(TabOrder().begin() + 1, TabOrder().end());
  expected.push_back(TabOrder().front());
  EXPECT_EQ(expected, visited);
  // 按钮2 never receives focus during the walk.
  for (Control c : visited) EXPECT_NE(Control::按钮2, c);
}

TEST_F(WindowTest, EscapeInAFolderBoxClosesTheWindow) {
  SetFocus(H(Control::编辑框4));
  MSG msg = {};
  msg.hwnd = H(Control::编辑框4);
  msg.message = WM_KEYDOWN;
  msg.wParam = VK_ESCAPE;
  // Escape is consumed and the window is destroyed, leaving a WM_QUIT in this thread's queue.
  EXPECT_TRUE(window_->PreTranslateMessage(msg));
  EXPECT_FALSE(window_->Exists());
  MSG quit;
  EXPECT_TRUE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(WindowTest, EnterOnlyBreaksLinesInTheLog) {
  MSG msg = {};
  msg.hwnd = H(Control::编辑框4);
  msg.message = WM_KEYDOWN;
  msg.wParam = VK_RETURN;
  // Enter in a folder box is not consumed and the window stays; only the log has ES_WANTRETURN, so
  // Enter breaks a line there.
  EXPECT_FALSE(window_->PreTranslateMessage(msg));
  EXPECT_TRUE(window_->Exists());
  EXPECT_TRUE(GetWindowLongA(H(Control::编辑框5), GWL_STYLE) & ES_WANTRETURN);
}
