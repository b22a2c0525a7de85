// The 32-bit release program's life on one machine, from its installer to its
// uninstaller (slow under emulation, so only when tests/smoke/smoke32.sh asks
// for it; every 32-bit process start costs about a minute):
//   install            the program, its shortcut, its uninstall entry, the
//                      autostart value, one version number everywhere
//   refused upgrade    a window of the program's class that will not close
//                      makes the installer stop before it changes anything
//   first start        connected from the saved settings, into the
//                      notification area; one backup chain, one restore
//   upgrade over it    the running copy closes with exit code 0, the new
//                      file is in place, settings and autostart kept
//   second start       the autostart button writes what the installer wrote
//   uninstall over it  the running copy closes; files, shortcut, entry and
//                      this program's autostart value go; another program's
//                      value, the settings file and the backups stay
#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "tests/e2e/driver.h"

namespace {

const char kRunKey[] = "software\\microsoft\\windows\\CurrentVersion\\Run";
const char kUninstallKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZelvarBackup";
const char kMainWindowClass[] = "ZelvarBackupMainWindow";
constexpr int kEmulatedStartMs = 300000;  // a 32-bit process under qemu, on a busy machine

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

// Runs a command line to its end: the exit code, or -999 when it cannot start
// or does not end in time.
int RunToEnd(const std::string& commandLine, int timeoutMs) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::string cmd = commandLine;
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "cannot start %s: error %lu\n", AnsiToUtf8(commandLine).c_str(), GetLastError());
    return -999;
  }
  DWORD code = static_cast<DWORD>(-999);
  if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  else TerminateProcess(pi.hProcess, 98);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// A registry value exactly as stored: its type and its bytes.
struct StoredValue {
  bool present = false;
  DWORD type = REG_NONE;
  std::string bytes;
  bool operator==(const StoredValue& o) const {
    return present == o.present && type == o.type && bytes == o.bytes;
  }
};

// For failure messages: the type, the size and the text.
std::string Describe(const StoredValue& v) {
  if (!v.present) return "(no value)";
  std::wstring w(v.bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(&w[0], v.bytes.data(), w.size() * sizeof(wchar_t));
  char text[4096] = {};
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, text, sizeof text - 1, nullptr, nullptr);
  return "type " + std::to_string(v.type) + ", " + std::to_string(v.bytes.size()) + " bytes: " + text;
}

std::wstring Wide(const std::string& ansi) {
  std::wstring w(ansi.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, &w[0], static_cast<int>(w.size()));
  w.resize(n > 0 ? n - 1 : 0);
  return w;
}

// REG_SZ as Windows stores it: UTF-16 with the terminating null.
StoredValue StringValue(const std::string& ansi) {
  std::wstring w = Wide(ansi);
  StoredValue v;
  v.present = true;
  v.type = REG_SZ;
  v.bytes.assign(reinterpret_cast<const char*>(w.c_str()), (w.size() + 1) * sizeof(wchar_t));
  return v;
}

// The autostart value DAVO in one registry view (KEY_WOW64_32KEY or _64KEY).
StoredValue ReadAutostart(REGSAM view) {
  StoredValue v;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return v;
  BYTE data[4096] = {};
  DWORD size = sizeof data;
  if (RegQueryValueExW(key, L"DAVO", nullptr, &v.type, data, &size) == ERROR_SUCCESS) {
    v.present = true;
    v.bytes.assign(reinterpret_cast<const char*>(data), size);
  }
  RegCloseKey(key);
  return v;
}

void WriteAutostart(REGSAM view, const StoredValue& v) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  if (v.present)
    RegSetValueExW(key, L"DAVO", 0, v.type, reinterpret_cast<const BYTE*>(v.bytes.data()),
                   static_cast<DWORD>(v.bytes.size()));
  else
    RegDeleteValueW(key, L"DAVO");
  RegCloseKey(key);
}

// The uninstall entry, where the 32-bit installer writes it.
bool UninstallEntryExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

std::string UninstallText(const char* name) {
  char data[1024] = {};
  DWORD size = sizeof data;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, kUninstallKey, name, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY, nullptr, data,
                   &size) != ERROR_SUCCESS)
    return "<missing>";
  return data;
}

