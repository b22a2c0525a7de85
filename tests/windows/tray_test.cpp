// The notification-area icon, window visibility and the destroy handler, in
// process.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/backup_folders.h"
#include "tests/windows/window_fixture.h"

TEST(TrayRecord, FieldsAndTipCut) {
  // The icon must be 32 by 32 at 32 bits per pixel; GetIconInfo hands back bitmaps the caller must
  // delete, hence the DeleteObject calls.
  HICON icon = CreateProgramIcon(32);
  ASSERT_NE(nullptr, icon);
  ICONINFO info;
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bm;
  GetObjectA(info.hbmColor, sizeof bm, &bm);
  EXPECT_EQ(32, bm.bmWidth);
  EXPECT_EQ(32, bm.bmBitsPixel);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);

  const std::string longTip(70, 'x');
  // A 70-byte tip does not fit: the record keeps 62 bytes, and the bytes at 62 and 63 must be
  // zero.
  NOTIFYICONDATAA nid = TrayRecord(reinterpret_cast<HWND>(0x1234), icon, longTip);
  EXPECT_EQ(NOTIFYICONDATAA_V1_SIZE, nid.cbSize);
  // The record uses the first, smallest layout of the structure; on a 32-bit build that comes to
  // 88 bytes.
  EXPECT_EQ(sizeof(void*) == 4 ? 88u : NOTIFYICONDATAA_V1_SIZE, nid.cbSize);
  EXPECT_EQ(100u, nid.uID);
  EXPECT_EQ(7u, nid.uFlags);
  EXPECT_EQ(0x8064u, nid.uCallbackMessage);
  EXPECT_EQ(icon, nid.hIcon);
  EXPECT_EQ(std::string(62, 'x'), std::string(nid.szTip));
  EXPECT_EQ(0, nid.szTip[62]);
  EXPECT_EQ(0, nid.szTip[63]);
  // The start-up tip is 26 bytes and goes whole.
  nid = TrayRecord(nullptr, icon, "Zelvar管理软件自动备份数据");
  // 26 bytes: 6 ASCII letters plus 10 GBK characters of two bytes each.
  EXPECT_EQ(26u, std::string(nid.szTip).size());
  DestroyIcon(icon);
}

