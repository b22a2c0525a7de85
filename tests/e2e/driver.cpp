#include "tests/e2e/driver.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "win32/window_messages.h"
#include "config/scrambler.h"

// Every setting read or written here lives in the "sql" section of this file.
const char kIniPath[] = "C:\\windows\\zvsql.ini";

std::string EnvOr(const char* name, const std::string& fallback) {
  // The wide call: Wine's ANSI one cuts double-byte values short.
  wchar_t wname[256] = {}, wide[4096] = {};
  MultiByteToWideChar(CP_ACP, 0, name, -1, wname, 256);
  DWORD n = GetEnvironmentVariableW(wname, wide, 4096);
  // A missing or empty variable, or a value too long for the buffer, gives the fallback.
  if (n == 0 || n >= 4096) return fallback;
  char buffer[8192] = {};
  WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer, sizeof buffer, nullptr, nullptr);
  return buffer;
}

std::string ProgramPath() { return EnvOr("ZELVAR_PROGRAM"); }
std::string ArtifactsDir() { return EnvOr("ZELVAR_ARTIFACTS", "C:\\"); }
std::string WorkDir() { return EnvOr("ZELVAR_WORK", "C:\\"); }

// Only a Z: drive prefix is removed, either case. Other letters stay, so "C:\x" comes out as
// "C:/x". Example: "Z:\tmp\a b" gives "/tmp/a b".
std::string UnixPath(const std::string& windowsPath) {
  std::string p = windowsPath;
  if (p.size() >= 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':') p = p.substr(2);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

std::string ScenarioName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return "scenario";
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  return name;
}

void RemoveSettingsFile() { DeleteFileA(kIniPath); }

void WriteSettingRaw(const std::string& key, const std::string& value) {
  WritePrivateProfileStringA("sql", key.c_str(), value.c_str(), kIniPath);
}

std::string ReadSettingRaw(const std::string& key) {
  // A missing key reads as the empty default. n excludes the terminator.
  char buffer[20000] = {};
  DWORD n = GetPrivateProfileStringA("sql", key.c_str(), "", buffer, sizeof buffer, kIniPath);
  return std::string(buffer, n);
}

// A missing or unreadable file inserts nothing and yields an empty string. The polling of ready
// and done files relies on this.
std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  // Reports the stream state after the write, so a failed open or write gives false.
  return static_cast<bool>(out);
}

// True for directories as well as files.
bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Gives bare names, not paths, without subfolders, sorted so callers can index them in a stable
// order. A missing folder gives an empty list.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

// The read-only attribute is cleared first so the delete can succeed. Subfolders are emptied depth
// first before the folder itself is removed. Failures are ignored.
void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = fd.cFileName;
      if (name == "." || name == "..") continue;
      std::string path = folder + "\\" + name;
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(path);
      else DeleteFileA(path.c_str());
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(folder.c_str());
}

BackupFolders FreshBackupFolders(const std::string& name) {
  // Each folder keeps a trailing backslash so that folder + name forms a path. The removal is
  // given the path without it.
  BackupFolders f = {"D:\\" + name + "\\", "E:\\" + name + "\\", "F:\\" + name + "\\"};
  for (const std::string* folder : {&f.d, &f.e, &f.f}) RemoveTree(folder->substr(0, folder->size() - 1));
  return f;
}

void WriteSettings(const SavedSettings& s) {
  // Removing the file first keeps keys from an earlier test out of this one. Only the password is
  // stored through Scramble.
  RemoveSettingsFile();
  WriteSettingRaw("ip", s.ip);
  WriteSettingRaw("yhm", s.yhm);
  WriteSettingRaw("mm", Scramble(s.password, ScramblerKey));
  WriteSettingRaw("lj", s.lj);
  WriteSettingRaw("lj7", s.lj7);
  WriteSettingRaw("lj8", s.lj8);
  WriteSettingRaw("sj", s.sj);
  WriteSettingRaw("SJKM", s.SJKM);
}

