// An in-memory main window and settings file for driving the handlers natively.
// The window behaves as the real one does where the handlers can tell:
// clearing the list empties the combo text, and a timer written its own period
// keeps counting. What the user does goes through the program's event table,
// as the real window's messages do.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/program.h"
#include "config/settings.h"

class FakeSettings : public Settings {
 public:
  std::string ReadSetting(const std::string& key) override;
  int WriteSetting(const std::string& key, const std::string& value) override;

  bool Has(const std::string& key) const { return values.count(key) != 0; }

  std::map<std::string, std::string> values;
  std::vector<std::pair<std::string, std::string>> writes;  // every write, in order
  bool refuseWrites = false;                                // a read-only file: writes give 0 and change nothing
};

class FakeUi : public Ui {
 public:
  FakeUi();  // the window's design texts, timers stopped, hidden, no icon

  // Ui
  std::string Text(Control c) override;
  void SetSelStart(Control c, int position) override;
  void SetCaption(Control c, const std::string& caption) override;
  void ClearList(Control c) override;
  int AddItem(Control c, const std::string& item) override;
  int Period(Control timer) override;
  void SetPeriod(Control timer, int milliseconds) override;
  void SetWindowVisible(bool visible) override;
  int GetWindowState() override;
  void SetWindowState(int state) override;
  void SetTrayIcon(const std::string& tip) override;
  void ShowMessage(const std::string& text) override;
  bool OpenFileDialog(int kind, const std::string& title) override;
  std::string DialogFileName() override;
  std::string BrowseForFolder() override;
  LocalTime Now() override;
  void CreateFolder(const std::string& path) override;

  // What the user does, raised as the events the real window raises.
  void Type(Control box, const std::string& text);  // edit box or combo edit field
  void Pick(int item);                              // an item of 组合框1's list
  void DropDown();                                  // opens 组合框1's list
  void Click(Control button);
  // A tick arrives only while the timer runs; false when it is stopped.
  bool Tick(Control timer);

  // Timers: the period, and how often a count started from zero.
  struct Timer {
    int period = 0;
    int starts = 0;
  };
  std::map<Control, Timer> timers;

  // Scripted clock: each reading takes the next moment; the last one repeats.
  void QueueTimes(std::initializer_list<LocalTime> moments);
  std::deque<LocalTime> times;
  LocalTime lastTime{2015, 12, 29, 10, 25, 31};
  int clockReads = 0;

  // Scripted file dialog: each opening takes the next answer; a path confirms
  // it, nullopt cancels. No answer left cancels as well.
  std::deque<std::optional<std::string>> dialogAnswers;
  std::vector<std::pair<int, std::string>> dialogOpenings;  // kind, title
  std::vector<std::string> dialogProposed;                  // file name shown at each opening
  std::string dialogFileName;
  // Scripted folder browser: each opening takes the next answer (empty text
  // is a cancel); no answer left is a cancel too.
  std::deque<std::string> folderAnswers;
  int folderBrowserOpenings = 0;
  std::function<void()> whileDialogOpen;

  // Message boxes: their texts, and what happens while one is open (a timer
  // tick, say).
  std::vector<std::string> messages;
  std::function<void(const std::string&)> whileMessageOpen;

  std::map<Control, std::string> texts;
  std::map<Control, std::string> captions;
  std::vector<std::string> listItems;  // 组合框1's list
  int listClears = 0;
  std::vector<std::pair<Control, int>> selStarts;
  std::vector<std::string> trayTips;  // every SetTrayIcon, in order
  std::vector<int> stateWrites;       // every SetWindowState, in order
  int storedState = kStateCentred;
  bool visible = false;
  std::vector<std::string> createdFolders;

 protected:
  void WriteText(Control c, const std::string& text) override;
};

// RegisterAutostart, natively: the run directory of every call, in order.
std::vector<std::string>& AutostartRegistrations();

// A fake window and settings file around a Program with real connections,
// which reach FreeTDS through the tests' own ODBC configuration whether or not
// a stand-in server was started before.
struct FakeProgram {
  FakeProgram();
  static constexpr char kRunDirectory[] = "C:\\Program Files\\Zelvar";
  FakeUi ui;
  FakeSettings settings;
  Program program{ui, settings, kRunDirectory};
  std::string Log() { return ui.Text(Control::编辑框5); }
};
