// The installer and the release program on one machine, from the installer to
// the uninstaller; run only by tests/smoke/smoke32.sh, which prepares the
// machine for each suite.
//
// Installer.*  the installer's decisions, with the installer and the program
//              built for 64-bit Wine (fast): the folder an upgrade keeps, the
//              autostart value an upgrade keeps, a copy that does not answer
//              or will not close, the copy a silent upgrade closed started
//              again, the uninstall entry's quiet command, an uninstall that
//              cannot remove the program file changing nothing.
// Smoke32.*    the 32-bit release program and its installer (slow under
//              emulation, so only what needs them; every 32-bit process start
//              costs about a minute):
//   install            the program, its shortcut, its uninstall entry, the
//                      autostart value, one version number everywhere
//   first start        connected from the saved settings, into the
//                      notification area; one backup chain, one restore; the
//                      autostart button writes what the installer wrote
//   upgrade over it    the running copy closes with exit code 0, the new
//                      file is in place, settings and autostart kept, and the
//                      program runs again
//   uninstall over it  through the entry's quiet command: the running copy
//                      closes; files, shortcut, entry and this program's
//                      autostart value go; another program's value, the
//                      settings file and the backups stay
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
// A 32-bit process under qemu: about a minute, many more on a machine busy
// with other emulated work.
constexpr int kEmulatedStartMs = 900000;
// What the emulated program does between its start and a window of its own
// (connecting, a backup chain, a dialog) takes as long again.
constexpr int kEmulatedWorkMs = 600000;
// Where the program's autostart button writes: the view of its own bitness.
REGSAM ProgramView() { return EnvOr("ZELVAR_PROGRAM_BITS") == "64" ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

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
  std::printf("window %p class %s title '%s' visible %d\n", static_cast<void*>(h), cls, AnsiToUtf8(title).c_str(),
              IsWindowVisible(h));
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
  if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0)
    GetExitCodeProcess(pi.hProcess, &code);
  else
    TerminateProcess(pi.hProcess, 98);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<int>(code);
}

// A registry value exactly as stored: its type and its bytes.
struct StoredValue {
  bool present = false;
  DWORD type = REG_NONE;
  std::string bytes;
  bool operator==(const StoredValue& o) const { return present == o.present && type == o.type && bytes == o.bytes; }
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
  if (RegGetValueA(HKEY_LOCAL_MACHINE, kUninstallKey, name, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6432KEY, nullptr, &data,
                   &size) != ERROR_SUCCESS)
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
  for (const char* key : {"ip", "yhm", "mm", "lj", "lj7", "lj8", "sj", "SJKM"})
    s += key + ("=" + ReadSettingRaw(key)) + ";";
  return s;
}

std::string TempDir() {
  char dir[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, dir);
  return dir;
}

// A copy of the program that was not started here (the one the installer
// started again): its process, found from its window.
class FoundProgram {
 public:
  FoundProgram() = default;
  FoundProgram(const FoundProgram&) = delete;
  FoundProgram& operator=(const FoundProgram&) = delete;
  ~FoundProgram() {
    if (process_) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 97);
      CloseHandle(process_);
    }
  }
  // Waits for a main window of the program whose process is not `other`.
  bool Find(DWORD other, int timeoutMs) {
    return WaitFor(
        [&] {
          HWND w = FindWindowA(kMainWindowClass, nullptr);
          DWORD pid = 0;
          if (w) GetWindowThreadProcessId(w, &pid);
          if (!w || pid == other) return false;
          process_ = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, pid);
          window_ = w;
          return process_ != nullptr;
        },
        timeoutMs, 500);
  }
  HWND Window() const { return window_; }
  // The exit code once it ended, -999 when it did not in time.
  int WaitExit(int timeoutMs) {
    DWORD code = static_cast<DWORD>(-999);
    if (process_ && WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }

 private:
  HANDLE process_ = nullptr;
  HWND window_ = nullptr;
};

// Stops (SIGSTOP) or continues (SIGCONT) the program's Unix process, as a
// copy busy in a long statement stops taking messages; false when no
// process of the program was found.
bool SignalProgram(const char* signal) {
  return RunShell("sh '" + UnixPath(EnvOr("ZELVAR_SMOKE_DIR")) + "/signal-program.sh' " + signal, 60000);
}