namespace {

std::string Convert(const std::string& text, UINT from, UINT to) {
  // An empty text returns at once, because a zero length cannot be converted. Each conversion runs
  // twice: once to size the buffer, once to fill it.
  if (text.empty()) return text;
  int n = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  int m = WideCharToMultiByte(to, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(to, 0, wide.data(), n, &out[0], m, nullptr, nullptr);
  return out;
}

}  // namespace

std::string Utf8ToAnsi(const std::string& utf8) { return Convert(utf8, CP_UTF8, CP_ACP); }
std::string AnsiToUtf8(const std::string& ansi) { return Convert(ansi, CP_ACP, CP_UTF8); }

// ---------------------------------------------------------------- the program

namespace {

// In/out data for EnumWindows: the callback sets `found` on a match.
struct FindTopLevel {
  DWORD pid;
  const char* title;
  HWND found;
};

// Returning FALSE stops the enumeration, so the first top-level window of the process with exactly
// this title wins.
BOOL CALLBACK MatchTopLevel(HWND h, LPARAM lp) {
  auto* f = reinterpret_cast<FindTopLevel*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  if (pid != f->pid) return TRUE;
  char title[256] = {};
  GetWindowTextA(h, title, sizeof title);
  if (std::strcmp(title, f->title) == 0) {
    f->found = h;
    return FALSE;
  }
  return TRUE;
}

struct FindChild {
  int id;
  HWND found;
};

// EnumChildWindows visits descendants at every depth, so a control with the id is found even
// inside a nested child.
BOOL CALLBACK MatchChild(HWND h, LPARAM lp) {
  auto* f = reinterpret_cast<FindChild*>(lp);
  if (GetDlgCtrlID(h) == f->id) {
    f->found = h;
    return FALSE;
  }
  return TRUE;
}

struct FindBox {
  DWORD thread;
  HWND found;
};

BOOL CALLBACK MatchBox(HWND h, LPARAM lp) {
  auto* f = reinterpret_cast<FindBox*>(lp);
  char cls[64] = {}, title[64] = {};
  GetClassNameA(h, cls, sizeof cls);
  GetWindowTextA(h, title, sizeof title);
  // "#32770" is the dialog class. Only a visible one with this exact title matches. FindMessageBox
  // limits the search to the program's GUI thread.
  if (std::strcmp(cls, "#32770") == 0 && std::strcmp(title, "信息：") == 0 && IsWindowVisible(h)) {
    f->found = h;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectStatic(HWND h, LPARAM lp) {
  char cls[64] = {};
  GetClassNameA(h, cls, sizeof cls);
  // The last static control with non-empty text wins, so an empty static such as an icon does not
  // overwrite the message. The timeout keeps a hung program from blocking the test.
  if (std::strcmp(cls, "Static") == 0 || std::strcmp(cls, "STATIC") == 0) {
    char text[1024] = {};
    SendMessageTimeoutA(h, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, nullptr);
    if (text[0]) *reinterpret_cast<std::string*>(lp) = text;
  }
  return TRUE;
}

void TypeInto(HWND h, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // A lead byte at the very end, with no second byte, falls through and goes as a single-byte
    // WM_CHAR. The lParam of 1 is a repeat count of one.
    if (b >= 0x80 && i + 1 < text.size()) {
      // A double-byte character goes as one WM_CHAR of its UTF-16 unit.
      wchar_t w[2] = {};
      char mb[2] = {static_cast<char>(b), text[++i]};
      MultiByteToWideChar(CP_ACP, 0, mb, 2, w, 2);
      SendMessageTimeoutW(h, WM_CHAR, w[0], 1, SMTO_ABORTIFHUNG, 5000, nullptr);
      continue;
    }
    SendMessageTimeoutA(h, WM_CHAR, b, 1, SMTO_ABORTIFHUNG, 5000, nullptr);
  }
}

}  // namespace

ProgramUnderTest::~ProgramUnderTest() {
  // Killing a program still running keeps it from outliving the test that started it.
  if (Running()) Kill();
  if (pi_.hProcess) CloseHandle(pi_.hProcess);
  if (pi_.hThread) CloseHandle(pi_.hThread);
}

bool ProgramUnderTest::Start(const std::string& exePath, int timeoutMs) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  std::string cmd = "\"" + exePath + "\"";
  // The program runs in its own folder, and its path is quoted so that spaces survive the command
  // line.
  std::string dir = exePath.substr(0, exePath.rfind('\\'));
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi_)) {
    std::fprintf(stderr, "cannot start %s: error %lu\n", cmd.c_str(), GetLastError());
    return false;
  }
  return FindWindowOf(pi_.dwProcessId, timeoutMs);
}

bool ProgramUnderTest::FindWindowOf(DWORD pid, int timeoutMs) {
  FindTopLevel f = {pid, kWindowTitle, nullptr};
  bool ok = WaitFor([&] {
    f.found = nullptr;
    EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&f));
    // The wait also ends if the process exits, in which case window_ stays null and the call
    // fails.
    return f.found != nullptr || !Running();
  }, timeoutMs);
  window_ = f.found;
  // threadId_ is what FindMessageBox and WaitForFileDialog search under.
  if (window_) threadId_ = GetWindowThreadProcessId(window_, nullptr);
  // The window exists before its creation handler has finished (a sent
  // message can be answered in the middle of it); wait for the message loop.
  if (ok && window_) WaitForInputIdle(pi_.hProcess, timeoutMs);
  return ok && window_;
}

