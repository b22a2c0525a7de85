// Hiding into the notification area, the ways out of the program, the folder
// browser and the start-with-Windows button, with the real program.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <vector>

#include "win32/window_messages.h"
#include "tests/e2e/fresh_start.h"
#include "tests/support/win32/window_finders.h"

namespace {

class TrayE2E : public FreshStartE2E {};

// Text of a tree item in another process: the item record and its buffer
// have to live in that process.
std::string RemoteItemText(HWND tree, HTREEITEM item) {
  DWORD pid = 0;
  GetWindowThreadProcessId(tree, &pid);
  HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!process) return "";
  const SIZE_T textSize = 260;
  auto* remote =
      static_cast<char*>(VirtualAllocEx(process, nullptr, sizeof(TVITEMA) + textSize, MEM_COMMIT, PAGE_READWRITE));
  TVITEMA tv = {};
  tv.mask = TVIF_TEXT;
  tv.hItem = item;
  tv.pszText = remote + sizeof(TVITEMA);
  tv.cchTextMax = textSize;
  WriteProcessMemory(process, remote, &tv, sizeof tv, nullptr);
  SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(remote));
  char text[textSize] = {};
  ReadProcessMemory(process, remote + sizeof(TVITEMA), text, textSize - 1, nullptr);
  VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  CloseHandle(process);
  return text;
}

// Selects the item under parent whose text contains part, expanding parent
// with the keyboard first so the browser fills it in.
HTREEITEM SelectChild(HWND tree, HTREEITEM parent, const std::string& part) {
  SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(parent));
  SendMessageA(tree, WM_KEYDOWN, VK_RIGHT, 1);
  Sleep(200);
  for (auto item = reinterpret_cast<HTREEITEM>(
           SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(parent)));
       item; item = reinterpret_cast<HTREEITEM>(
                 SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
    if (RemoteItemText(tree, item).find(part) != std::string::npos) {
      SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
      return item;
    }
  }
  return nullptr;
}

}  // namespace

// Buttons on the taskbar of the virtual desktop, one per listed window.
int TaskbarButtons() {
  HWND taskbar = FindWindowA("Shell_TrayWnd", nullptr);
  int n = 0;
  for (HWND b = FindWindowExA(taskbar, nullptr, "Button", nullptr); taskbar && b;
       b = FindWindowExA(taskbar, b, "Button", nullptr))
    n += IsWindowVisible(b) ? 1 : 0;
  return taskbar ? n : -1;
}