// The uninstaller's own stub copies it to a temporary folder and starts the
// copy with _?= (so it can delete itself); doing that here saves a process
// start and gives the uninstaller's exit code.
int UninstallInPlace(const std::string& installDir, int timeoutMs) {
  const std::string copy = TempDir() + "zelvar-uninstall.exe";
  if (!CopyFileA((installDir + "\\卸载.exe").c_str(), copy.c_str(), FALSE)) return -998;
  const int code = RunToEnd("\"" + copy + "\" /S _?=" + installDir, timeoutMs);
  DeleteFileA(copy.c_str());
  return code;
}

// ----------------------------------------------------------------------------
// The installer's decisions, fast.

class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (EnvOr("ZELVAR_SMOKE") != "installer") GTEST_SKIP() << "run by tests/smoke/smoke32.sh";
    setup_ = EnvOr("ZELVAR_SETUP");
    ASSERT_FALSE(setup_.empty()) << "ZELVAR_SETUP";
    program_ = ProgramPath();
    installDir_ = program_.substr(0, program_.rfind('\\'));
  }
  // Each case starts from a machine without the program.
  void TearDown() override {
    if (EnvOr("ZELVAR_SMOKE") != "installer") return;
    for (HWND w; (w = FindWindowA(kMainWindowClass, nullptr)) != nullptr;) {
      DWORD pid = 0;
      GetWindowThreadProcessId(w, &pid);
      HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
      if (!h) break;
      TerminateProcess(h, 96);
      WaitForSingleObject(h, 10000);
      CloseHandle(h);
    }
    for (const std::string& dir : {installDir_, customDir_})
      if (!dir.empty()) RemoveTree(dir);
    RemoveTree(StartMenuFolder());
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kUninstallKey, KEY_WOW64_32KEY, 0);
    WriteAutostart(KEY_WOW64_32KEY, StoredValue());
    WriteAutostart(KEY_WOW64_64KEY, StoredValue());
  }

  int RunSetup(const std::string& arguments = "") {
    return RunToEnd("\"" + setup_ + "\" /S" + (arguments.empty() ? "" : " " + arguments), 120000);
  }
  // Installs (autostart included) and marks the installed file as an old
  // build, so that an upgrade that replaced it shows.
  void InstallOldBuild(const std::string& arguments = "") {
    ASSERT_EQ(0, RunSetup(arguments));
    newBuild_ = ReadFileBytes(program_);
    ASSERT_FALSE(newBuild_.empty()) << AnsiToUtf8(program_);
    oldBuild_ = newBuild_ + "old build";
    ASSERT_TRUE(WriteFileBytes(program_, oldBuild_));
  }

  std::string setup_, program_, installDir_, customDir_;
  std::string newBuild_, oldBuild_;
};

// A folder given with /D (a space, Chinese characters) is where later
// upgrades go; an upgrade keeps the autostart value as the administrator
// left it.
TEST_F(Installer, UpgradeKeepsTheFolderAndTheAutostartValue) {
  customDir_ = "C:\\Zelvar 备份\\数据库 备份";
  program_ = customDir_ + "\\Zelvar数据库备份.exe";
  ASSERT_NO_FATAL_FAILURE(InstallOldBuild("/D=" + customDir_));
  EXPECT_EQ(customDir_, UninstallText("InstallLocation"));
  EXPECT_EQ("\"" + customDir_ + "\\卸载.exe\" /S", UninstallText("QuietUninstallString"));
  const StoredValue ours = StringValue(program_);
  EXPECT_TRUE(ReadAutostart(KEY_WOW64_32KEY) == ours) << Describe(ReadAutostart(KEY_WOW64_32KEY));

  const StoredValue other = StringValue("C:\\Program Files\\Other\\Zelvar数据库备份.exe");
  const struct {
    const char* name;
    StoredValue before;
  } cases[] = {
      {"removed by the administrator", StoredValue()},
      {"naming this installation's program", ours},
      {"naming another program", other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileBytes(program_, oldBuild_));
    WriteAutostart(KEY_WOW64_32KEY, c.before);
    ASSERT_EQ(0, RunSetup());  // no /D: the installation is found
    EXPECT_TRUE(ReadFileBytes(program_) == newBuild_) << "not upgraded where it is";
    EXPECT_FALSE(FileExists(installDir_)) << "a second installation in " << AnsiToUtf8(installDir_);
    EXPECT_EQ(customDir_, UninstallText("InstallLocation"));
    EXPECT_TRUE(ReadAutostart(KEY_WOW64_32KEY) == c.before) << Describe(ReadAutostart(KEY_WOW64_32KEY));
    EXPECT_FALSE(ReadAutostart(KEY_WOW64_64KEY).present);
  }
}