namespace {

// Processes with a window of the program's title; the first not in known.
struct FindNewProgram {
  // Starts with the test's own process id and grows with every program process already seen.
  std::vector<DWORD> known;
  DWORD found;
};

BOOL CALLBACK MatchNewProgram(HWND h, LPARAM lp) {
  auto* f = reinterpret_cast<FindNewProgram*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  char title[256] = {};
  GetWindowTextA(h, title, sizeof title);
  if (std::strcmp(title, kWindowTitle) == 0 && std::find(f->known.begin(), f->known.end(), pid) == f->known.end()) {
    f->found = pid;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

bool ProgramUnderTest::StartThroughShell(const std::string& variables, const std::string& stderrFile,
                                         int timeoutMs) {
  const std::string loader = EnvOr("WINELOADER", "/usr/lib/wine/wine64");
  const std::string program = ProgramPath();
  // The variables go in front of exec so the program inherits them. The program is then found by
  // its window, not through the shell's handle.
  std::string script = "cd '" + UnixPath(program.substr(0, program.rfind('\\'))) + "' && " + variables + " exec " +
                       loader + " '" + program + "'";
  if (!stderrFile.empty()) script += " 2>'" + UnixPath(stderrFile) + "'";
  static int starts = 0;
  const std::string file = WorkDir() + "\\start" + std::to_string(GetCurrentProcessId()) + "_" +
                           std::to_string(++starts) + ".sh";
  if (!WriteFileBytes(file, script + "\n")) return false;
  std::string cmd = "Z:\\bin\\sh " + UnixPath(file);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION shell = {};
  FindNewProgram f = {{GetCurrentProcessId()}, 0};
  // Every program window that exists before the shell starts is recorded, so that only a process
  // appearing afterwards is taken.
  for (;;) {
    EnumWindows(MatchNewProgram, reinterpret_cast<LPARAM>(&f));
    if (!f.found) break;
    f.known.push_back(f.found);
    f.found = 0;
  }
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &shell)) return false;
  CloseHandle(shell.hProcess);
  CloseHandle(shell.hThread);
  if (!WaitFor([&] {
        EnumWindows(MatchNewProgram, reinterpret_cast<LPARAM>(&f));
        return f.found != 0;
      }, timeoutMs))
    return false;
  pi_.dwProcessId = f.found;
  // Only a process handle is opened here, with the rights that Running, WaitExit and Kill use.
  pi_.hProcess = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, f.found);
  return pi_.hProcess && FindWindowOf(f.found, timeoutMs);
}

bool ProgramUnderTest::Running() const {
  // Zero-time wait: true only while a handle exists and the process has not ended.
  return pi_.hProcess && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT;
}

int ProgramUnderTest::WaitExit(int timeoutMs) {
  // -999 stands for no process or no exit within the timeout. It cannot be confused with Kill's
  // exit code 99.
  if (!pi_.hProcess) return -999;
  if (WaitForSingleObject(pi_.hProcess, timeoutMs) != WAIT_OBJECT_0) return -999;
  DWORD code = 0;
  GetExitCodeProcess(pi_.hProcess, &code);
  return static_cast<int>(code);
}

void ProgramUnderTest::Kill() {
  if (pi_.hProcess) {
    // The exit code 99 marks a forced end. The wait gives the process up to 5 s to actually go.
    TerminateProcess(pi_.hProcess, 99);
    WaitForSingleObject(pi_.hProcess, 5000);
  }
}

HWND ProgramUnderTest::Control(::Control c) const {
  // Looked up again on every call, so a recreated control is still found.
  FindChild f = {ControlId(c), nullptr};
  EnumChildWindows(window_, MatchChild, reinterpret_cast<LPARAM>(&f));
  return f.found;
}

