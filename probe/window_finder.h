// Finds a top-level window by its title (and, when given, the process that
// owns it), as the probes look at programs from outside.
#pragma once

#include <windows.h>

#include <cstring>

namespace probe_detail {

struct Search {
  const char* title;
  DWORD pid;
  HWND found;
};

inline BOOL CALLBACK Match(HWND h, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  char title[256] = {};
  GetWindowTextA(h, title, sizeof title);
  if (std::strcmp(title, s->title) != 0) return TRUE;
  if (s->pid != 0) {
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    if (pid != s->pid) return TRUE;
  }
  s->found = h;
  return FALSE;
}

}  // namespace probe_detail

// The window titled TITLE (of process PID unless 0), or null.
inline HWND FindWindowTitled(const char* title, DWORD pid = 0) {
  probe_detail::Search s = {title, pid, nullptr};
  EnumWindows(probe_detail::Match, reinterpret_cast<LPARAM>(&s));
  return s.found;
}
