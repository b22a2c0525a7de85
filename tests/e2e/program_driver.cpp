/*
 * Drives the program's window from another process, mostly through window messages. Each message
 * is either sent with a timeout, so a hung program cannot stall the test, or posted where the
 * program may open a modal box before answering. Start and StartThroughShell fill the process
 * information, then FindWindowOf records the top-level window and its thread. Every control
 * lookup, message-box search and file-dialog search goes through those two values, so one of the
 * starts must succeed first. Text crosses as ANSI, except for combo lists and character counts,
 * which are read in UTF-16.
 */
#include "tests/e2e/program_driver.h"

#include <cstdio>
#include <cstring>

#include "tests/support/win32/window_finders.h"

namespace {

// Sends one WM_CHAR per character. A byte of 0x80 or above that has a byte after it is taken as a
// lead byte, and the pair is converted from the ANSI code page, so the control gets one character
// rather than two bytes.
void TypeInto(HWND h, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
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

// Kills first and closes handles after, because Running() and Kill() both need the process handle
// open.
ProgramUnderTest::~ProgramUnderTest() {
  if (Running()) Kill();
  if (pi_.hProcess) CloseHandle(pi_.hProcess);
  if (pi_.hThread) CloseHandle(pi_.hThread);
}

bool ProgramUnderTest::Start(const std::string& exePath, int timeoutMs) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  std::string cmd = "\"" + exePath + "\"";
  // The working directory is the executable's folder, e.g. "C:\app\p.exe" gives "C:\app"; a path
  // without a backslash makes rfind return npos, and the whole path is used.
  std::string dir = exePath.substr(0, exePath.rfind('\\'));
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi_)) {
    std::fprintf(stderr, "cannot start %s: error %lu\n", cmd.c_str(), GetLastError());
    return false;
  }
  return FindWindowOf(pi_.dwProcessId, timeoutMs);
}

bool ProgramUnderTest::FindWindowOf(DWORD pid, int timeoutMs) {
  HWND found = nullptr;
  bool ok =
      WaitFor([&] { return (found = FindTopLevelWindow(kWindowTitle, pid)) != nullptr || !Running(); }, timeoutMs);
  window_ = found;
  if (window_) threadId_ = GetWindowThreadProcessId(window_, nullptr);
  // The window exists before its creation handler has finished (a sent
  // message can be answered in the middle of it); wait for the message loop.
  if (ok && window_) WaitForInputIdle(pi_.hProcess, timeoutMs);
  return ok && window_;
}

bool ProgramUnderTest::StartThroughShell(const std::string& variables, const std::string& stderrFile, int timeoutMs) {
  const std::string loader = EnvOr("WINELOADER", "/usr/lib/wine/wine64");
  const std::string program = ProgramPath();
  std::string script = "cd " + ShellQuote(UnixPath(program.substr(0, program.rfind('\\')))) + " && " + variables +
                       " exec " + ShellQuote(loader) + " " + ShellQuote(program);
  if (!stderrFile.empty()) script += " 2>" + ShellQuote(UnixPath(stderrFile));
  // The process id and the per-process counter give each start its own script file, across test
  // processes and within one.
  static int starts = 0;
  const std::string file =
      WorkDir() + "\\start" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++starts) + ".sh";
  if (!WriteFileBytes(file, script + "\n")) return false;
  // The programs of this title already running, this one's included.
  std::vector<DWORD> known = {GetCurrentProcessId()};
  while (DWORD other = FindNewProcessWithWindow(kWindowTitle, known)) known.push_back(other);
  if (!StartUnix("Z:\\bin\\sh \"" + UnixPath(file) + "\"")) return false;
  DWORD found = 0;
  // The started program is identified by a new window with the title rather than by the start
  // call; the list built above excludes every copy already running and this test process.
  if (!WaitFor([&] { return (found = FindNewProcessWithWindow(kWindowTitle, known)) != 0; }, timeoutMs)) return false;
  pi_.dwProcessId = found;
  // The rights are those that Running, WaitExit and Kill use. pi_.hThread stays null on this path,
  // so the destructor closes only the process handle.
  pi_.hProcess = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, found);
  return pi_.hProcess && FindWindowOf(found, timeoutMs);
}

bool ProgramUnderTest::Running() const { return pi_.hProcess && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }

int ProgramUnderTest::WaitExit(int timeoutMs) {
  // -999 both when no process was started and when it outlives the timeout.
  if (!pi_.hProcess) return -999;
  if (WaitForSingleObject(pi_.hProcess, timeoutMs) != WAIT_OBJECT_0) return -999;
  DWORD code = 0;
  GetExitCodeProcess(pi_.hProcess, &code);
  return static_cast<int>(code);
}

void ProgramUnderTest::Kill() {
  if (pi_.hProcess) {
    // The wait lets the process be gone before the destructor closes its handles.
    TerminateProcess(pi_.hProcess, 99);
    WaitForSingleObject(pi_.hProcess, 5000);
  }
}

HWND ProgramUnderTest::Control(::Control c) const { return FindChildById(window_, ControlId(c)); }

std::string ProgramUnderTest::Text(HWND h) const {
  DWORD_PTR n = 0;
  SendMessageTimeoutA(h, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &n);
  // Two spare characters leave room for the terminator even when the reported length is 0.
  std::string s(n + 2, '\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutA(h, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(&s[0]), SMTO_ABORTIFHUNG, 5000, &got);
  // Trimmed at the first null, so a shorter copy than announced, or no copy at all (all zeros),
  // leaves no padding behind.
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
  // A combo box's first child window is taken as its edit field, so the typed characters reach the
  // text.
  if (_stricmp(cls, "ComboBox") == 0) h = GetWindow(h, GW_CHILD);  // its edit field
  TypeInto(h, text);
}

void ProgramUnderTest::Click(::Control c) const { PostMessageA(Control(c), BM_CLICK, 0, 0); }

bool ProgramUnderTest::ClickAndWait(::Control c, int timeoutMs) const {
  DWORD_PTR r = 0;
  // SMTO_NORMAL keeps waiting while the program's thread is busy in the handler; only the timeout
  // ends the wait, and it returns false then.
  return SendMessageTimeoutA(Control(c), BM_CLICK, 0, 0, SMTO_NORMAL, timeoutMs, &r) != 0;
}

void ProgramUnderTest::PressKey(HWND target, WPARAM vk, bool shift) const {
  // Keys go through the program's message loop, where the window sees them first.
  (void)shift;
  PostMessageA(target, WM_KEYDOWN, vk, 1);
  // The key-up lParam sets the previous-state and transition bits with a repeat count of 1, as a
  // real key release carries.
  PostMessageA(target, WM_KEYUP, vk, 0xC0000001);
}

void ProgramUnderTest::Close() const { PostMessageA(window_, WM_CLOSE, 0, 0); }

HWND ProgramUnderTest::FindMessageBox() const { return FindThreadDialog(threadId_, "信息："); }

std::string ProgramUnderTest::MessageBoxText(HWND box) const { return StaticTextOf(box); }

std::string ProgramUnderTest::AnswerMessageBox(int timeoutMs) const {
  HWND box = WaitForMessageBox(timeoutMs);
  if (!box) return "";
  // The text is read before OK is pressed, because pressing OK destroys the box.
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
  // Waits up to 5 s for the box to be destroyed, so the next search does not find the same box
  // again.
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  WaitFor([&] { return !IsWindow(box); }, 5000);
}

std::vector<std::string> ProgramUnderTest::ListItems(::Control c) const {
  // Asked in UTF-16: Wine passes the ANSI form of this message between
  // processes as if it were UTF-16.
  std::vector<std::string> items;
  HWND combo = Control(c);
  DWORD_PTR count = 0;
  // A failed count gives an empty list.
  if (!SendMessageTimeoutW(combo, CB_GETCOUNT, 0, 0, SMTO_ABORTIFHUNG, 5000, &count)) return items;
  for (int i = 0; i < static_cast<int>(count); ++i) {
    DWORD_PTR n = 0;
    SendMessageTimeoutW(combo, CB_GETLBTEXTLEN, i, 0, SMTO_ABORTIFHUNG, 5000, &n);
    std::wstring text(n + 2, L'\0');
    SendMessageTimeoutW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(&text[0]), SMTO_ABORTIFHUNG, 5000, nullptr);
    text.resize(wcslen(text.c_str()));
    char ansi[1024] = {};
    // Converted back to the ANSI code page, so callers compare the items with the same strings
    // they use elsewhere.
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, ansi, sizeof ansi, nullptr, nullptr);
    items.push_back(ansi);
  }
  return items;
}