std::string ProgramUnderTest::Text(HWND h) const {
  DWORD_PTR n = 0;
  SendMessageTimeoutA(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &n);
  // Two spare characters leave room for the terminator. The length returned can exceed the text,
  // so the string is cut at the first NUL.
  std::string s(n + 2, '\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutA(h, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(&s[0]), SMTO_ABORTIFHUNG, 5000, &got);
  s.resize(std::strlen(s.c_str()));
  return s;
}

std::string ProgramUnderTest::Text(::Control c) const { return Text(Control(c)); }

void ProgramUnderTest::SetText(::Control c, const std::string& text) const {
  SendMessageTimeoutA(Control(c), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG, 5000,
                      nullptr);
}

void ProgramUnderTest::Type(::Control c, const std::string& text) const {
  HWND h = Control(c);
  char cls[32] = {};
  GetClassNameA(h, cls, sizeof cls);
  // Typing into a combo box goes to its first child window, the edit field.
  if (_stricmp(cls, "ComboBox") == 0) h = GetWindow(h, GW_CHILD);  // its edit field
  TypeInto(h, text);
}

// Posted, so it returns before the program handles the click. ClickAndWait sends instead and
// returns false if the handler has not returned within the timeout.
void ProgramUnderTest::Click(::Control c) const { PostMessageA(Control(c), BM_CLICK, 0, 0); }

bool ProgramUnderTest::ClickAndWait(::Control c, int timeoutMs) const {
  DWORD_PTR r = 0;
  return SendMessageTimeoutA(Control(c), BM_CLICK, 0, 0, SMTO_NORMAL, timeoutMs, &r) != 0;
}

void ProgramUnderTest::PressKey(HWND target, WPARAM vk, bool shift) const {
  // Keys go through the program's message loop, where the window sees them first.
  (void)shift;
  PostMessageA(target, WM_KEYDOWN, vk, 1);
  // The key-up lParam sets the previous-state and transition bits, as a real key release has them.
  PostMessageA(target, WM_KEYUP, vk, 0xC0000001);
}

// Posted and not waited for; callers follow with WaitExit.
void ProgramUnderTest::Close() const { PostMessageA(window_, WM_CLOSE, 0, 0); }

HWND ProgramUnderTest::FindMessageBox() const {
  FindBox f = {threadId_, nullptr};
  EnumThreadWindows(threadId_, MatchBox, reinterpret_cast<LPARAM>(&f));
  return f.found;
}

std::string ProgramUnderTest::MessageBoxText(HWND box) const {
  std::string text;
  EnumChildWindows(box, CollectStatic, reinterpret_cast<LPARAM>(&text));
  return text;
}

std::string ProgramUnderTest::AnswerMessageBox(int timeoutMs) const {
  HWND box = WaitForMessageBox(timeoutMs);
  // Returns "" when no box shows up in time. The text is read before OK is pressed, because the
  // box is gone afterwards.
  if (!box) return "";
  std::string text = MessageBoxText(box);
  PressOk(box);
  return text;
}

HWND ProgramUnderTest::WaitForMessageBox(int timeoutMs) const {
  HWND box = nullptr;
  WaitFor([&] { return (box = FindMessageBox()) != nullptr; }, timeoutMs);
  return box;
}

void ProgramUnderTest::PressOk(HWND box) const {
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  // Waits up to 5 s for the box to close, so the next search does not find it again.
  WaitFor([&] { return !IsWindow(box); }, 5000);
}

std::vector<std::string> ProgramUnderTest::ListItems(::Control c) const {
  // Asked in UTF-16: Wine passes the ANSI form of this message between
  // processes as if it were UTF-16.
  std::vector<std::string> items;
  HWND combo = Control(c);
  DWORD_PTR count = 0;
  // Returns no items when the combo box does not answer the count query. Each item is converted
  // into a 1024-byte ANSI buffer.
  if (!SendMessageTimeoutW(combo, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &count)) return items;
  for (int i = 0; i < static_cast<int>(count); ++i) {
    DWORD_PTR n = 0;
    SendMessageTimeoutW(combo, CB_GETLBTEXTLEN, i, 0, SMTO_ABORTIFHUNG, 5000, &n);
    std::wstring text(n + 2, L'\0');
    SendMessageTimeoutW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(&text[0]), SMTO_ABORTIFHUNG, 5000, nullptr);
    text.resize(wcslen(text.c_str()));
    char ansi[1024] = {};
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr);
    items.push_back(ansi);
  }
  return items;
}

void ProgramUnderTest::DropDown(::Control c, bool open) const {
  SendMessageTimeoutA(Control(c), CB_SHOWDROPDOWN, open ? TRUE : FALSE, 0, SMTO_ABORTIFHUNG, 30000, nullptr);
}

std::pair<int, int> ProgramUnderTest::Selection(::Control c) const {
  DWORD_PTR r = 0;
  SendMessageTimeoutA(Control(c), EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
  return {static_cast<int>(LOWORD(r)), static_cast<int>(HIWORD(r))};
}

int ProgramUnderTest::TextChars(::Control c) const {
  std::wstring text(65536, L'\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutW(Control(c), WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_ABORTIFHUNG,
                      5000, &got);
  // Counts UTF-16 units, the same units EM_GETSEL reports. CaretAtEnd compares this count with
  // Selection.
  return static_cast<int>(wcslen(text.c_str()));
}

bool ProgramUnderTest::Responsive(int timeoutMs) const {
  DWORD_PTR r = 0;
  // WM_NULL does nothing, so an answer within the timeout means the message loop is running.
  return SendMessageTimeoutA(window_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &r) != 0;
}

namespace {

struct FindTitled {
  const char* title;
  HWND found;
};

BOOL CALLBACK MatchTitledDialog(HWND h, LPARAM lp) {
  auto* f = reinterpret_cast<FindTitled*>(lp);
  char cls[64] = {}, title[256] = {};
  GetClassNameA(h, cls, sizeof cls);
  GetWindowTextA(h, title, sizeof title);
  if (std::strcmp(cls, "#32770") == 0 && std::strcmp(title, f->title) == 0 && IsWindowVisible(h)) {
    f->found = h;
    return FALSE;
  }
  return TRUE;
}

// The file-name field of the common file dialog: the edit box inside the
// combo box cmb13 (at any depth), or the edit box edt1.
BOOL CALLBACK MatchFileNameEdit(HWND h, LPARAM lp) {
  char cls[32] = {};
  GetClassNameA(h, cls, sizeof cls);
  if (_stricmp(cls, "Edit") != 0) return TRUE;
  // The climb stops at the first dialog ancestor, so a combo box outside this dialog cannot make
  // an edit box match.
  bool match = GetDlgCtrlID(h) == 0x480;
  for (HWND p = GetParent(h); p && !match; p = GetParent(p)) {
    char pc[32] = {};
    GetClassNameA(p, pc, sizeof pc);
    if (std::strcmp(pc, "#32770") == 0) break;
    match = GetDlgCtrlID(p) == 0x47C;
  }
  if (!match) return TRUE;
  *reinterpret_cast<HWND*>(lp) = h;
  return FALSE;
}

HWND FileNameControl(HWND dialog) {
  HWND edit = nullptr;
  EnumChildWindows(dialog, MatchFileNameEdit, reinterpret_cast<LPARAM>(&edit));
  return edit;
}

}  // namespace

HWND ProgramUnderTest::WaitForFileDialog(const std::string& title, int timeoutMs) const {
  FindTitled f = {title.c_str(), nullptr};
  WaitFor([&] {
    f.found = nullptr;
    EnumThreadWindows(threadId_, MatchTitledDialog, reinterpret_cast<LPARAM>(&f));
    // The dialog counts as found only once its file-name field exists, so ChooseInFileDialog has
    // something to type into. On timeout, a dialog without that field can still be returned.
    return f.found != nullptr && FileNameControl(f.found) != nullptr;
  }, timeoutMs);
  return f.found;
}

std::string ProgramUnderTest::FileNameField(HWND dialog) const { return Text(FileNameControl(dialog)); }

void ProgramUnderTest::ChooseInFileDialog(HWND dialog, const std::string& path) const {
  HWND field = FileNameControl(dialog);
  // The field is cleared first so the typed path is not appended to a suggested name. OK is posted
  // after the last character is sent.
  SendMessageTimeoutA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""), SMTO_ABORTIFHUNG, 5000, nullptr);
  TypeInto(field, path);
  PostMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
}