// A copy that answers but does not close (stuck in a long statement between
// its messages) stops a silent upgrade before anything changes.
TEST_F(Installer, CopyThatWillNotCloseStopsTheUpgrade) {
  ASSERT_NO_FATAL_FAILURE(InstallOldBuild());
  const StoredValue other = StringValue("C:\\Program Files\\Other\\Zelvar数据库备份.exe");
  WriteAutostart(KEY_WOW64_32KEY, other);
  {
    StubbornWindow stuck;
    ASSERT_NE(nullptr, stuck.Window());
    EXPECT_EQ(2, RunSetup());  // aborted by the script
    EXPECT_GE(stuck.CloseRequests(), 1) << "the installer did not ask the window to close";
  }
  EXPECT_EQ(oldBuild_, ReadFileBytes(program_)) << "the program file was replaced";
  EXPECT_TRUE(ReadAutostart(KEY_WOW64_32KEY) == other) << Describe(ReadAutostart(KEY_WOW64_32KEY));
}

// A copy that does not answer at all (busy in a backup) makes a silent
// upgrade give up, and is not asked to close behind the user's back: once
// it answers again it goes on running.
TEST_F(Installer, CopyThatDoesNotAnswerIsLeftRunning) {
  ASSERT_NO_FATAL_FAILURE(InstallOldBuild());
  ProgramUnderTest app;
  ASSERT_TRUE(app.Start(program_));
  ASSERT_TRUE(SignalProgram("STOP"));
  const int code = RunSetup();
  ASSERT_TRUE(SignalProgram("CONT"));
  EXPECT_EQ(2, code);
  EXPECT_EQ(oldBuild_, ReadFileBytes(program_)) << "the program file was replaced";

  // A click posted now is handled after anything the installer left queued.
  WriteAutostart(ProgramView(), StoredValue());
  app.Click(Control::按钮6);
  EXPECT_TRUE(WaitFor([&] { return ReadAutostart(ProgramView()).present; }, 30000))
      << "the program did not take a click after the upgrade gave up";
  EXPECT_TRUE(app.Running()) << "exit code " << app.WaitExit(0);
  EXPECT_TRUE(IsWindow(app.Window()));
}

// A silent upgrade that closed a running copy starts the new program again.
TEST_F(Installer, SilentUpgradeStartsTheClosedCopyAgain) {
  ASSERT_NO_FATAL_FAILURE(InstallOldBuild());
  ProgramUnderTest app;
  ASSERT_TRUE(app.Start(program_));
  DWORD pid = 0;
  GetWindowThreadProcessId(app.Window(), &pid);
  EXPECT_EQ(0, RunSetup());
  EXPECT_EQ(0, app.WaitExit(10000)) << "the running copy did not close as a user closes it";
  EXPECT_TRUE(ReadFileBytes(program_) == newBuild_);
  FoundProgram again;
  EXPECT_TRUE(again.Find(pid, 60000)) << "the program was not started again";
}

// The uninstall entry's quiet command removes the program without a question.
TEST_F(Installer, QuietUninstallCommandUninstalls) {
  ASSERT_NO_FATAL_FAILURE(InstallOldBuild());
  const std::string quiet = UninstallText("QuietUninstallString");
  ASSERT_EQ("\"" + installDir_ + "\\卸载.exe\" /S", quiet);
  ProgramUnderTest app;
  ASSERT_TRUE(app.Start(program_));
  // The command hands over to a copy of itself and returns at once; the
  // copy's work shows in the entry going.
  EXPECT_EQ(0, RunToEnd(quiet, 60000));
  EXPECT_TRUE(WaitFor([] { return !UninstallEntryExists(); }, 60000)) << "the entry is still there";
  EXPECT_EQ(0, app.WaitExit(10000)) << "the running copy did not close as a user closes it";
  EXPECT_TRUE(WaitFor([&] { return !FileExists(installDir_); }, 10000)) << "left behind: " << AnsiToUtf8(installDir_);
  EXPECT_FALSE(FileExists(StartMenuFolder()));
  EXPECT_FALSE(ReadAutostart(KEY_WOW64_32KEY).present);
}