// The virtual desktop "shell" has a taskbar whose buttons carry no text:
// the program's button is the one that comes and goes with its window.
TEST_F(TrayE2E, MinimisingHidesTheWindowAndItsTaskbarButton) {
  ASSERT_TRUE(WaitFor([&] { return TaskbarButtons() >= 1; })) << "no taskbar on the desktop";
  PostMessageA(app_.Window(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(WaitFor([&] { return !Visible(); }));
  SaveScreenshot("minimised-to-tray");
  // The taskbar learns of the change after the window: the count settles.
  int hidden = -2;
  WaitFor(
      [&] {
        const int now = TaskbarButtons();
        const bool settled = now == hidden;
        hidden = now;
        return settled;
      },
      3000, 500);
  app_.SendTray(WM_LBUTTONUP);
  ASSERT_TRUE(WaitFor([&] { return Visible(); }));
  EXPECT_TRUE(WaitFor([&] { return TaskbarButtons() == hidden + 1; })) << TaskbarButtons() << " vs " << hidden;
  PostMessageA(app_.Window(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(WaitFor([&] { return !Visible(); }));
  EXPECT_TRUE(WaitFor([&] { return TaskbarButtons() == hidden; })) << "the button stays with the window hidden";
}

TEST_F(TrayE2E, TrayClicks) {
  PostMessageA(app_.Window(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(WaitFor([&] { return !Visible(); }));
  for (UINT ignored : {WM_LBUTTONDBLCLK, WM_RBUTTONUP, WM_CONTEXTMENU}) {
    ASSERT_TRUE(app_.SendTrayAndWait(ignored));  // handled when this returns
    EXPECT_FALSE(Visible()) << ignored;
  }
  // Waits for the whole handler: the window shows before the icon is set, and
  // the icon's call to the shell lets our query in before it returns.
  ASSERT_TRUE(app_.SendTrayAndWait(WM_LBUTTONUP));
  EXPECT_TRUE(Visible() && !IsIconic(app_.Window()));
  EXPECT_EQ(1, app_.Query(kQueryTrayShown));
  EXPECT_EQ("Zelvar广告公司自动备份数据软件", app_.TrayTip());
}

TEST_F(TrayE2E, DraggingKeepsTheWindowVisible) {
  for (int x = 40; x <= 200; x += 40) {
    SetWindowPos(app_.Window(), nullptr, x, x / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(app_.Responsive());  // the move's messages are handled
    EXPECT_TRUE(Visible());
  }
}

TEST_F(TrayE2E, AltF4EndsTheProgramWithExitCodeZero) {
  app_.SendTray(WM_LBUTTONUP);  // an icon exists, to be removed on the way out
  ASSERT_TRUE(WaitFor([&] { return app_.Query(kQueryTrayShown) == 1; }));
  PostMessageA(app_.Window(), WM_SYSKEYDOWN, VK_F4, 0x20000001);  // bit 29: Alt held
  EXPECT_EQ(0, app_.WaitExit());
}

TEST_F(TrayE2E, SystemMenuCloseEndsTheProgramWithExitCodeZero) {
  PostMessageA(app_.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(0, app_.WaitExit());
}

TEST_F(TrayE2E, StartWithWindowsRegistersTheProgramFolder) {
  RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, "software\\microsoft\\windows\\CurrentVersion\\Run", "DAVO");
  for (int press = 0; press < 2; ++press) ASSERT_TRUE(app_.ClickAndWait(Control::按钮6));
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS,
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "software\\microsoft\\windows\\CurrentVersion\\Run", 0, KEY_READ, &key));
  char data[1024] = {};
  DWORD type = 0, size = sizeof data;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "DAVO", nullptr, &type, reinterpret_cast<BYTE*>(data), &size));
  DWORD values = 0;
  RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                   nullptr);
  int davo = 0;
  for (DWORD i = 0; i < values; ++i) {
    char name[256];
    DWORD n = sizeof name;
    if (RegEnumValueA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        _stricmp(name, "DAVO") == 0)
      ++davo;
  }
  RegCloseKey(key);
  EXPECT_EQ(1, davo);
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  std::string program = ProgramPath();
  std::string expected = program.substr(0, program.rfind('\\')) + "\\Zelvar数据库备份.exe";
  EXPECT_EQ(0, _stricmp(expected.c_str(), data)) << data;
  EXPECT_EQ(expected.size() + 1, size) << "stored with its terminating zero";
  EXPECT_TRUE(Visible()) << "nothing is shown, the window stays as it was";
  EXPECT_EQ(nullptr, app_.FindMessageBox());
}

// The folder browser: choose through its edit field, or cancel.
class FolderBrowserE2E : public TrayE2E {
 protected:
  HWND OpenBrowser(Control button) {
    app_.Click(button);
    HWND found = nullptr;
    WaitFor([&] { return (found = FindThreadDialog(app_.ThreadId(), nullptr)) != nullptr; });
    return found;
  }
  // Picks drive, then each folder below it, in the browser's tree as a user
  // would, and confirms.
  void Choose(HWND browser, char drive, const std::vector<std::string>& folders) {
    HWND tree = FindWindowExA(browser, nullptr, WC_TREEVIEWA, nullptr);
    ASSERT_NE(nullptr, tree);
    auto root = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
    HTREEITEM computer = SelectChild(tree, root, "我的电脑");
    ASSERT_NE(nullptr, computer);
    HTREEITEM item = SelectChild(tree, computer, std::string(1, drive) + ":");
    ASSERT_NE(nullptr, item);
    for (const std::string& f : folders) {
      item = SelectChild(tree, item, f);
      ASSERT_NE(nullptr, item) << f;
    }
    PostMessageA(browser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    WaitFor([&] { return !IsWindow(browser); });
  }
};

TEST_F(FolderBrowserE2E, ChoosingAFolderBelowADriveRoot) {
  CreateDirectoryA("D:\\备份目标", nullptr);
  HWND browser = OpenBrowser(Control::按钮7);
  ASSERT_NE(nullptr, browser);
  EXPECT_FALSE(IsWindowEnabled(app_.Window())) << "the program's windows are disabled meanwhile";
  SaveScreenshot("folder-browser");
  Choose(browser, 'D', {"备份目标"});
  EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(app_.Window()) != 0; }));
  EXPECT_EQ("D:\\备份目标\\", app_.Text(Control::编辑框7));
  EXPECT_EQ(app_.Text(Control::编辑框7), ReadSettingRaw("lj7"));
}

TEST_F(FolderBrowserE2E, ChoosingADriveRootGivesTwoBackslashes) {
  HWND browser = OpenBrowser(Control::按钮4);
  ASSERT_NE(nullptr, browser);
  Choose(browser, 'C', {});
  EXPECT_TRUE(WaitFor([&] { return app_.Text(Control::编辑框4) != "D:\\"; }));
  EXPECT_EQ("C:\\\\", app_.Text(Control::编辑框4));
  EXPECT_EQ("C:\\\\", ReadSettingRaw("lj"));
}

TEST_F(FolderBrowserE2E, CancellingLeavesASingleBackslash) {
  HWND browser = OpenBrowser(Control::按钮8);
  ASSERT_NE(nullptr, browser);
  PostMessageA(browser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  EXPECT_TRUE(WaitFor([&] { return app_.Text(Control::编辑框8) == "\\"; }));
  EXPECT_EQ("\\", ReadSettingRaw("lj8"));
  EXPECT_TRUE(IsWindowEnabled(app_.Window()));
}