void ProgramUnderTest::CancelFileDialog(HWND dialog) const {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  // Like PressOk, waits up to 5 s for the dialog to go.
  WaitFor([&] { return !IsWindow(dialog); }, 5000);
}

int ProgramUnderTest::Query(int what) const {
  DWORD_PTR r = 0;
  // The program's private query message carries the value in the reply. A timeout also reads as 0.
  SendMessageTimeoutA(window_, kQueryStateMessage, what, 0, SMTO_ABORTIFHUNG, 10000, &r);
  return static_cast<int>(r);
}

std::string ProgramUnderTest::TrayTip() const {
  ATOM atom = static_cast<ATOM>(Query(kQueryTrayTipAtom));
  if (!atom) return "";
  char tip[256] = {};
  // The program hands the tip over as a global atom. Deleting it after reading releases the
  // reference the program added.
  GlobalGetAtomNameA(atom, tip, sizeof tip);
  GlobalDeleteAtom(atom);
  return tip;
}

void ProgramUnderTest::SendTray(UINT mouseMessage) const {
  // Posted with the same icon id, 100, that SendTrayAndWait uses; the mouse message travels in
  // lParam.
  PostMessageA(window_, kTrayCallbackMessage, 100, mouseMessage);
}

bool ProgramUnderTest::SendTrayAndWait(UINT mouseMessage) const {
  DWORD_PTR r = 0;
  return SendMessageTimeoutA(window_, kTrayCallbackMessage, 100, mouseMessage, SMTO_NORMAL, 30000, &r) != 0;
}

std::string ProgramUnderTest::LogWhenFree(int timeoutMs) const {
  HWND box = Control(::Control::编辑框5);
  // SMTO_NORMAL, without abort-if-hung, keeps waiting while a backup occupies the program's
  // thread. "<busy>" comes back when the timeout passes or the control is missing. Text beyond 256
  // KB is cut.
  std::string text(256 * 1024, '\0');
  if (!box || !SendMessageTimeoutA(box, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_NORMAL,
                                   timeoutMs, nullptr))
    return "<busy>";
  text.resize(std::strlen(text.c_str()));
  return text;
}

// ---------------------------------------------------------------- screenshots

bool SaveScreenshot(const std::string& name) {
  HDC screen = GetDC(nullptr);
  int w = GetDeviceCaps(screen, HORZRES), h = GetDeviceCaps(screen, VERTRES);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  // A positive height makes a bottom-up bitmap, the row order the BMP file stores.
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  GdiFlush();
  // Rows are padded to 4 bytes. Example: width 1366 gives 4098 bytes, rounded up to 4100.
  DWORD stride = ((w * 3 + 3) / 4) * 4, size = stride * h;
  BITMAPFILEHEADER fh = {};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof bi.bmiHeader;
  fh.bfSize = fh.bfOffBits + size;
  std::string path = ArtifactsDir() + "\\" + name + ".bmp";
  bool ok = false;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    ok = std::fwrite(&fh, sizeof fh, 1, f) == 1 && std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f) == 1 &&
         std::fwrite(bits, size, 1, f) == 1;
    std::fclose(f);
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return ok;
}

// ---------------------------------------------------------------- the stand-in server

namespace {

// Starts without waiting: see StandIn::Signal.
bool RunUnix(const std::string& commandLine) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::string cmd = commandLine;
  // Both handles are closed at once: the caller never learns when the command ends, which is why
  // callers poll for files it writes.
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return true;
}

}  // namespace

// The same login is written into the program's settings and used by OdbcClient.
const char kStandInLogin[] = "sa";
const char kStandInPassword[] = "plumcart48203957";