// While the program file cannot be deleted (a copy running in another
// session holds it, and FindWindow does not see that one) the uninstaller
// removes nothing, so a later run can finish the job.
TEST_F(Installer, UninstallThatCannotDeleteTheProgramChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(InstallOldBuild());
  const StoredValue ours = ReadAutostart(KEY_WOW64_32KEY);
  ASSERT_TRUE(ours.present);
  const std::vector<std::string> shortcuts = FilesIn(StartMenuFolder());
  {
    HANDLE held = CreateFileA(program_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    EXPECT_EQ(2, UninstallInPlace(installDir_, 60000));
    CloseHandle(held);
  }
  EXPECT_EQ(oldBuild_, ReadFileBytes(program_));
  EXPECT_TRUE(FileExists(installDir_ + "\\卸载.exe"));
  EXPECT_TRUE(UninstallEntryExists());
  EXPECT_TRUE(ReadAutostart(KEY_WOW64_32KEY) == ours) << Describe(ReadAutostart(KEY_WOW64_32KEY));
  EXPECT_EQ(shortcuts, FilesIn(StartMenuFolder()));

  EXPECT_EQ(0, UninstallInPlace(installDir_, 60000));
  EXPECT_FALSE(FileExists(installDir_));
  EXPECT_FALSE(UninstallEntryExists());
  EXPECT_FALSE(ReadAutostart(KEY_WOW64_32KEY).present);
}

// ----------------------------------------------------------------------------
// The 32-bit release program and its installer.

class Smoke32 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (EnvOr("ZELVAR_SMOKE") != "release") GTEST_SKIP() << "run by tests/smoke/smoke32.sh";
    program_ = ProgramPath();
    installDir_ = program_.substr(0, program_.rfind('\\'));
    setup_ = EnvOr("ZELVAR_SETUP");
    version_ = EnvOr("ZELVAR_VERSION");
    ASSERT_FALSE(setup_.empty() || version_.empty()) << "ZELVAR_SETUP and ZELVAR_VERSION";
  }

  void Install();
  void FirstStartBacksUpAndRestores(ProgramUnderTest& app);
  void AutostartButtonWritesWhatTheInstallerWrote(ProgramUnderTest& app);
  void UpgradeOverRunning(ProgramUnderTest& app, FoundProgram& again);
  void UninstallOverRunning(FoundProgram& app);

  std::string program_, installDir_, setup_, version_;
  std::string programBytes_;        // the installed program file as the installer wrote it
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

  // The next installer finds an old build to replace, told apart by a tail.
  ASSERT_TRUE(WriteFileBytes(program_, programBytes_ + "old build"));
}

// The program's threads, into the log, when it does not answer: the run
// decides from them whether the emulator or the program stopped.
void CaptureThreads() {
  std::printf("capturing the program's threads\n");
  std::fflush(stdout);
  RunShell("sh '" + UnixPath(EnvOr("ZELVAR_SMOKE_DIR")) + "/capture-threads.sh'", 400000);
}

void Smoke32::FirstStartBacksUpAndRestores(ProgramUnderTest& app) {
  settings_ = SavedConnection();
  ASSERT_TRUE(app.Start(program_, kEmulatedStartMs));
  // Connected at start: minimised and hidden, only the icon remains.
  ASSERT_TRUE(WaitFor([&] { return app.Query(kQueryTrayShown) == 1; }, kEmulatedWorkMs));
  EXPECT_TRUE(WaitFor([&] { return !IsWindowVisible(app.Window()); }, 30000));
  EXPECT_EQ("连接数据库成功", app.Text(Control::编辑框5).substr(0, std::strlen("连接数据库成功")));
  EXPECT_GT(app.Query(kQueryPeriod1), 0);

  ASSERT_TRUE(
      WaitFor([&] { return app.Text(Control::编辑框5).find("备份成功") != std::string::npos; }, kEmulatedWorkMs))
      << app.Text(Control::编辑框5);
  EXPECT_EQ(std::string::npos, app.Text(Control::编辑框5).find("备份失败"));
  std::string files[3] = {FirstBackupIn("D:\\"), FirstBackupIn("E:\\"), FirstBackupIn("F:\\")};
  for (const std::string& f : files) EXPECT_FALSE(f.empty());

  // Restore through the open-file dialog.
  app.SendTray(WM_LBUTTONUP);
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(app.Window()) != 0; }, 30000));
  app.Click(Control::按钮3);
  HWND dialog = app.WaitForFileDialog("请选择备份文件", kEmulatedWorkMs);
  if (!dialog) {
    SaveScreenshot("smoke32-no-dialog");
    DescribeThreadWindows(app);
    if (app.Running() && !app.Responsive(5000)) {
      std::printf("the program stopped answering while its open-file dialog was due\n");
      CaptureThreads();
    }
  }
  ASSERT_NE(nullptr, dialog);
  app.ChooseInFileDialog(dialog, files[1]);
  EXPECT_EQ("还原成功!", app.AnswerMessageBox(kEmulatedWorkMs));
  SaveScreenshot("smoke32-after-restore");
}