void ProgramUnderTest::DropDown(::Control c, bool open) const {
  // The long timeout covers the program's drop-down handler, which runs before the send returns.
  SendMessageTimeoutA(Control(c), CB_SHOWDROPDOWN, open ? TRUE : FALSE, 0, SMTO_ABORTIFHUNG, 30000, nullptr);
}

std::pair<int, int> ProgramUnderTest::Selection(::Control c) const {
  DWORD_PTR r = 0;
  SendMessageTimeoutA(Control(c), EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, 5000, &r);
  // EM_GETSEL packs the start into the low word and the end into the high word, e.g. 0x00050002
  // gives {2, 5}.
  return {static_cast<int>(LOWORD(r)), static_cast<int>(HIWORD(r))};
}

int ProgramUnderTest::TextChars(::Control c) const {
  // Read in UTF-16 so that a double-byte character counts once; the buffer caps the count at 65535
  // characters.
  std::wstring text(65536, L'\0');
  DWORD_PTR got = 0;
  SendMessageTimeoutW(Control(c), WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_ABORTIFHUNG, 5000,
                      &got);
  return static_cast<int>(wcslen(text.c_str()));
}

bool ProgramUnderTest::Responsive(int timeoutMs) const {
  DWORD_PTR r = 0;
  // WM_NULL does nothing, so an answer within the timeout only shows that the thread is pumping
  // messages.
  return SendMessageTimeoutA(window_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, timeoutMs, &r) != 0;
}

HWND ProgramUnderTest::WaitForFileDialog(const std::string& title, int timeoutMs) const {
  HWND found = nullptr;
  WaitFor(
      [&] {
        found = FindThreadDialog(threadId_, title.c_str());
        // A dialog counts as found only once its file-name field exists, so callers can type into
        // it at once.
        return found != nullptr && FindFileNameField(found) != nullptr;
      },
      timeoutMs);
  return found;
}

std::string ProgramUnderTest::FileNameField(HWND dialog) const { return Text(FindFileNameField(dialog)); }

void ProgramUnderTest::ChooseInFileDialog(HWND dialog, const std::string& path) const {
  HWND field = FindFileNameField(dialog);
  // Cleared first, so the typed path replaces a proposed name instead of being appended to it.
  SendMessageTimeoutA(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""), SMTO_ABORTIFHUNG, 5000, nullptr);
  TypeInto(field, path);
  // Posted, so a message box that the program opens after the choice does not block this call.
  PostMessageA(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
}

void ProgramUnderTest::CancelFileDialog(HWND dialog) const {
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  WaitFor([&] { return !IsWindow(dialog); }, 5000);
}

int ProgramUnderTest::Query(int what) const {
  DWORD_PTR r = 0;
  SendMessageTimeoutA(window_, kQueryStateMessage, what, 0, SMTO_ABORTIFHUNG, 10000, &r);
  return static_cast<int>(r);
}

std::string ProgramUnderTest::TrayTip() const {
  // The program hands the tip back as a global atom. The name is read and the atom deleted, so
  // each call takes the atom it receives.
  ATOM atom = static_cast<ATOM>(Query(kQueryTrayTipAtom));
  if (!atom) return "";
  char tip[256] = {};
  GlobalGetAtomNameA(atom, tip, sizeof tip);
  GlobalDeleteAtom(atom);
  return tip;
}

void ProgramUnderTest::SendTray(UINT mouseMessage) const {
  // lParam carries the mouse message, e.g. WM_LBUTTONUP to bring the window back from the tray.
  PostMessageA(window_, kTrayCallbackMessage, 100, mouseMessage);
}

bool ProgramUnderTest::SendTrayAndWait(UINT mouseMessage) const {
  DWORD_PTR r = 0;
  return SendMessageTimeoutA(window_, kTrayCallbackMessage, 100, mouseMessage, SMTO_NORMAL, 30000, &r) != 0;
}

std::string ProgramUnderTest::LogWhenFree(int timeoutMs) const {
  HWND box = Control(::Control::编辑框5);
  // The buffer limits the log read here to 256 KiB minus the terminator.
  std::string text(256 * 1024, '\0');
  // "<busy>" is also the answer when the log control cannot be found.
  if (!box || !SendMessageTimeoutA(box, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_NORMAL,
                                   timeoutMs, nullptr))
    return "<busy>";
  text.resize(std::strlen(text.c_str()));
  return text;
}
