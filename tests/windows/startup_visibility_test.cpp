// What the screen shows of the main window while it loads: every show, move
// and activation recorded from before the window exists, for a start without
// settings, one whose connection is refused and one that connects (against
// the stand-in server, started here through Wine's Unix side).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "config/scrambler.h"
#include "tests/windows/window_fixture.h"

namespace {

std::string Env(const char* name) {
  char value[2048];
  DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// "Z:\a\b" or "\a\b" as the Unix path "/a/b".
std::string UnixPath(std::string path) {
  if (path.size() >= 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') path = path.substr(2);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool RunUnix(std::string commandLine) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs) {
  for (DWORD start = GetTickCount(); !pred();) {
    if (static_cast<int>(GetTickCount() - start) > timeoutMs) return false;
    Sleep(50);
  }
  return true;
}

// The stand-in server with its default login, in a scratch folder of its own
// under the test run's work folder.
class StandInServer {
 public:
  StandInServer() {
    const std::string work = Env("ZELVAR_WORK");
    if (work.empty() || Env("ZELVAR_STANDIN_WIN").empty()) return;
    dir_ = work + "\\windows_tests_standin_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir_.c_str(), nullptr);
    const std::string u = UnixPath(dir_);
    const std::string ready = dir_ + "\\ready";
    DeleteFileA(ready.c_str());
    if (!RunUnix("Z:\\bin\\sh -c \"rm -rf " + u + "/data; exec " + UnixPath(Env("ZELVAR_STANDIN_WIN")) + " --data " +
                 u + "/data --port 0 --browser-port 0 --ready-file " + u + "/ready >/dev/null 2>>" + u +
                 "/stderr.log\""))
      return;
    WaitUntil([&] { return FileBytes(ready).find('\n') != std::string::npos; }, 20000);
    port_ = std::atoi(FileBytes(ready).c_str());
  }
  ~StandInServer() {
    if (dir_.empty()) return;
    // The pattern names the data folder; "dat[a]" keeps the shell from matching itself.
    const std::string u = UnixPath(dir_), done = dir_ + "\\stopped";
    DeleteFileA(done.c_str());
    RunUnix("Z:\\bin\\sh -c \"pkill -TERM -f '" + u + "/dat[a] '; for i in $(seq 200); do pgrep -f '" + u +
            "/dat[a] ' >/dev/null || break; sleep 0.05; done; : >" + u + "/stopped\"");
    WaitUntil([&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; }, 15000);
  }
  int port() const { return port_; }

 private:
  std::string dir_;
  int port_ = 0;
};

// One message of the main window as its procedure is about to get it, with
// the window's state at that moment.
struct Seen {
  UINT message;
  WPARAM wParam;
  UINT positionFlags;  // WM_WINDOWPOSCHANGED
  bool visible, iconic;
};

std::vector<Seen>* g_seen = nullptr;

LRESULT CALLBACK RecordMainWindow(int code, WPARAM wp, LPARAM lp) {
  const auto* m = reinterpret_cast<const CWPSTRUCT*>(lp);
  char cls[64] = {};
  if (code == HC_ACTION && g_seen && GetClassNameA(m->hwnd, cls, sizeof cls) &&
      std::strcmp(cls, "ZelvarBackupMainWindow") == 0) {
    switch (m->message) {
      case WM_SHOWWINDOW:
      case WM_WINDOWPOSCHANGED:
      case WM_MOVE:
      case WM_SIZE:
      case WM_ACTIVATE:
      case WM_NCACTIVATE: {
        UINT flags = m->message == WM_WINDOWPOSCHANGED ? reinterpret_cast<const WINDOWPOS*>(m->lParam)->flags : 0;
        g_seen->push_back({m->message, m->wParam, flags, IsWindowVisible(m->hwnd) != 0, IsIconic(m->hwnd) != 0});
        break;
      }
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

std::string Describe(const std::vector<Seen>& seen) {
  std::ostringstream out;
  for (const Seen& s : seen)
    out << "msg 0x" << std::hex << s.message << " wp " << s.wParam << " flags " << s.positionFlags << std::dec
        << (s.visible ? " visible" : " hidden") << (s.iconic ? " minimised" : "") << "\n";
  return out.str();
}

class StartVisibilityTest : public ::testing::Test {
 protected:
  void TearDown() override {
    window_.reset();
    Pump();
    if (!ini_.empty()) DeleteFileA(ini_.c_str());
  }

  // Loads a window over the given settings ("" for none) with every message
  // of interest recorded from before its creation.
  void Load(const std::string& server) {
    ini_ = NewTempFile("zvsql_start");
    settings_ = std::make_unique<RecordingSettings>(ini_);
    if (!server.empty()) {
      const std::string folder = TempFolder() + "zelvar_start_" + std::to_string(GetCurrentProcessId()) + "\\";
      settings_->ini.WriteSetting("ip", server);
      settings_->ini.WriteSetting("yhm", "sa");
      settings_->ini.WriteSetting("mm", Scramble("plumcart48203957", ScramblerKey));
      settings_->ini.WriteSetting("lj", folder);
      settings_->ini.WriteSetting("lj7", folder);
      settings_->ini.WriteSetting("lj8", folder);
      settings_->ini.WriteSetting("sj", "1");
      settings_->ini.WriteSetting("SJKM", "master");
    }
    g_seen = &seen_;
    HHOOK hook = SetWindowsHookExA(WH_CALLWNDPROC, RecordMainWindow, nullptr, GetCurrentThreadId());
    ASSERT_NE(nullptr, hook);
    window_ = std::make_unique<MainWindow>(GetModuleHandleA(nullptr), *settings_, "C:\\Zelvar");
    const bool loaded = window_->Load();
    Pump(50);
    UnhookWindowsHookEx(hook);
    g_seen = nullptr;
    ASSERT_TRUE(loaded);
  }

  int ShowsInState(bool iconic) const {
    int n = 0;
    for (const Seen& s : seen_)
      n += s.message == WM_WINDOWPOSCHANGED && (s.positionFlags & SWP_SHOWWINDOW) && s.iconic == iconic;
    return n;
  }
  bool EverNormalAndVisible() const {
    for (const Seen& s : seen_)
      if (s.visible && !s.iconic) return true;
    return false;
  }

  std::string ini_;
  std::unique_ptr<RecordingSettings> settings_;
  std::unique_ptr<MainWindow> window_;
  std::vector<Seen> seen_;
};

}  // namespace

// The user sees only the icon: the one show is the minimised one, which hides
// the window again at once.
TEST_F(StartVisibilityTest, ConnectedStartNeverShowsTheWindowNormal) {
  StandInServer server;
  if (server.port() <= 0) GTEST_SKIP() << "no stand-in server (ZELVAR_WORK, ZELVAR_STANDIN_WIN, ODBC set-up)";
  Load("127.0.0.1," + std::to_string(server.port()));
  ASSERT_EQ("连接数据库成功", window_->Text(Control::编辑框5));
  EXPECT_TRUE(window_->tray().Shown());
  EXPECT_FALSE(IsWindowVisible(window_->Handle()));
  EXPECT_TRUE(IsIconic(window_->Handle()));

  EXPECT_FALSE(EverNormalAndVisible()) << Describe(seen_);
  EXPECT_EQ(1, ShowsInState(true)) << Describe(seen_);
  EXPECT_EQ(0, ShowsInState(false)) << Describe(seen_);
}

// Without settings, or when the connection is refused, the window comes up
// normal, once, and stays.
TEST_F(StartVisibilityTest, UnconnectedStartsShowTheWindowNormal) {
  for (const std::string server : {"", "127.0.0.1,1"}) {
    SCOPED_TRACE(server);
    seen_.clear();
    Load(server);
    EXPECT_TRUE(IsWindowVisible(window_->Handle()));
    EXPECT_FALSE(IsIconic(window_->Handle()));
    EXPECT_EQ(server.empty(), !window_->tray().Shown());
    EXPECT_EQ(1, ShowsInState(false)) << Describe(seen_);
    EXPECT_EQ(0, ShowsInState(true)) << Describe(seen_);
    TearDown();
  }
}