void Smoke32::AutostartButtonWritesWhatTheInstallerWrote(ProgramUnderTest& app) {
  WriteAutostart(KEY_WOW64_32KEY, StoredValue());
  app.Click(Control::按钮6);
  ASSERT_TRUE(WaitFor([&] { return ReadAutostart(KEY_WOW64_32KEY).present; }, 60000));
  EXPECT_TRUE(ReadAutostart(KEY_WOW64_32KEY) == installerAutostart_)
      << "the button wrote " << Describe(ReadAutostart(KEY_WOW64_32KEY)) << "\nthe installer "
      << Describe(installerAutostart_);
}

void Smoke32::UpgradeOverRunning(ProgramUnderTest& app, FoundProgram& again) {
  DWORD pid = 0;
  GetWindowThreadProcessId(app.Window(), &pid);
  EXPECT_EQ(0, RunToEnd("\"" + setup_ + "\" /S", kEmulatedStartMs));
  EXPECT_EQ(0, app.WaitExit(10000)) << "the running copy did not close as a user closes it";
  EXPECT_TRUE(programBytes_ == ReadFileBytes(program_)) << "the new program file is not in place";
  EXPECT_EQ(settings_, SavedConnection());
  EXPECT_TRUE(ReadAutostart(KEY_WOW64_32KEY) == installerAutostart_) << Describe(ReadAutostart(KEY_WOW64_32KEY));
  // Started again by the installer, through the shell: connected from the
  // settings, it goes to the notification area.
  ASSERT_TRUE(again.Find(pid, kEmulatedStartMs)) << "the program was not started again";
  DWORD_PTR shown = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        return SendMessageTimeoutA(again.Window(), kQueryStateMessage, kQueryTrayShown, 0, SMTO_NORMAL, 5000, &shown) &&
               shown == 1;
      },
      kEmulatedWorkMs))
      << "the program started again did not connect";
}

void Smoke32::UninstallOverRunning(FoundProgram& app) {
  // Same file name, another folder: not this installation's.
  const StoredValue other = StringValue("C:\\Program Files\\Other\\Zelvar数据库备份.exe");
  WriteAutostart(KEY_WOW64_64KEY, other);

  // As Apps & Features runs it: the command hands over to a copy of itself
  // and returns; the copy's work shows in the entry going.
  const std::string quiet = UninstallText("QuietUninstallString");
  ASSERT_EQ("\"" + installDir_ + "\\卸载.exe\" /S", quiet);
  EXPECT_EQ(0, RunToEnd(quiet, kEmulatedStartMs));
  EXPECT_TRUE(WaitFor([] { return !UninstallEntryExists(); }, kEmulatedStartMs, 500)) << "the entry is still there";
  EXPECT_EQ(0, app.WaitExit(10000)) << "the running copy did not close as a user closes it";

  EXPECT_TRUE(WaitFor([&] { return !FileExists(installDir_); }, 30000)) << "left behind: " << AnsiToUtf8(installDir_);
  EXPECT_FALSE(FileExists(StartMenuFolder()));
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
  FoundProgram again;
  {
    ProgramUnderTest first;
    ASSERT_NO_FATAL_FAILURE(FirstStartBacksUpAndRestores(first));
    ASSERT_NO_FATAL_FAILURE(AutostartButtonWritesWhatTheInstallerWrote(first));
    ASSERT_NO_FATAL_FAILURE(UpgradeOverRunning(first, again));
  }
  UninstallOverRunning(again);
}