long long UninstallNumber(const char* name) {
  DWORD data = 0, size = sizeof data;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, kUninstallKey, name, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6432KEY, nullptr,
                   &data, &size) != ERROR_SUCCESS)
    return -1;
  return data;
}

// "a.b.c.d" of the fixed file and product version in a file's version
// resource, read as data (the file is 32-bit, this process 64-bit).
struct FileVersions {
  std::string file, product;
};

FileVersions VersionsOf(const std::string& path) {
  FileVersions out;
  HMODULE m = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!m) return out;
  HRSRC r = FindResourceA(m, MAKEINTRESOURCEA(VS_VERSION_INFO), MAKEINTRESOURCEA(16) /* RT_VERSION */);
  const BYTE* p = r ? static_cast<const BYTE*>(LockResource(LoadResource(m, r))) : nullptr;
  DWORD n = r ? SizeofResource(m, r) : 0;
  for (DWORD at = 0; p && at + sizeof(VS_FIXEDFILEINFO) <= n; at += 4) {
    VS_FIXEDFILEINFO info;
    std::memcpy(&info, p + at, sizeof info);
    if (info.dwSignature != 0xFEEF04BD) continue;
    auto text = [](DWORD ms, DWORD ls) {
      return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." + std::to_string(HIWORD(ls)) + "." +
             std::to_string(LOWORD(ls));
    };
    out.file = text(info.dwFileVersionMS, info.dwFileVersionLS);
    out.product = text(info.dwProductVersionMS, info.dwProductVersionLS);
    break;
  }
  FreeLibrary(m);
  return out;
}

// "1.2" -> "1.2.0.0": the project version as the four numbers of a version resource.
std::string FourNumbers(std::string v) {
  for (size_t dots = std::count(v.begin(), v.end(), '.'); dots < 3; ++dots) v += ".0";
  return v;
}

std::string StartMenuFolder() {
  char programs[MAX_PATH] = {};
  SHGetFolderPathA(nullptr, CSIDL_COMMON_PROGRAMS, nullptr, 0, programs);
  return std::string(programs) + "\\Zelvar数据库备份";
}

// A window of the program's class on a thread of this process that takes no
// notice of WM_CLOSE, as a copy of the program stuck in a long statement.
class StubbornWindow {
 public:
  StubbornWindow() {
    thread_ = std::thread([this] { Run(); });
    WaitFor([&] { return ready_.load(); });
  }
  ~StubbornWindow() {
    if (window_) PostMessageA(window_, WM_APP, 0, 0);
    thread_.join();
  }
  HWND Window() const { return window_; }
  int CloseRequests() const { return closeRequests_; }

 private:
  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<StubbornWindow*>(GetWindowLongPtrA(h, GWLP_USERDATA));
    if (msg == WM_CLOSE) {
      if (self) ++self->closeRequests_;
      return 0;
    }
    if (msg == WM_APP) {
      DestroyWindow(h);
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcA(h, msg, wp, lp);
  }
  void Run() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kMainWindowClass;
    RegisterClassA(&wc);
    window_ = CreateWindowA(kMainWindowClass, kWindowTitle, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                            wc.hInstance, nullptr);
    if (window_) SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ready_ = true;
    MSG msg;
    while (window_ && GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    UnregisterClassA(kMainWindowClass, wc.hInstance);
  }
  std::thread thread_;
  HWND window_ = nullptr;
  std::atomic<bool> ready_{false};
  std::atomic<int> closeRequests_{0};
};

// The settings the program connects with; the program itself may add more.
std::string SavedConnection() {
  std::string s;
  for (const char* key : {"ip", "yhm", "mm", "lj", "lj7", "lj8", "sj", "SJKM"}) s += key + ("=" + ReadSettingRaw(key)) + ";";
  return s;
}

std::string TempDir() {
  char dir[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, dir);
  return dir;
}

