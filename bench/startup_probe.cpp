// Times a start from the launch of a program to the moment it is ready, then
// closes it.
//   startup_probe tray EXE          the backup program: ready when its window
//                                   answers that the tray icon is set and has
//                                   hidden itself, which it does only once
//                                   connected
//   startup_probe window EXE ARG    bare_window: ready when its window is shown
//                                   and answers
//   startup_probe controls EXE ARG  controls_window, the same way
//   startup_probe shown EXE         the backup program without settings: ready
//                                   when its window is shown and answers
// Prints the milliseconds; exit code 1 when the program was not ready within
// 60 s.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/win32/window_finders.h"
#include "win32/window_messages.h"

namespace {

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return 1000.0 * double(t.QuadPart) / double(frequency.QuadPart);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc >= 3 ? argv[1] : "";
  if (mode != "tray" && mode != "window" && mode != "controls" && mode != "shown") {
    std::fprintf(stderr, "usage: startup_probe tray|window|controls|shown EXE [ARG]\n");
    return 2;
  }
  const bool tray = mode == "tray";
  std::string exe = argv[2];
  std::string cmd = "\"" + exe + "\"" + (argc > 3 ? std::string(" ") + argv[3] : std::string());
  std::string dir = exe.substr(0, exe.rfind('\\'));
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  const double started = Now();
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si, &pi)) {
    std::fprintf(stderr, "cannot start %s: %lu\n", exe.c_str(), GetLastError());
    return 1;
  }
  const char* title = mode == "window"     ? "zelvar-bench-bare"
                      : mode == "controls" ? "zelvar-bench-controls"
                                           : kWindowTitle;
  HWND found = nullptr;
  double ready = -1;
  while (Now() - started < 60000 && WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) {
    if (!found) found = FindTopLevelWindow(title, pi.dwProcessId);
    DWORD_PTR answer = 0;
    if (found) {
      if (tray) {
        if (SendMessageTimeoutA(found, kQueryStateMessage, kQueryTrayShown, 0, SMTO_NORMAL, 100, &answer) &&
            answer == 1 && !IsWindowVisible(found))
          ready = Now();
      } else if (IsWindowVisible(found) && SendMessageTimeoutA(found, WM_NULL, 0, 0, SMTO_NORMAL, 100, &answer)) {
        ready = Now();
      }
    }
    if (ready >= 0) break;
    Sleep(2);
  }
  if (found) PostMessageA(found, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  if (ready < 0) {
    std::fprintf(stderr, "%s was not ready within 60 s\n", exe.c_str());
    return 1;
  }
  std::printf("%.1f\n", ready - started);
  return 0;
}
