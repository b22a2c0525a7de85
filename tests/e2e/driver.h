// Drives the real program from outside, as a user would: starts it, finds its
// window by the title, reads and writes its controls, clicks, answers message
// boxes, presses keys, takes screenshots and reads the exit code. Also starts
// and stops the stand-in SQL server (a Linux program) and reads its log.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/ui.h"
#include "win32/window_messages.h"  // the state queries Query() takes

// Environment the test script provides.
std::string EnvOr(const char* name, const std::string& fallback = "");
std::string ProgramPath();   // Windows path of Zelvar数据库备份.exe
std::string ArtifactsDir();  // Windows path; screenshots go here
std::string WorkDir();       // Windows path of a scratch folder (Z:\...)
std::string UnixPath(const std::string& windowsPath);  // Z:\a\b -> /a/b
// "Suite.Name" of the running test, usable as a folder name.
std::string ScenarioName();

// Settings file of the program in this prefix.
extern const char kIniPath[];
void RemoveSettingsFile();
void WriteSettingRaw(const std::string& key, const std::string& value);
std::string ReadSettingRaw(const std::string& key);
std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// Names of the plain files in a folder (no subfolders), sorted.
std::vector<std::string> FilesIn(const std::string& folder);
// Deletes a folder with everything in it; no error when it is missing.
void RemoveTree(const std::string& folder);

// A scenario's own backup folders D:\NAME\, E:\NAME\ and F:\NAME\ (with the
// final backslash, as a folder browser gives them), removed if present.
struct BackupFolders {
  std::string d, e, f;
};
BackupFolders FreshBackupFolders(const std::string& name);

// The settings a connected start needs, written in one go over a fresh
// settings file; the password is stored scrambled as the program keeps it.
struct SavedSettings {
  std::string ip, yhm, password, lj, lj7, lj8, sj, SJKM;
};
void WriteSettings(const SavedSettings& s);

// ANSI (the system code page, GBK here) and UTF-8.
std::string Utf8ToAnsi(const std::string& utf8);
std::string AnsiToUtf8(const std::string& ansi);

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

// A whole-screen screenshot as a .bmp under the artifacts folder.
bool SaveScreenshot(const std::string& name);

// One line of the stand-in's statement log; texts in the ANSI code page.
struct LogEntry {
  std::string time;  // 2026-12-12T12:00:00.000, local time of the server
  int conn = 0;
  std::string kind;     // login, batch, rpc:sp_prepexec, disconnect, ...
  std::string outcome;  // ok, error 3201,3013, dropped, ...
  std::string text;     // statement, user name, ...
  bool IsStatement() const;  // a batch or an RPC that carried SQL text
};

// The stand-in SQL server, a Linux program started through Wine. Its only
// login is kStandInLogin / kStandInPassword.
extern const char kStandInLogin[];
extern const char kStandInPassword[];

class StandIn {
 public:
  // name: its scratch folder under WorkDir(), emptied first.
  explicit StandIn(std::string name);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Extra arguments are appended (e.g. "--seed ZAVAZ:65536") and kept for
  // later starts. A later start listens on the same port with the same data.
  bool Start(const std::string& extra = "");
  void Stop();  // as a service stop: running statements are rolled back
  void Kill();  // as a crash: the process ends at once
  // SIGHUP: every connection is dropped and the server listens again at once,
  // as a restart that is over before a client can reconnect.
  void Hangup();
  bool Restart() { Stop(); return Start(); }
  int Port() const { return port_; }
  std::string Server() const;  // "127.0.0.1,PORT"
  std::string Dir() const { return dir_; }  // Windows path of its scratch folder
  std::vector<std::string> LogLines() const;
  std::vector<LogEntry> Log() const;
  std::vector<LogEntry> Statements() const;
  // The highest connection number in the log so far (0 for none).
  int LastConnection() const;
  // Puts a line of its own into the statement log (a query from another
  // client) and waits until it is there: whatever the server saw before the
  // call is in the log before it. The entries before the mark; false when
  // the mark did not arrive.
  bool Mark(std::vector<LogEntry>* before);
  void SetFaults(const std::string& text) const;
  // Windows path that the server's drive letter D maps to (its own file system).
  std::string DriveFolder(char letter) const;
  // Windows path of a database's file in its data folder.
  std::string DatabaseFile(const std::string& database) const;

 private:
  // Sends the signal to the server's process and waits until it is gone.
  void Signal(const char* signal);
  std::string dir_;
  int port_ = 0;
  std::string extra_;
  bool running_ = false;
};

// Runs a command line of /bin/sh on this machine and waits for it to end;
// false when it failed or took longer than the timeout.
bool RunShell(const std::string& command, int timeoutMs = 30000);

// A second client of the stand-in, through the same ODBC driver as the
// program: makes backups to restore, restores them to compare, holds a
// database in use.
class OdbcClient {
 public:
  OdbcClient();
  ~OdbcClient();
  OdbcClient(const OdbcClient&) = delete;
  OdbcClient& operator=(const OdbcClient&) = delete;

  bool Connect(const std::string& server, const std::string& database = "master");
  // Runs a statement to its end; true when no result reported an error.
  bool Execute(const std::string& sql);
  void Close();
  const std::string& LastError() const { return error_; }

 private:
  void* env_ = nullptr;
  void* dbc_ = nullptr;
  std::string error_;
};