class Smoke32 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (EnvOr("ZELVAR_SMOKE32") != "1") GTEST_SKIP() << "run by tests/smoke/smoke32.sh";
    program_ = ProgramPath();
    installDir_ = program_.substr(0, program_.rfind('\\'));
    setup_ = EnvOr("ZELVAR_SETUP");
    version_ = EnvOr("ZELVAR_VERSION");
    ASSERT_FALSE(setup_.empty() || version_.empty()) << "ZELVAR_SETUP and ZELVAR_VERSION";
  }

  void Install();
  void RefusedUpgrade();
  void FirstStartBacksUpAndRestores(ProgramUnderTest& app);
  void UpgradeOverRunning(ProgramUnderTest& app);
  void AutostartButtonWritesWhatTheInstallerWrote(ProgramUnderTest& app);
  void UninstallOverRunning(ProgramUnderTest& app);

  std::string program_, installDir_, setup_, version_;
  std::string programBytes_;      // the installed program file as the installer wrote it
  StoredValue installerAutostart_;  // DAVO as the installer wrote it
  std::string settings_;
};

void Smoke32::Install() {
  ASSERT_EQ(0, RunToEnd("\"" + setup_ + "\" /S", kEmulatedStartMs));
  programBytes_ = ReadFileBytes(program_);
  ASSERT_FALSE(programBytes_.empty()) << AnsiToUtf8(program_);
  EXPECT_TRUE(FileExists(installDir_ + "\\卸载.exe"));
  EXPECT_FALSE(FilesIn(StartMenuFolder()).empty());

  // One version number: the program, the installer and the uninstall entry.
  EXPECT_EQ(FourNumbers(version_), VersionsOf(program_).file);
  EXPECT_EQ(FourNumbers(version_), VersionsOf(program_).product);
  EXPECT_EQ(FourNumbers(version_), VersionsOf(setup_).product);
  EXPECT_EQ(version_, UninstallText("DisplayVersion"));
  EXPECT_EQ(installDir_, UninstallText("InstallLocation"));
  EXPECT_EQ(1, UninstallNumber("NoModify"));
  EXPECT_EQ(1, UninstallNumber("NoRepair"));
  // In KiB: the program file with the uninstaller, give or take.
  EXPECT_GE(UninstallNumber("EstimatedSize"), static_cast<long long>(programBytes_.size() / 1024));
  EXPECT_LE(UninstallNumber("EstimatedSize"), static_cast<long long>(programBytes_.size() / 1024 + 1024));

  // Autostart, in the 32-bit view where the 32-bit program's button writes.
  installerAutostart_ = ReadAutostart(KEY_WOW64_32KEY);
  const StoredValue expected = StringValue(installDir_ + "\\Zelvar数据库备份.exe");
  EXPECT_TRUE(installerAutostart_ == expected) << Describe(installerAutostart_) << "\nexpected " << Describe(expected);
  EXPECT_FALSE(ReadAutostart(KEY_WOW64_64KEY).present);
}

void Smoke32::RefusedUpgrade() {
  // An old build of the installed file, told apart by a tail the new one lacks.
  const std::string oldBuild = programBytes_ + "old build";
  ASSERT_TRUE(WriteFileBytes(program_, oldBuild));
  // Another program's value in its place: the autostart component must not run either.
  const StoredValue other = StringValue("C:\\Program Files\\Other\\Zelvar数据库备份.exe");
  WriteAutostart(KEY_WOW64_32KEY, other);
  {
    StubbornWindow stuck;
    ASSERT_NE(nullptr, stuck.Window());
    EXPECT_EQ(2, RunToEnd("\"" + setup_ + "\" /S", kEmulatedStartMs));  // aborted by the script
    EXPECT_GE(stuck.CloseRequests(), 1) << "the installer did not ask the window to close";
  }
  EXPECT_EQ(oldBuild, ReadFileBytes(program_)) << "the program file was replaced";
  EXPECT_TRUE(ReadAutostart(KEY_WOW64_32KEY) == other) << Describe(ReadAutostart(KEY_WOW64_32KEY));
  WriteAutostart(KEY_WOW64_32KEY, installerAutostart_);
}

void Smoke32::FirstStartBacksUpAndRestores(ProgramUnderTest& app) {
  settings_ = SavedConnection();
  ASSERT_TRUE(app.Start(program_, kEmulatedStartMs));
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
}

