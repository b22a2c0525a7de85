// The fault campaign's hands on the program's window, run under the same Wine.
//
//   campaign_agent.exe settings IP USER PASSWORD LJ LJ7 LJ8 SJ SJKM
//       writes the program's settings file (the password stored scrambled).
//   campaign_agent.exe watch
//       runs until its standard input ends. Reports on standard output, one
//       line each, flushed at once (the runner stamps them with its clock):
//         window PID          a program window appeared
//         send                a probe of the activity log is about to be sent
//         text ESCAPED        the probe's answer: the log as UTF-8, \r \n \\ escaped
//         fail                the probe got no answer (the window went away)
//         gui PID GDI USER    GetGuiResources of the program's process
//         done ID RESULT      a command from standard input has finished
//       Commands on standard input, "ID VERB [ARG]", carried out one at a time
//       on a thread of their own while the probes go on:
//         connect             press 连接, answer the message box; RESULT its text
//         pick NAME           open the database list, pick NAME (typed back
//                             when the list lacks it), close the list
//         restore-open SECS   open the restore dialog, leave it open, cancel it
//         restore PATH        restore from PATH; RESULT the message box's text
//
// The probe blocks for as long as the program's thread is busy: a database
// call holds the window, and the log cannot change meanwhile either.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "ui/ui.h"
#include "config/scrambler.h"
#include "tests/support/win32/window_finders.h"
#include "win32/window_messages.h"

namespace {

const char kTitle[] = "Zelvar管理系统数据自动备份工具";
const char kBoxCaption[] = "信息：";
const char kRestoreTitle[] = "请选择备份文件";
const char kIni[] = "C:\\windows\\zvsql.ini";

std::mutex outLock;

void Emit(const std::string& line) {
  std::lock_guard<std::mutex> hold(outLock);
  fwrite(line.data(), 1, line.size(), stdout);
  fputc('\n', stdout);
  fflush(stdout);
}

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &w[0], n);
  return w;
}

std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

HWND ProgramWindow() { return FindWindowA(nullptr, kTitle); }
// Controls sit inside their group boxes, so the search goes to any depth.
HWND Child(HWND w, Control c) { return FindChildById(w, ControlId(c)); }

template <typename Pred>
bool WaitFor(Pred pred, int timeoutMs, int stepMs = 50) {
  for (int waited = 0;; waited += stepMs) {
    if (pred()) return true;
    if (waited >= timeoutMs) return false;
    Sleep(stepMs);
  }
}

HWND DialogOf(HWND program, const char* title) {
  return FindThreadDialog(GetWindowThreadProcessId(program, nullptr), title);
}

BOOL CALLBACK CollectStatic(HWND h, LPARAM lp) {
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  if (_wcsicmp(cls, L"Static") == 0) {
    wchar_t text[512] = {};
    DWORD_PTR got = 0;
    SendMessageTimeoutW(h, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &got);
    *reinterpret_cast<std::wstring*>(lp) += text;
  }
  return TRUE;
}

// Waits for the program's message box, presses OK, returns its text. A
// program killed meanwhile (a logoff) never shows it: the user moves on.
std::string AnswerBox(HWND program, int timeoutMs) {
  HWND box = nullptr;
  if (!WaitFor([&] { return !IsWindow(program) || (box = DialogOf(program, kBoxCaption)) != nullptr; }, timeoutMs))
    return "no-box";
  if (!box) return "window-gone";
  std::wstring text;
  EnumChildWindows(box, CollectStatic, reinterpret_cast<LPARAM>(&text));
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  WaitFor([&] { return !IsWindow(box); }, 5000);
  return Utf8(text);
}

// A click as the button reports it to the window; the window may be hidden in
// the notification area, where a user would have shown it first.
void Click(HWND program, Control c) {
  PostMessageA(program, WM_COMMAND, MAKEWPARAM(ControlId(c), BN_CLICKED), reinterpret_cast<LPARAM>(Child(program, c)));
}

HWND OpenRestoreDialog(HWND program) {
  Click(program, Control::按钮3);
  HWND dialog = nullptr;
  WaitFor([&] { return (dialog = DialogOf(program, kRestoreTitle)) != nullptr && FindFileNameField(dialog); }, 60000);
  return dialog;
}

std::string Connect(HWND program) {
  Click(program, Control::按钮1);
  return AnswerBox(program, 600000);
}

std::wstring TextOf(HWND h) {
  wchar_t text[512] = {};
  DWORD_PTR got = 0;
  SendMessageTimeoutW(h, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &got);
  return text;
}

