/*
 * Helpers for the window tests: distinct temporary settings paths, a message pump, and whole-file
 * byte reads and writes in binary mode.
 */
#include <gtest/gtest.h>

#include "tests/windows/window_fixture.h"

#include <fstream>
#include <sstream>

std::string TempFolder() {
  char path[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, path);
  return path;
}

std::string NewTempFile(const std::string& stem) {
  static int counter = 0;
  // The process id plus a per-process counter keep each path distinct, and any stale file at that
  // path is deleted first.
  std::string p =
      TempFolder() + stem + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter) + ".ini";
  DeleteFileA(p.c_str());
  return p;
}

void Pump(int milliseconds) {
  // The signed difference keeps the loop right across tick-count wraparound; with zero
  // milliseconds it drains the queue once without sleeping.
  DWORD until = GetTickCount() + milliseconds;
  do {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (milliseconds) Sleep(5);
  } while (static_cast<int>(until - GetTickCount()) > 0);
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}
