// Program entry: the main window and its message loop.
#include <windows.h>

#include <string>

#include "win32/main_window.h"
#include "win32/ini_settings.h"

namespace {

// Folder of the program's own file, without a trailing backslash.
std::string RunDirectory() {
  char path[MAX_PATH] = {};
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path, n);
  size_t cut = p.rfind('\\');
  return cut == std::string::npos ? std::string() : p.substr(0, cut);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const std::string runDirectory = RunDirectory();
  SetCurrentDirectoryA((runDirectory + "\\").c_str());

  IniSettings settings;
  MainWindow window(instance, settings, runDirectory);
  if (!window.Load()) {
    MessageBoxA(nullptr, "无法创建程序主窗口，程序即将退出。", "信息：", MB_OK | MB_TASKMODAL);
    return -1;
  }
  if (!window.Exists()) return 0;

  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (window.PreTranslateMessage(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}
