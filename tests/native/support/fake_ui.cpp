/*
 * Implements the in-memory window and settings file declared alongside it, plus a native
 * RegisterAutostart that only records its argument. Settings keep values in a map and log every
 * write attempt. The window keeps texts, captions and timers in maps keyed by Control, and takes
 * clock readings, dialog answers and folder answers from queues, front first. The user actions
 * Type, Pick, DropDown, Click and Tick first change that state and then call Raise, so a handler
 * always sees the new text or item.
 */
#include "tests/native/support/fake_ui.h"

#include <gtest/gtest.h>

#include "config/autostart.h"
#include "tests/native/support/standin.h"

std::vector<std::string>& AutostartRegistrations() {
  // This function-local static is never cleared, so registrations pile up across every test in the
  // process.
  static std::vector<std::string> calls;
  return calls;
}

void RegisterAutostart(const std::string& runDirectory) { AutostartRegistrations().push_back(runDirectory); }

std::string FakeSettings::ReadSetting(const std::string& key) {
  auto it = values.find(key);
  // A missing key reads as an empty string, the same as an empty stored value; Has tells the two
  // apart.
  return it == values.end() ? std::string() : it->second;
}

int FakeSettings::WriteSetting(const std::string& key, const std::string& value) {
  // The attempt is logged before refuseWrites is checked, so a refused write still shows in writes
  // but leaves values unchanged.
  writes.emplace_back(key, value);
  if (refuseWrites) return 0;
  values[key] = value;
  return 1;
}

FakeUi::FakeUi() {
  // Every edit box, the combo text and both timers get an entry here; 编辑框5 starts empty, and a
  // period of 0 means stopped.
  texts[Control::编辑框1] = "127.0.0.1\\SQLEXPRESS";
  texts[Control::编辑框2] = "sa";
  texts[Control::编辑框3] = "plumcart48203957";
  texts[Control::组合框1] = "ZAVAZ";
  texts[Control::编辑框5] = "";
  texts[Control::编辑框4] = "D:\\";
  texts[Control::编辑框7] = "E:\\";
  texts[Control::编辑框8] = "F:\\";
  texts[Control::编辑框6] = "1";
  captions[Control::按钮1] = "连    接";
  captions[Control::按钮2] = "手动数据库";
  captions[Control::按钮3] = "恢复数据库";
  captions[Control::按钮5] = "立即开始";
  timers[Control::时钟1] = {};
  timers[Control::时钟2] = {};
}

// operator[] inserts an empty entry, so a control that was never set reads as "".
std::string FakeUi::Text(Control c) { return texts[c]; }

void FakeUi::WriteText(Control c, const std::string& text) { texts[c] = text; }

void FakeUi::SetSelStart(Control c, int position) { selStarts.emplace_back(c, position); }

void FakeUi::SetCaption(Control c, const std::string& caption) { captions[c] = caption; }

void FakeUi::ClearList(Control c) {
  // EXPECT_EQ reports a wrong control but does not stop, so the list is still cleared.
  EXPECT_EQ(c, Control::组合框1);
  listItems.clear();
  texts[c].clear();
  ++listClears;
}

int FakeUi::AddItem(Control c, const std::string& item) {
  EXPECT_EQ(c, Control::组合框1);
  listItems.push_back(item);
  // Returns the new item's zero-based index: the first AddItem after ClearList gives 0.
  return static_cast<int>(listItems.size()) - 1;
}

int FakeUi::Period(Control timer) { return timers[timer].period; }

void FakeUi::SetPeriod(Control timer, int milliseconds) {
  Timer& t = timers[timer];
  if (milliseconds < 0) milliseconds = 0;
  // Setting the same period neither restarts nor counts. For example, 0 to 3600000 makes starts 1;
  // 3600000 again changes nothing; 0 stops the timer without counting.
  if (milliseconds == t.period) return;  // a running count goes on
  t.period = milliseconds;
  if (milliseconds > 0) ++t.starts;
}

void FakeUi::SetWindowVisible(bool v) { visible = v; }

int FakeUi::GetWindowState() {
  // Any other stored value, including the initial kStateCentred, reads as normal.
  if (storedState == kStateMinimised || storedState == kStateMaximised) return storedState;
  return kStateNormal;
}

void FakeUi::SetWindowState(int state) {
  stateWrites.push_back(state);
  // The request is logged unclamped, but what is stored is clamped to 0..3: 7 is stored as 3, and
  // -1 as 0.
  storedState = state < 0 ? 0 : state > 3 ? 3 : state;
}

void FakeUi::SetTrayIcon(const std::string& tip) { trayTips.push_back(tip); }

void FakeUi::ShowMessage(const std::string& text) {
  messages.push_back(text);
  // The hook runs after the text is recorded, so it can act while the box is still open.
  if (whileMessageOpen) whileMessageOpen(text);
}

bool FakeUi::OpenFileDialog(int kind, const std::string& title) {
  dialogOpenings.emplace_back(kind, title);
  // This records the name the dialog shows now, which is the one the last confirmed opening left.
  dialogProposed.push_back(dialogFileName);
  if (whileDialogOpen) whileDialogOpen();
  if (dialogAnswers.empty()) return false;
  std::optional<std::string> answer = dialogAnswers.front();
  dialogAnswers.pop_front();
  // A cancel, from nullopt or an empty queue, leaves dialogFileName unchanged.
  if (!answer) return false;
  dialogFileName = *answer;
  return true;
}

std::string FakeUi::DialogFileName() { return dialogFileName; }

void FakeUi::QueueTimes(std::initializer_list<LocalTime> moments) {
  times.insert(times.end(), moments.begin(), moments.end());
}

LocalTime FakeUi::Now() {
  ++clockReads;
  // Once the queue is empty, the last moment taken (or the initial lastTime) repeats.
  if (!times.empty()) {
    lastTime = times.front();
    times.pop_front();
  }
  return lastTime;
}

std::string FakeUi::BrowseForFolder() {
  ++folderBrowserOpenings;
  if (folderAnswers.empty()) return {};
  std::string answer = folderAnswers.front();
  folderAnswers.pop_front();
  return answer;
}

void FakeUi::CreateFolder(const std::string& path) { createdFolders.push_back(path); }

void FakeUi::Type(Control box, const std::string& text) {
  texts[box] = text;
  Raise(box, UiEvent::TextChanged);
}

void FakeUi::Pick(int item) {
  ASSERT_GE(item, 0);
  // A failing ASSERT returns from Pick, so an out-of-range index raises no event.
  ASSERT_LT(item, static_cast<int>(listItems.size()));
  texts[Control::组合框1] = listItems[item];
  Raise(Control::组合框1, UiEvent::ItemSelected);
}

void FakeUi::DropDown() { Raise(Control::组合框1, UiEvent::DropDown); }

void FakeUi::Click(Control button) { Raise(button, UiEvent::Clicked); }

bool FakeUi::Tick(Control timer) {
  if (timers[timer].period <= 0) return false;
  Raise(timer, UiEvent::Tick);
  return true;
}

// This runs after ui, settings and program are built but before any test can connect; later calls
// do nothing.
FakeProgram::FakeProgram() { testsupport::UseTestOdbcConfiguration(); }