bool LogEntry::IsStatement() const {
  if (text.empty()) return false;
  // Batches and every RPC except sp_unprepare count, and only entries with text.
  return kind == "batch" || (kind.rfind("rpc:", 0) == 0 && kind != "rpc:sp_unprepare");
}

StandIn::StandIn(std::string name) : dir_(WorkDir() + "\\" + name) {
  // Each scenario gets a fresh folder holding the data folder, the statement log, the faults file
  // and the ready file.
  RemoveTree(dir_);
  CreateDirectoryA(dir_.c_str(), nullptr);
  CreateDirectoryA((dir_ + "\\data").c_str(), nullptr);
}

StandIn::~StandIn() { Stop(); }

std::string StandIn::DriveFolder(char letter) const { return std::string(1, letter) + ":\\"; }

std::string StandIn::DatabaseFile(const std::string& database) const {
  return dir_ + "\\data\\" + database + ".mdf";
}

bool StandIn::Start(const std::string& extra) {
  // Arguments are kept for later starts, so Start() after a stop reuses the seeds.
  if (!extra.empty()) extra_ = extra;
  std::string ready = dir_ + "\\ready";
  // A stale ready file from an earlier run is removed so that its port is not read. The wait needs
  // a newline, so a half-written line is not parsed.
  DeleteFileA(ready.c_str());
  std::string u = UnixPath(dir_);
  // Wine starts a Linux program given by a Z: path directly; a shell keeps
  // the server's complaints in its folder.
  std::string args = " --data " + u + "/data --port " + std::to_string(port_) + " --browser-port 0 --log " + u +
                     "/statements.log --faults " + u + "/faults --ready-file " + u + "/ready " +
                     EnvOr("ZELVAR_STANDIN_DRIVES") + " " + extra_;
  std::string cmd = "Z:\\bin\\sh -c \"exec " + UnixPath(EnvOr("ZELVAR_STANDIN_WIN")) + args + " >/dev/null 2>>" + u +
                    "/stderr.log\"";
  if (!RunUnix(cmd)) return false;
  if (!WaitFor([&] { return ReadFileBytes(ready).find('\n') != std::string::npos; }, 20000)) return false;
  // The port just reported is passed again on the next Start, so Server() stays the same across
  // restarts.
  port_ = std::atoi(ReadFileBytes(ready).c_str());
  running_ = port_ > 0;
  return running_;
}

void StandIn::Signal(const char* signal) {
  // The pattern names the data folder; "dat[a]" keeps the shell that runs
  // the command from matching itself. The handle of a Linux program started
  // through Wine may be signalled before the program has run, so the shell
  // leaves a file behind when the server is gone.
  std::string u = UnixPath(dir_);
  std::string pattern = "'" + u + "/dat[a] '";
  std::string done = dir_ + "\\stopped";
  DeleteFileA(done.c_str());
  RunUnix(std::string("Z:\\bin\\sh -c \"pkill -") + signal + " -f " + pattern +
              "; for i in $(seq 200); do pgrep -f " + pattern + " >/dev/null || break; sleep 0.05; done; : >" + u +
              "/stopped\"");
  // The shell polls for up to 10 s (200 polls of 0.05 s). This waits up to 15 s for its marker
  // file and then returns either way.
  WaitFor([&] { return FileExists(done); }, 15000);
}

void StandIn::Stop() {
  if (!running_) return;
  Signal("TERM");
  running_ = false;
}

void StandIn::Kill() {
  if (!running_) return;
  Signal("KILL");
  running_ = false;
}

void StandIn::Hangup() {
  const std::string u = UnixPath(dir_);
  // Goes through RunShell and waits for pkill. Unlike Stop and Kill, it leaves running_ as it was.
  RunShell("pkill -HUP -f '" + u + "/dat[a] '");
}

int StandIn::LastConnection() const {
  int last = 0;
  // 0 when the log has no entries.
  for (const LogEntry& e : Log()) last = std::max(last, e.conn);
  return last;
}

bool StandIn::Mark(std::vector<LogEntry>* before) {
  static int marks = 0;
  // The counter and tick count make the tag unique, so its statement marks exactly one point in
  // the log.
  const std::string tag = "mark" + std::to_string(++marks) + "_" + std::to_string(GetTickCount());
  OdbcClient client;
  if (!client.Connect(Server()) || !client.Execute("select '" + tag + "'")) return false;
  client.Close();
  std::vector<LogEntry> entries;
  const bool seen = WaitFor([&] {
    entries = Log();
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i].IsStatement() && entries[i].text.find(tag) != std::string::npos) {
        // The marking client's own login goes too.
        const int conn = entries[i].conn;
        // Entries from the tagged statement onwards are dropped, and then every earlier entry of
        // the marking connection.
        entries.resize(i);
        entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const LogEntry& e) { return e.conn == conn; }),
                      entries.end());
        return true;
      }
    return false;
  });
  if (before) *before = entries;
  return seen;
}

