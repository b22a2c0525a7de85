/*
 * Finds windows of this or another process by enumerating them with Win32 callbacks. Each public
 * finder fills a small search record, passes its address through the LPARAM of EnumWindows,
 * EnumChildWindows or EnumThreadWindows, and reads the result back afterwards. A match callback
 * stores what it found and returns FALSE to stop the enumeration, or TRUE to go on.
 */
#include "tests/support/win32/window_finders.h"

#include <algorithm>
#include <cstring>

namespace {

struct TopLevelSearch {
  const char* title;
  DWORD pid;
  const std::vector<DWORD>* known;
  HWND window;
  DWORD foundPid;
};

BOOL CALLBACK MatchTopLevel(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<TopLevelSearch*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(h, &pid);
  // pid 0 in the record means any process; known, when set, lists processes to pass over.
  if (s->pid != 0 && pid != s->pid) return TRUE;
  if (s->known && std::find(s->known->begin(), s->known->end(), pid) != s->known->end()) return TRUE;
  char title[256] = {};
  GetWindowTextA(h, title, sizeof title);
  // Only an exact, case-sensitive title match counts; titles longer than 255 bytes are cut before
  // comparing.
  if (std::strcmp(title, s->title) != 0) return TRUE;
  s->window = h;
  s->foundPid = pid;
  return FALSE;
}

struct ChildSearch {
  int id;
  HWND found;
};

BOOL CALLBACK MatchChild(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<ChildSearch*>(lp);
  // EnumChildWindows walks every descendant, so the first window at any depth with the id wins.
  if (GetDlgCtrlID(h) != s->id) return TRUE;
  s->found = h;
  return FALSE;
}

struct DialogSearch {
  const char* caption;
  HWND found;
};

BOOL CALLBACK MatchDialog(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<DialogSearch*>(lp);
  char cls[64] = {}, title[256] = {};
  GetClassNameA(h, cls, sizeof cls);
  GetWindowTextA(h, title, sizeof title);
  if (std::strcmp(cls, "#32770") != 0 || (s->caption && std::strcmp(title, s->caption) != 0) || !IsWindowVisible(h))
    return TRUE;
  s->found = h;
  return FALSE;
}

BOOL CALLBACK CollectStatic(HWND h, LPARAM lp) {
  char cls[64] = {};
  GetClassNameA(h, cls, sizeof cls);
  if (_stricmp(cls, "Static") != 0) return TRUE;
  char text[1024] = {};
  // WM_GETTEXT goes with a two-second timeout that gives up on a hung target, so a frozen process
  // cannot block the test; on timeout the text stays empty and is skipped.
  SendMessageTimeoutA(h, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, nullptr);
  if (text[0]) *reinterpret_cast<std::string*>(lp) = text;
  return TRUE;
}

}  // namespace

HWND FindTopLevelWindow(const char* title, DWORD pid) {
  TopLevelSearch s = {title, pid, nullptr, nullptr, 0};
  EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&s));
  return s.window;
}

DWORD FindNewProcessWithWindow(const char* title, const std::vector<DWORD>& known) {
  TopLevelSearch s = {title, 0, &known, nullptr, 0};
  EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&s));
  return s.foundPid;
}

HWND FindChildById(HWND parent, int id) {
  ChildSearch s = {id, nullptr};
  EnumChildWindows(parent, MatchChild, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

HWND FindThreadDialog(DWORD thread, const char* caption) {
  DialogSearch s = {caption, nullptr};
  EnumThreadWindows(thread, MatchDialog, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::string StaticTextOf(HWND dialog) {
  std::string text;
  EnumChildWindows(dialog, CollectStatic, reinterpret_cast<LPARAM>(&text));
  return text;
}

namespace {

BOOL CALLBACK MatchFileNameEdit(HWND h, LPARAM lp) {
  char cls[32] = {};
  GetClassNameA(h, cls, sizeof cls);
  if (_stricmp(cls, "Edit") != 0) return TRUE;
  bool match = GetDlgCtrlID(h) == 0x480;
  // Walks up the parents until the dialog itself (class #32770), looking for an ancestor with
  // control id 0x47C.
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

}  // namespace

HWND FindFileNameField(HWND dialog) {
  HWND edit = nullptr;
  EnumChildWindows(dialog, MatchFileNameEdit, reinterpret_cast<LPARAM>(&edit));
  return edit;
}
