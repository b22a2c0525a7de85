#include "tests/e2e/driver.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "app/window_messages.h"

const char kIniPath[] = "C:\\windows\\zvsql.ini";

std::string EnvOr(const char* name, const std::string& fallback) {
  // The wide call: Wine's ANSI one cuts double-byte values short.
  wchar_t wname[256] = {}, wide[4096] = {};
  MultiByteToWideChar(CP_ACP, 0, name, -1, wname, 256);
  DWORD n = GetEnvironmentVariableW(wname, wide, 4096);
  if (n == 0 || n >= 4096) return fallback;
  char buffer[8192] = {};
  WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer, sizeof buffer, nullptr, nullptr);
  return buffer;
}

std::string ProgramPath() { return EnvOr("ZELVAR_PROGRAM"); }
std::string ArtifactsDir() { return EnvOr("ZELVAR_ARTIFACTS", "C:\\"); }
std::string WorkDir() { return EnvOr("ZELVAR_WORK", "C:\\"); }

std::string UnixPath(const std::string& windowsPath) {
  std::string p = windowsPath;
  if (p.size() >= 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':') p = p.substr(2);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

void RemoveSettingsFile() { DeleteFileA(kIniPath); }

void WriteSettingRaw(const std::string& key, const std::string& value) {
  WritePrivateProfileStringA("sql", key.c_str(), value.c_str(), kIniPath);
}

std::string ReadSettingRaw(const std::string& key) {
  char buffer[20000] = {};
  DWORD n = GetPrivateProfileStringA("sql", key.c_str(), "", buffer, sizeof buffer, kIniPath);
  return std::string(buffer, n);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// ---------------------------------------------------------------- the program

namespace {

struct FindTopLevel {
  DWORD pid;
  const char* title;
  HWND found;
};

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
  if (std::strcmp(cls, "#32770") == 0 && std::strcmp(title, "信息：") == 0 && IsWindowVisible(h)) {
    f->found = h;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK CollectStatic(HWND h, LPARAM lp) {
  char cls[64] = {};
  GetClassNameA(h, cls, sizeof cls);
  if (std::strcmp(cls, "Static") == 0 || std::strcmp(cls, "STATIC") == 0) {
    char text[1024] = {};
    SendMessageTimeoutA(h, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, nullptr);
    if (text[0]) *reinterpret_cast<std::string*>(lp) = text;
  }
  return TRUE;
}

}  // namespace

ProgramUnderTest::~ProgramUnderTest() {
  if (Running()) Kill();
  if (pi_.hProcess) CloseHandle(pi_.hProcess);
  if (pi_.hThread) CloseHandle(pi_.hThread);
}

bool ProgramUnderTest::Start(const std::string& exePath, int timeoutMs) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  std::string cmd = "\"" + exePath + "\"";
  std::string dir = exePath.substr(0, exePath.rfind('\\'));
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi_)) {
    std::fprintf(stderr, "cannot start %s: error %lu\n", cmd.c_str(), GetLastError());
    return false;
  }
  FindTopLevel f = {pi_.dwProcessId, kWindowTitle, nullptr};
  bool ok = WaitFor([&] {
    f.found = nullptr;
    EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&f));
    return f.found != nullptr || !Running();
  }, timeoutMs);
  window_ = f.found;
  if (window_) threadId_ = GetWindowThreadProcessId(window_, nullptr);
  return ok && window_;
}

bool ProgramUnderTest::Running() const {
  return pi_.hProcess && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT;
}

int ProgramUnderTest::WaitExit(int timeoutMs) {
  if (!pi_.hProcess) return -999;
  if (WaitForSingleObject(pi_.hProcess, timeoutMs) != WAIT_OBJECT_0) return -999;
  DWORD code = 0;
  GetExitCodeProcess(pi_.hProcess, &code);
  return static_cast<int>(code);
}

void ProgramUnderTest::Kill() {
  if (pi_.hProcess) {
    TerminateProcess(pi_.hProcess, 99);
    WaitForSingleObject(pi_.hProcess, 5000);
  }
}

HWND ProgramUnderTest::Control(::Control c) const {
  FindChild f = {ControlId(c), nullptr};
  EnumChildWindows(window_, MatchChild, reinterpret_cast<LPARAM>(&f));
  return f.found;
}