// The "host,port" form that the SQL Server ODBC driver takes as SERVER.
std::string StandIn::Server() const { return "127.0.0.1," + std::to_string(port_); }

std::vector<std::string> StandIn::LogLines() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFileBytes(dir_ + "\\statements.log"));
  // One entry per '\n'. Newlines inside a statement are escaped in the log, so they do not split a
  // line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {

// Undoes the log's escapes (\\ \t \r \n \xNN); \uXXXX stays as written.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end is kept as it is.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 't') out += '\t';
    else if (c == 'r') out += '\r';
    else if (c == 'n') out += '\n';
    else if (c == 'x' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else if (c == '\\') out += '\\';
    else {
      // An unknown escape keeps its backslash and character.
      out += '\\';
      out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<LogEntry> StandIn::Log() const {
  // time <TAB> connection <TAB> kind <TAB> outcome <TAB> text (UTF-8)
  std::vector<LogEntry> entries;
  for (const std::string& line : LogLines()) {
    std::string fields[5];
    size_t start = 0;
    for (int f = 0; f < 4; ++f) {
      size_t tab = line.find('\t', start);
      // A line with fewer than four tabs leaves the later fields empty, and the rest of the line
      // becomes the text. A connection field that is not a number reads as 0.
      if (tab == std::string::npos) break;
      fields[f] = line.substr(start, tab - start);
      start = tab + 1;
    }
    fields[4] = line.substr(start);
    LogEntry e;
    e.time = fields[0];
    e.conn = std::atoi(fields[1].c_str());
    e.kind = fields[2];
    e.outcome = fields[3];
    e.text = Utf8ToAnsi(Unescape(fields[4]));
    entries.push_back(e);
  }
  return entries;
}

std::vector<LogEntry> StandIn::Statements() const {
  std::vector<LogEntry> statements;
  for (const LogEntry& e : Log())
    if (e.IsStatement()) statements.push_back(e);
  return statements;
}

void StandIn::SetFaults(const std::string& text) const {
  std::string tmp = dir_ + "\\faults.new";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // The faults file is swapped in by one move instead of being rewritten in place.
  MoveFileExA(tmp.c_str(), (dir_ + "\\faults").c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool RunShell(const std::string& command, int timeoutMs) {
  // The command goes through a script file: no quoting through Wine's
  // command line.
  static int runs = 0;
  const std::string base = WorkDir() + "\\shell" + std::to_string(GetCurrentProcessId()) + "_" +
                           std::to_string(++runs);
  const std::string script = base + ".sh", done = base + ".done";
  DeleteFileA(done.c_str());
  // The script records its command's exit status in the done file. A newline in that file means
  // the status is complete.
  if (!WriteFileBytes(script, command + "\necho $? >'" + UnixPath(done) + "'\n")) return false;
  if (!RunUnix("Z:\\bin\\sh " + UnixPath(script))) return false;
  const bool ended = WaitFor([&] { return ReadFileBytes(done).find('\n') != std::string::npos; }, timeoutMs);
  // False on timeout or on a non-zero status. Both files are removed either way.
  const bool ok = ended && std::atoi(ReadFileBytes(done).c_str()) == 0;
  DeleteFileA(done.c_str());
  DeleteFileA(script.c_str());
  return ok;
}

// ---------------------------------------------------------------- a second ODBC client

namespace {

// odbc32 is loaded at run time: the test binary does not link it.
struct OdbcApi {
  SQLRETURN(SQL_API* AllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
  SQLRETURN(SQL_API* SetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
  SQLRETURN(SQL_API* DriverConnect)(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                    SQLUSMALLINT) = nullptr;
  SQLRETURN(SQL_API* ExecDirect)(SQLHSTMT, SQLWCHAR*, SQLINTEGER) = nullptr;
  SQLRETURN(SQL_API* NumResultCols)(SQLHSTMT, SQLSMALLINT*) = nullptr;
  SQLRETURN(SQL_API* Fetch)(SQLHSTMT) = nullptr;
  SQLRETURN(SQL_API* MoreResults)(SQLHSTMT) = nullptr;
  SQLRETURN(SQL_API* GetDiagRec)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                                 SQLSMALLINT*) = nullptr;
  SQLRETURN(SQL_API* Disconnect)(SQLHDBC) = nullptr;
  SQLRETURN(SQL_API* FreeHandle)(SQLSMALLINT, SQLHANDLE) = nullptr;
  // True only when the library loaded and all ten entry points were found.
  bool ok = false;
};

template <typename F>
void Bind(HMODULE dll, const char* name, F& f) {
  // Goes through void* to turn the looked-up address into the typed function pointer.
  f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

const OdbcApi& Odbc() {
  // Loaded on first use and kept for the whole process. Later calls share the same table.
  static OdbcApi api = [] {
    OdbcApi a;
    HMODULE dll = LoadLibraryA("odbc32.dll");
    if (!dll) return a;
    Bind(dll, "SQLAllocHandle", a.AllocHandle);
    Bind(dll, "SQLSetEnvAttr", a.SetEnvAttr);
    Bind(dll, "SQLDriverConnect", a.DriverConnect);
    Bind(dll, "SQLExecDirectW", a.ExecDirect);
    Bind(dll, "SQLNumResultCols", a.NumResultCols);
    Bind(dll, "SQLFetch", a.Fetch);
    Bind(dll, "SQLMoreResults", a.MoreResults);
    Bind(dll, "SQLGetDiagRec", a.GetDiagRec);
    Bind(dll, "SQLDisconnect", a.Disconnect);
    Bind(dll, "SQLFreeHandle", a.FreeHandle);
    a.ok = a.AllocHandle && a.SetEnvAttr && a.DriverConnect && a.ExecDirect && a.NumResultCols && a.Fetch &&
           a.MoreResults && a.GetDiagRec && a.Disconnect && a.FreeHandle;
    return a;
  }();
  return api;
}

std::string Diagnostics(SQLSMALLINT type, SQLHANDLE h) {
  std::string all;
  // Collects diagnostic records 1 to 19 and stops at the first that is not there. Each becomes
  // "state message" on its own line.
  for (SQLSMALLINT i = 1; i < 20; ++i) {
    SQLCHAR state[6] = {}, text[1024] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT n = 0;
    if (!SQL_SUCCEEDED(Odbc().GetDiagRec(type, h, i, state, &native, text, sizeof text, &n))) break;
    all += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text) + "\n";
  }
  return all;
}

}  // namespace

OdbcClient::OdbcClient() {
  // Records why every later Connect will fail.
  if (!Odbc().ok) error_ = "odbc32 is missing";
}

OdbcClient::~OdbcClient() { Close(); }

bool OdbcClient::Connect(const std::string& server, const std::string& database) {
  if (!Odbc().ok) return false;
  // Closing first lets one client connect again. A failed connect frees its connection handle but
  // keeps the environment until Close.
  Close();
  Odbc().AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
  Odbc().SetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  Odbc().AllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
  std::string in = std::string("DRIVER={SQL Server};SERVER=") + server + ";UID=" + kStandInLogin +
                   ";PWD=" + kStandInPassword + ";DATABASE=" + database;
  SQLCHAR out[1024];
  SQLSMALLINT n = 0;
  // NOPROMPT makes a bad connection string fail instead of opening a dialog.
  SQLRETURN rc = Odbc().DriverConnect(dbc_, nullptr, reinterpret_cast<SQLCHAR*>(&in[0]), SQL_NTS, out, sizeof out, &n,
                                      SQL_DRIVER_NOPROMPT);
  if (SQL_SUCCEEDED(rc)) return true;
  error_ = Diagnostics(SQL_HANDLE_DBC, dbc_);
  Odbc().FreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = nullptr;
  return false;
}

bool OdbcClient::Execute(const std::string& sql) {
  // error_ describes only the latest call.
  error_.clear();
  if (!dbc_) {
    error_ = "not connected";
    return false;
  }
  SQLHANDLE stmt = nullptr;
  Odbc().AllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
  // Sent as UTF-16, converted from the ANSI code page here: the driver reads
  // narrow strings in the Unix locale's codeset, which need not be GBK.
  std::wstring text(sql.size() + 1, L'\0');
  MultiByteToWideChar(CP_ACP, 0, sql.c_str(), -1, &text[0], static_cast<int>(text.size()));
  bool ok = true;
  SQLRETURN rc = Odbc().ExecDirect(stmt, reinterpret_cast<SQLWCHAR*>(&text[0]), SQL_NTS);
  if (rc == SQL_ERROR) {
    ok = false;
    error_ += Diagnostics(SQL_HANDLE_STMT, stmt);
  }
  // Every result is read: a backup's or restore's errors can come late.
  while (rc != SQL_NO_DATA && rc != SQL_INVALID_HANDLE && !(rc == SQL_ERROR && !ok && error_.empty())) {
    SQLSMALLINT columns = 0;
    // Rows are fetched and dropped so that MoreResults can move on to the next result.
    if (SQL_SUCCEEDED(Odbc().NumResultCols(stmt, &columns)) && columns > 0)
      while (SQL_SUCCEEDED(Odbc().Fetch(stmt))) {
      }
    rc = Odbc().MoreResults(stmt);
    if (rc == SQL_ERROR) {
      ok = false;
      std::string more = Diagnostics(SQL_HANDLE_STMT, stmt);
      error_ += more;
      // An error without diagnostics ends the loop, because MoreResults would keep returning it.
      if (more.empty()) break;
    }
  }
  Odbc().FreeHandle(SQL_HANDLE_STMT, stmt);
  return ok;
}

void OdbcClient::Close() {
  if (dbc_) {
    // A connection is disconnected before its handle is freed. Calling Close twice is harmless,
    // since both handles are nulled.
    Odbc().Disconnect(dbc_);
    Odbc().FreeHandle(SQL_HANDLE_DBC, dbc_);
    dbc_ = nullptr;
  }
  // The connection goes only with its environment here.
  if (env_) Odbc().FreeHandle(SQL_HANDLE_ENV, env_);
  env_ = nullptr;
}
