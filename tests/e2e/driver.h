// Drives the real program from outside, as a user would: starts it, finds its
// window by the title, reads and writes its controls, clicks, answers message
// boxes, presses keys, takes screenshots and reads the exit code. Also starts
// and stops the stand-in SQL server (a Linux program) and reads its log.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "app/ui.h"

// Environment the test script provides.
std::string EnvOr(const char* name, const std::string& fallback = "");
std::string ProgramPath();   // Windows path of Zelvar数据库备份.exe
std::string ArtifactsDir();  // Windows path; screenshots go here
std::string WorkDir();       // Windows path of a scratch folder (Z:\...)
std::string UnixPath(const std::string& windowsPath);  // Z:\a\b -> /a/b

// Settings file of the program in this prefix.
extern const char kIniPath[];
void RemoveSettingsFile();
void WriteSettingRaw(const std::string& key, const std::string& value);
std::string ReadSettingRaw(const std::string& key);
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);

// Waits up to timeoutMs for pred to hold, pumping nothing (the program is
// another process). Returns the last result.
template <typename Pred>
bool WaitFor(Pred pred, int timeoutMs = 10000, int stepMs = 50) {
  for (int waited = 0;; waited += stepMs) {
    if (pred()) return true;
    if (waited >= timeoutMs) return false;
    Sleep(stepMs);
  }
}

class ProgramUnderTest {
 public:
  ProgramUnderTest() = default;
  ~ProgramUnderTest();  // kills a program still running
  ProgramUnderTest(const ProgramUnderTest&) = delete;
  ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

  // Starts the program; waits until its window exists (visible or not).
  bool Start(const std::string& exePath = ProgramPath(), int timeoutMs = 60000);
  HWND Window() const { return window_; }
  bool Running() const;
  // Waits for the process to end; the exit code, or -999 on timeout.
  int WaitExit(int timeoutMs = 15000);
  void Kill();

  HWND Control(::Control c) const;
  std::string Text(::Control c) const;
  std::string Text(HWND h) const;
  // Replaces the text as a program would (WM_SETTEXT).
  void SetText(::Control c, const std::string& text) const;
  // Types characters one at a time into the control, as the keyboard would.
  void Type(::Control c, const std::string& text) const;
  // Posts a click, so a message box the click opens does not block the driver.
  void Click(::Control c) const;
  void PressKey(HWND target, WPARAM vk, bool shift = false) const;
  void Close() const;  // WM_CLOSE, as the caption's close button

  // Message boxes with the caption "信息：" owned by the program's thread.
  HWND FindMessageBox() const;
  std::string MessageBoxText(HWND box) const;
  // Waits for a box, returns its text and presses OK; "" on timeout.
  std::string AnswerMessageBox(int timeoutMs = 20000) const;

  int Query(int what) const;  // the window's state query (timers, tray)
  std::string TrayTip() const;
  void SendTray(UINT mouseMessage) const;

  DWORD ThreadId() const { return threadId_; }

 private:
  PROCESS_INFORMATION pi_ = {};
  HWND window_ = nullptr;
  DWORD threadId_ = 0;
};

// A whole-screen screenshot as a .bmp under the artifacts folder.
bool SaveScreenshot(const std::string& name);

// The stand-in SQL server, a Linux program started through Wine.
class StandIn {
 public:
  explicit StandIn(std::string name);  // name of its scratch folder under WorkDir()
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Extra arguments are appended (e.g. "--seed ZAVAZ:65536").
  bool Start(const std::string& extra = "");
  void Stop();
  int Port() const { return port_; }
  std::string Server() const;  // "127.0.0.1,PORT"
  std::string Dir() const { return dir_; }  // Windows path of its scratch folder
  std::vector<std::string> LogLines() const;
  void SetFaults(const std::string& text) const;
  // Windows path that the server's drive letter D maps to (its own file system).
  std::string DriveFolder(char letter) const;

 private:
  std::string dir_;
  int port_ = 0;
  std::string extra_;
  bool running_ = false;
};
