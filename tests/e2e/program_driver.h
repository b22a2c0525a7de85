// Drives the real program from outside, as a user would: starts it, finds its
// window by the title, reads and writes its controls, clicks, answers message
// boxes, presses keys, and reads the exit code.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/ui.h"
#include "tests/e2e/environment.h"
#include "win32/window_messages.h"  // the state queries Query() takes

class ProgramUnderTest {
 public:
  ProgramUnderTest() = default;
  ~ProgramUnderTest();  // kills a program still running
  ProgramUnderTest(const ProgramUnderTest&) = delete;
  ProgramUnderTest& operator=(const ProgramUnderTest&) = delete;

  // Starts the program; waits until its window exists (visible or not) and
  // its message loop waits for input.
  bool Start(const std::string& exePath = ProgramPath(), int timeoutMs = 60000);
  // Starts the program from a shell with Unix environment variables set
  // ("TZ=XYZ1 WINEDEBUG=+profile": Wine's local time follows TZ, and Wine's
  // debug output goes to the Unix standard error, here stderrFile (a
  // Windows path; none when empty)). A Windows parent can set neither: Wine
  // gives a Windows child the Unix environment of its parent.
  bool StartThroughShell(const std::string& variables, const std::string& stderrFile = "", int timeoutMs = 60000);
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
  // Clicks and returns once the click's handler has returned.
  bool ClickAndWait(::Control c, int timeoutMs = 30000) const;
  void PressKey(HWND target, WPARAM vk, bool shift = false) const;
  void Close() const;  // WM_CLOSE, as the caption's close button

  // Message boxes with the caption "信息：" owned by the program's thread.
  HWND FindMessageBox() const;
  std::string MessageBoxText(HWND box) const;
  // Waits for a box, returns its text and presses OK; "" on timeout.
  std::string AnswerMessageBox(int timeoutMs = 20000) const;
  // Waits for a box and returns it unanswered (nullptr on timeout).
  HWND WaitForMessageBox(int timeoutMs = 20000) const;
  void PressOk(HWND box) const;

  // The combo box's list as the program filled it, in list order.
  std::vector<std::string> ListItems(::Control c) const;
  // Opens or closes the list as the arrow button would (CB_SHOWDROPDOWN); the
  // program's drop-down handler runs before this returns.
  void DropDown(::Control c, bool open) const;
  // Selection of an edit box in characters: {start, end}.
  std::pair<int, int> Selection(::Control c) const;
  // Length of the edit box's text in characters.
  int TextChars(::Control c) const;
  bool Visible() const { return IsWindowVisible(window_) != 0; }
  bool Minimised() const { return IsIconic(window_) != 0; }
  // True while the program's thread takes its messages.
  bool Responsive(int timeoutMs = 2000) const;

  // The open-file dialog of the program's thread with this title.
  HWND WaitForFileDialog(const std::string& title, int timeoutMs = 20000) const;
  // The text of the dialog's file-name field.
  std::string FileNameField(HWND dialog) const;
  // Types the path into the file-name field and presses Open, as a user.
  void ChooseInFileDialog(HWND dialog, const std::string& path) const;
  void CancelFileDialog(HWND dialog) const;

  int Query(int what) const;  // the window's state query (timers, tray)
  std::string TrayTip() const;
  void SendTray(UINT mouseMessage) const;
  // Sends the icon's message and returns once the program has handled it.
  bool SendTrayAndWait(UINT mouseMessage) const;
  // The activity log once the program's thread is free to answer: a running
  // backup holds it for as long as the server takes. One request, so nothing
  // the program has queued runs in between. "<busy>" on timeout.
  std::string LogWhenFree(int timeoutMs = 150000) const;

  DWORD ThreadId() const { return threadId_; }

 private:
  bool FindWindowOf(DWORD pid, int timeoutMs);
  PROCESS_INFORMATION pi_ = {};
  HWND window_ = nullptr;
  DWORD threadId_ = 0;
};