std::string ProgramUnderTest::Text(HWND h) const {
  DWORD_PTR n = 0;
  SendMessageTimeoutA(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &n);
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
  if (_stricmp(cls, "ComboBox") == 0) h = GetWindow(h, GW_CHILD);  // its edit field
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    WPARAM ch = b;
    if (b >= 0x80 && i + 1 < text.size()) {
      // A double-byte character goes as one WM_CHAR (lead byte high).
      ch = (static_cast<WPARAM>(b) << 8) | static_cast<unsigned char>(text[++i]);
      wchar_t w[2] = {};
      char mb[2] = {static_cast<char>(b), text[i]};
      MultiByteToWideChar(CP_ACP, 0, mb, 2, w, 2);
      SendMessageTimeoutW(h, WM_CHAR, w[0], 1, SMTO_ABORTIFHUNG, 5000, nullptr);
      continue;
    }
    SendMessageTimeoutA(h, WM_CHAR, ch, 1, SMTO_ABORTIFHUNG, 5000, nullptr);
  }
}

void ProgramUnderTest::Click(::Control c) const { PostMessageA(Control(c), BM_CLICK, 0, 0); }

void ProgramUnderTest::PressKey(HWND target, WPARAM vk, bool shift) const {
  // Keys go through the program's message loop, where the window sees them first.
  (void)shift;
  PostMessageA(target, WM_KEYDOWN, vk, 1);
  PostMessageA(target, WM_KEYUP, vk, 0xC0000001);
}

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
  HWND box = nullptr;
  if (!WaitFor([&] { return (box = FindMessageBox()) != nullptr; }, timeoutMs)) return "";
  std::string text = MessageBoxText(box);
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  WaitFor([&] { return !IsWindow(box); }, 5000);
  return text;
}

int ProgramUnderTest::Query(int what) const {
  DWORD_PTR r = 0;
  SendMessageTimeoutA(window_, kQueryStateMessage, what, 0, SMTO_ABORTIFHUNG, 10000, &r);
  return static_cast<int>(r);
}

std::string ProgramUnderTest::TrayTip() const {
  ATOM atom = static_cast<ATOM>(Query(kQueryTrayTipAtom));
  if (!atom) return "";
  char tip[256] = {};
  GlobalGetAtomNameA(atom, tip, sizeof tip);
  GlobalDeleteAtom(atom);
  return tip;
}

void ProgramUnderTest::SendTray(UINT mouseMessage) const {
  PostMessageA(window_, kTrayCallbackMessage, 100, mouseMessage);
}

// ---------------------------------------------------------------- screenshots

bool SaveScreenshot(const std::string& name) {
  HDC screen = GetDC(nullptr);
  int w = GetDeviceCaps(screen, HORZRES), h = GetDeviceCaps(screen, VERTRES);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  GdiFlush();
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

bool RunUnix(const std::string& commandLine, bool wait) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  std::string cmd = commandLine;
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  if (wait) WaitForSingleObject(pi.hProcess, 20000);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return true;
}

}  // namespace

StandIn::StandIn(std::string name) : dir_(WorkDir() + "\\" + name) {
  CreateDirectoryA(dir_.c_str(), nullptr);
  CreateDirectoryA((dir_ + "\\data").c_str(), nullptr);
}

StandIn::~StandIn() { Stop(); }

std::string StandIn::DriveFolder(char letter) const { return std::string(1, letter) + ":\\"; }

bool StandIn::Start(const std::string& extra) {
  if (!extra.empty()) extra_ = extra;
  std::string ready = dir_ + "\\ready";
  DeleteFileA(ready.c_str());
  std::string u = UnixPath(dir_);
  // Wine starts a Linux program given by a Z: path directly.
  std::string cmd = "Z:" + EnvOr("ZELVAR_STANDIN_WIN") + " --data " + u + "/data --port " +
                    (port_ ? std::to_string(port_) : std::string("0")) + " --browser-port 0 --log " + u +
                    "/statements.log --faults " + u + "/faults --ready-file " + u + "/ready " +
                    EnvOr("ZELVAR_STANDIN_DRIVES") + " " + extra_;
  if (!RunUnix(cmd, false)) return false;
  if (!WaitFor([&] { return ReadFileBytes(ready).find('\n') != std::string::npos; }, 20000)) return false;
  port_ = std::atoi(ReadFileBytes(ready).c_str());
  running_ = port_ > 0;
  return running_;
}

void StandIn::Stop() {
  if (!running_) return;
  RunUnix("Z:\\usr\\bin\\pkill -f " + UnixPath(dir_) + "/data", true);
  running_ = false;
  Sleep(200);
}

std::string StandIn::Server() const { return "127.0.0.1," + std::to_string(port_); }

std::vector<std::string> StandIn::LogLines() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadFileBytes(dir_ + "\\statements.log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void StandIn::SetFaults(const std::string& text) const {
  std::string tmp = dir_ + "\\faults.new";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  MoveFileExA(tmp.c_str(), (dir_ + "\\faults").c_str(), MOVEFILE_REPLACE_EXISTING);
}