void Smoke32::UpgradeOverRunning(ProgramUnderTest& app) {
  ASSERT_NE(programBytes_, ReadFileBytes(program_));  // still the old build
  EXPECT_EQ(0, RunToEnd("\"" + setup_ + "\" /S", kEmulatedStartMs));
  EXPECT_EQ(0, app.WaitExit(10000)) << "the running copy did not close as a user closes it";
  EXPECT_TRUE(programBytes_ == ReadFileBytes(program_)) << "the new program file is not in place";
  EXPECT_EQ(settings_, SavedConnection());
  EXPECT_TRUE(ReadAutostart(KEY_WOW64_32KEY) == installerAutostart_) << Describe(ReadAutostart(KEY_WOW64_32KEY));
}

void Smoke32::AutostartButtonWritesWhatTheInstallerWrote(ProgramUnderTest& app) {
  ASSERT_TRUE(app.Start(program_, kEmulatedStartMs));
  ASSERT_TRUE(WaitFor([&] { return app.Query(kQueryTrayShown) == 1; }, 120000));
  EXPECT_EQ("连接数据库成功", app.Text(Control::编辑框5).substr(0, std::strlen("连接数据库成功")));

  app.SendTray(WM_LBUTTONUP);
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(app.Window()) != 0; }, 30000));
  WriteAutostart(KEY_WOW64_32KEY, StoredValue());
  app.Click(Control::按钮6);
  ASSERT_TRUE(WaitFor([&] { return ReadAutostart(KEY_WOW64_32KEY).present; }, 60000));
  EXPECT_TRUE(ReadAutostart(KEY_WOW64_32KEY) == installerAutostart_)
      << "the button wrote " << Describe(ReadAutostart(KEY_WOW64_32KEY)) << "\nthe installer "
      << Describe(installerAutostart_);
}

void Smoke32::UninstallOverRunning(ProgramUnderTest& app) {
  // Same file name, another folder: not this installation's.
  const StoredValue other = StringValue("C:\\Program Files\\Other\\Zelvar数据库备份.exe");
  WriteAutostart(KEY_WOW64_64KEY, other);

  // The uninstaller's own stub copies it to a temporary folder and starts the
  // copy with _?= (so it can delete itself); doing that here saves one
  // emulated start and lets the exit code be read.
  const std::string copy = TempDir() + "zelvar-uninstall.exe";
  ASSERT_TRUE(CopyFileA((installDir_ + "\\卸载.exe").c_str(), copy.c_str(), FALSE));
  EXPECT_EQ(0, RunToEnd("\"" + copy + "\" /S _?=" + installDir_, kEmulatedStartMs));
  DeleteFileA(copy.c_str());
  EXPECT_EQ(0, app.WaitExit(10000)) << "the running copy did not close as a user closes it";

  EXPECT_FALSE(FileExists(installDir_)) << "left behind: " << AnsiToUtf8(installDir_);
  EXPECT_FALSE(FileExists(StartMenuFolder()));
  EXPECT_FALSE(UninstallEntryExists());
  EXPECT_FALSE(ReadAutostart(KEY_WOW64_32KEY).present) << "this program's autostart value is left";
  EXPECT_TRUE(ReadAutostart(KEY_WOW64_64KEY) == other)
      << "another program's autostart value became " << Describe(ReadAutostart(KEY_WOW64_64KEY));
  WriteAutostart(KEY_WOW64_64KEY, StoredValue());
  EXPECT_TRUE(FileExists(kIniPath));
  EXPECT_EQ(settings_, SavedConnection());
  for (const char* drive : {"D:\\", "E:\\", "F:\\"}) EXPECT_FALSE(FirstBackupIn(drive).empty()) << drive;
}

}  // namespace

TEST_F(Smoke32, InstallRunUpgradeUninstall) {
  ASSERT_NO_FATAL_FAILURE(Install());
  ASSERT_NO_FATAL_FAILURE(RefusedUpgrade());
  {
    ProgramUnderTest first;
    ASSERT_NO_FATAL_FAILURE(FirstStartBacksUpAndRestores(first));
    ASSERT_NO_FATAL_FAILURE(UpgradeOverRunning(first));
  }
  ProgramUnderTest second;
  ASSERT_NO_FATAL_FAILURE(AutostartButtonWritesWhatTheInstallerWrote(second));
  UninstallOverRunning(second);
}