TEST(TrayEventCodes, FromMouseMessages) {
  struct Case {
    UINT message;
    int code;
  } cases[] = {{WM_LBUTTONUP, 1}, {WM_LBUTTONDBLCLK, 2}, {WM_RBUTTONUP, 3},  {WM_CONTEXTMENU, 3},
               {WM_MOUSEMOVE, 0}, {WM_LBUTTONDOWN, 0},   {WM_RBUTTONDOWN, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.code, TrayEventCode(c.message)) << c.message;
}

TEST_F(WindowTest, EveryTrayIconCallMakesAFreshHandle) {
  EXPECT_FALSE(window_->tray().Shown()) << "no settings: the start-up sequence sets no icon";
  window_->SetTrayIcon("a");
  HICON first = window_->tray().Handle();
  ASSERT_NE(nullptr, first);
  window_->SetTrayIcon("b");
  EXPECT_NE(first, window_->tray().Handle());
  EXPECT_EQ("b", window_->tray().Tip());
  ICONINFO info;
  // GetIconInfo fails on a destroyed icon, which is how the test sees that replacing the icon
  // freed the old handle.
  EXPECT_FALSE(GetIconInfo(first, &info)) << "the old handle is destroyed";
}

TEST_F(WindowTest, MinimisingHidesAndTheTrayClickRestores) {
  window_->SetTrayIcon("Zelvar管理软件自动备份数据");
  // Minimising hides the window entirely, leaving only the tray icon.
  ShowWindow(window_->Handle(), SW_MINIMIZE);
  Pump(50);
  EXPECT_FALSE(IsWindowVisible(window_->Handle()));

  struct Case {
    UINT mouse;
    bool shows;
  } ignored[] = {{WM_LBUTTONDBLCLK, false}, {WM_RBUTTONUP, false}, {WM_CONTEXTMENU, false}, {WM_MOUSEMOVE, false}};
  for (const Case& c : ignored) {
    // wParam 100 is the icon id the record carries; none of these mouse events may bring the
    // window back.
    SendMessageA(window_->Handle(), kTrayCallbackMessage, 100, c.mouse);
    Pump(20);
    EXPECT_FALSE(IsWindowVisible(window_->Handle())) << c.mouse;
  }
  SendMessageA(window_->Handle(), kTrayCallbackMessage, 100, WM_LBUTTONUP);
  Pump(50);
  EXPECT_TRUE(IsWindowVisible(window_->Handle()));
  EXPECT_FALSE(IsIconic(window_->Handle()));
  // Restoring from the tray also changes the tip, to a different text from the one given to
  // SetTrayIcon.
  EXPECT_EQ("Zelvar广告公司自动备份数据软件", window_->tray().Tip());
  // Clicking again while visible keeps it visible and normal.
  SendMessageA(window_->Handle(), kTrayCallbackMessage, 100, WM_LBUTTONUP);
  Pump(50);
  EXPECT_TRUE(IsWindowVisible(window_->Handle()));
  EXPECT_FALSE(IsIconic(window_->Handle()));
}

TEST_F(WindowTest, MovingTheWindowKeepsItVisible) {
  for (int x = 10; x <= 50; x += 20) {
    // SWP_NOSIZE and SWP_NOZORDER make this a pure move, to (10,10), (30,30) and (50,50).
    SetWindowPos(window_->Handle(), nullptr, x, x, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    Pump();
    EXPECT_TRUE(IsWindowVisible(window_->Handle()));
  }
}

TEST_F(WindowTest, DestroyingTheWindowRemovesTheIcon) {
  window_->SetTrayIcon("Zelvar管理软件自动备份数据");
  HICON icon = window_->tray().Handle();
  // Destroying through the platform must run the destroy handler: icon removed, its handle freed
  // and the database connection closed.
  DestroyWindow(window_->Handle());
  Pump();
  EXPECT_FALSE(window_->tray().Shown());
  ICONINFO info;
  EXPECT_FALSE(GetIconInfo(icon, &info));
  EXPECT_FALSE(window_->program().外部数据库1.IsConnected());
}

namespace {

// Names in a folder (subfolders too), sorted.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  // folder must end in a backslash so that "*" matches the entries inside it.
  HANDLE h = FindFirstFileA((folder + "*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    // "." and ".." are dropped, and sorting makes the result independent of the order
    // FindNextFileA returns.
    if (std::string(fd.cFileName) != "." && std::string(fd.cFileName) != "..") names.push_back(fd.cFileName);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST_F(WindowTest, CreatingTheBackupFolders) {
  // GetTickCount in the name keeps this run apart from folders left by earlier ones.
  std::string base = TempFolder() + "zelvar_folders_" + std::to_string(GetTickCount()) + "\\";
  CreateDirectoryA(base.c_str(), nullptr);
  std::string existing = base + "existing";
  CreateDirectoryA(existing.c_str(), nullptr);
  const std::string marker = existing + "\\kept.txt";
  // A file inside the existing folder shows whether its content is left alone.
  CloseHandle(CreateFileA(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  window_->SetText(Control::编辑框4, base + "new");
  window_->SetText(Control::编辑框7, base + "missing\\child");
  window_->SetText(Control::编辑框8, existing);
  // The log text is taken before the call, to check afterwards that creating folders adds nothing
  // to it.
  const std::string log = window_->Text(Control::编辑框5);
  CreateBackupFolders(*window_);
  // One level only: a folder whose parent is missing is not made.
  EXPECT_EQ(std::vector<std::string>({"existing", "new"}), Entries(base));
  EXPECT_NE(0u, GetFileAttributesA((base + "new").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(std::vector<std::string>({"kept.txt"}), Entries(existing + "\\")) << "an existing folder is left as it is";
  EXPECT_EQ(log, window_->Text(Control::编辑框5)) << "nothing is reported";

  // A drive root and an empty text change nothing and report nothing.
  const std::vector<std::string> root = Entries("C:\\");
  window_->SetText(Control::编辑框4, "C:\\");
  window_->SetText(Control::编辑框7, "");
  CreateBackupFolders(*window_);
  // The drive root is listed before and after to prove nothing was made there.
  EXPECT_EQ(root, Entries("C:\\"));
  EXPECT_EQ(std::vector<std::string>({"existing", "new"}), Entries(base));
  EXPECT_EQ(log, window_->Text(Control::编辑框5));
  // Cleanup goes innermost first, since RemoveDirectoryA only removes empty folders.
  DeleteFileA(marker.c_str());
  RemoveDirectoryA((base + "new").c_str());
  RemoveDirectoryA(existing.c_str());
  RemoveDirectoryA(base.c_str());
}