std::string Pick(HWND program, const std::string& name) {
  HWND combo = Child(program, Control::组合框1);
  // The program fills the list in its drop-down handler, before this returns.
  SendMessageTimeoutA(combo, CB_SHOWDROPDOWN, TRUE, 0, SMTO_NORMAL, 600000, nullptr);
  std::wstring wname = Wide(name);
  DWORD_PTR index = static_cast<DWORD_PTR>(CB_ERR);
  SendMessageTimeoutW(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(wname.c_str()),
                      SMTO_ABORTIFHUNG, 5000, &index);
  SendMessageTimeoutA(combo, CB_SHOWDROPDOWN, FALSE, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
  std::string result = "typed";
  if (static_cast<LRESULT>(index) != CB_ERR) {
    // The item's text goes into the edit field; the window hears of the pick.
    SendMessageTimeoutW(combo, CB_SETCURSEL, index, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
    SendMessageTimeoutW(program, WM_COMMAND, MAKEWPARAM(ControlId(Control::组合框1), CBN_SELCHANGE),
                        reinterpret_cast<LPARAM>(combo), SMTO_ABORTIFHUNG, 5000, nullptr);
    result = "picked";
  }
  if (TextOf(combo) != wname) {
    // The list came back without it (the server was away): the user types it.
    HWND edit = GetWindow(combo, GW_CHILD);
    SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""), SMTO_ABORTIFHUNG, 5000, nullptr);
    for (wchar_t ch : wname) SendMessageTimeoutW(edit, WM_CHAR, ch, 1, SMTO_ABORTIFHUNG, 5000, nullptr);
    result = "typed";
  }
  return result + (TextOf(combo) == wname ? "" : " but the box shows " + Utf8(TextOf(combo)));
}

std::string RestoreOpen(HWND program, int seconds) {
  HWND dialog = OpenRestoreDialog(program);
  if (!dialog) return "no-dialog";
  Sleep(static_cast<DWORD>(seconds) * 1000);
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  WaitFor([&] { return !IsWindow(dialog); }, 5000);
  return "cancelled";
}

std::string Restore(HWND program, const std::string& path) {
  HWND dialog = OpenRestoreDialog(program);
  if (!dialog) return "no-dialog";
  HWND field = FindFileNameField(dialog);
  std::wstring w = Wide(path);
  SendMessageTimeoutW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()), SMTO_ABORTIFHUNG, 5000, nullptr);
  PostMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
  return AnswerBox(program, 1800000);
}

// The window lives in the notification area once connected: a user clicks
// the icon to bring it up before working with it.
void ShowIfHidden(HWND program) {
  if (IsWindowVisible(program) && !IsIconic(program)) return;
  SendMessageTimeoutA(program, kTrayCallbackMessage, 100, WM_LBUTTONUP, SMTO_NORMAL, 600000, nullptr);
}

void Commands() {
  char line[4096];
  while (fgets(line, sizeof line, stdin)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    size_t a = s.find(' ');
    if (a == std::string::npos) continue;
    std::string id = s.substr(0, a), rest = s.substr(a + 1);
    size_t b = rest.find(' ');
    std::string verb = rest.substr(0, b), arg = b == std::string::npos ? "" : rest.substr(b + 1);
    HWND program = ProgramWindow();
    if (program) ShowIfHidden(program);
    std::string result;
    if (!program)
      result = "no-window";
    else if (verb == "connect")
      result = Connect(program);
    else if (verb == "pick")
      result = Pick(program, arg);
    else if (verb == "restore-open")
      result = RestoreOpen(program, atoi(arg.c_str()));
    else if (verb == "restore")
      result = Restore(program, arg);
    else
      result = "unknown";
    Emit("done " + id + " " + result);
  }
  Emit("eof");
  ExitProcess(0);
}

void Watch() {
  std::thread(Commands).detach();
  HWND known = nullptr;
  DWORD knownPid = 0;
  DWORD lastGui = 0;
  std::wstring buffer;
  size_t lastLength = 0;
  for (;;) {
    HWND w = ProgramWindow();
    if (w && w != known) {
      known = w;
      GetWindowThreadProcessId(w, &knownPid);
      Emit("window " + std::to_string(knownPid));
    }
    if (w) {
      HWND log = Child(w, Control::编辑框5);
      // One message: a tick handled between two messages would change the
      // text after its length was taken.
      if (buffer.size() < 2 * lastLength + 65536) buffer.resize(2 * lastLength + 65536);
      Emit("send");
      DWORD_PTR got = 0;
      bool ok = SendMessageTimeoutW(log, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(&buffer[0]), SMTO_NORMAL,
                                    24 * 3600 * 1000, &got) != 0;
      if (ok) {
        std::wstring text(buffer.c_str());
        lastLength = text.size();
        Emit("text " + Escape(Utf8(text)));
      } else {
        Emit("fail");
      }
      if (GetTickCount() - lastGui > 5000 && knownPid) {
        lastGui = GetTickCount();
        HANDLE p = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, knownPid);
        if (p) {
          Emit("gui " + std::to_string(knownPid) + " " + std::to_string(GetGuiResources(p, GR_GDIOBJECTS)) + " " +
               std::to_string(GetGuiResources(p, GR_USEROBJECTS)));
          CloseHandle(p);
        }
      }
    }
    Sleep(250);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 10 && std::strcmp(argv[1], "settings") == 0) {
    DeleteFileA(kIni);
    const char* keys[] = {"ip", "yhm", "mm", "lj", "lj7", "lj8", "sj", "SJKM"};
    for (int i = 0; i < 8; ++i) {
      std::string value = argv[2 + i];
      if (i == 2) value = Scramble(value, ScramblerKey);
      WritePrivateProfileStringA("sql", keys[i], value.c_str(), kIni);
    }
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "watch") == 0) {
    Watch();
    return 0;
  }
  fprintf(stderr, "usage: campaign_agent.exe settings IP USER PASSWORD LJ LJ7 LJ8 SJ SJKM | watch\n");
  return 2;
}
