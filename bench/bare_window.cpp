// The least a windowed program can do before it is ready: one ODBC connection,
// then a plain window, shown. The yardstick for the program's start-up.
//   usage: bare_window SERVER
// The window is titled "zelvar-bench-bare"; closing it ends the program.
#include <windows.h>

#include "bench/yardstick.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int) {
  YardstickConnection connection(commandLine);
  if (!connection.connected()) return 1;
  WNDCLASSA wc = {};
  wc.lpfnWndProc = QuitWhenDestroyed;
  wc.hInstance = instance;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = "ZelvarBenchBare";
  RegisterClassA(&wc);
  HWND window = CreateWindowA("ZelvarBenchBare", "zelvar-bench-bare", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                              400, 300, nullptr, nullptr, instance, nullptr);
  ShowWindow(window, SW_SHOW);
  RunMessages();
  return 0;
}
