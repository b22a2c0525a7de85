/*
 * Turns each control's event into a handler call through a table scanned top to bottom, and holds
 * the window's own handlers for creation, moving, the tray icon, destruction, the spinner and
 * keys. Table handlers take the whole Program and pass on only the pieces their callee needs;
 * 外部数据库2 is touched only when the window is destroyed.
 */
#include "app/events.h"

#include "backup/backup_chain.h"
#include "backup/restore.h"
#include "config/autostart.h"
#include "config/folder_browse.h"
#include "config/settings_handlers.h"
#include "connection/startup_sequence.h"

namespace {

const char kTrayTipShown[] = "Zelvar广告公司自动备份数据软件";

// The row of an event that every control raising it handles the same way.
constexpr Control kAnyControl = static_cast<Control>(-1);

// run receives the control that raised the event, not the row's control, so the any-control row
// and the shared browse handler can tell which control it was.
struct EventRow {
  Control control;
  UiEvent event;
  void (*run)(Program&, Control);
};

// Which box saves under which key is the settings table's business: every text
// change goes to save-on-change, which ignores a box without a key.
void SaveBox(Program& p, Control c) { SaveOnChange(p.ui, p.settings, c); }
void ListDatabasesOf(Program& p, Control) { ListDatabases(p.ui, p.外部数据库1); }
void ConnectClicked(Program& p, Control) { 按钮1_Click(p.ui, p.settings, p.外部数据库1); }
void RestoreClicked(Program& p, Control) { 按钮3_Click(p.ui, p.外部数据库1); }
void StartNowClicked(Program& p, Control) { 按钮5_Click(p.ui, p.settings, p.外部数据库1); }
void AutostartClicked(Program& p, Control) { RegisterAutostart(p.runDirectory); }
void BrowseClicked(Program& p, Control button) {
  Control box;
  if (FolderBoxOfBrowseButton(button, &box)) ChooseBackupFolder(p.ui, p.settings, box);
}
void BackupTick(Program& p, Control) { 时钟1_Tick(p.ui, p.外部数据库1); }
void ReconnectTick(Program& p, Control) { 时钟2_Tick(p.ui, p.settings, p.外部数据库1); }

// 按钮2 has no handler: it is never shown.
constexpr EventRow kEventTable[] = {
    {kAnyControl, UiEvent::TextChanged, SaveBox},
    {Control::组合框1, UiEvent::ItemSelected, SaveBox},
    {Control::组合框1, UiEvent::DropDown, ListDatabasesOf},
    {Control::按钮1, UiEvent::Clicked, ConnectClicked},
    {Control::按钮3, UiEvent::Clicked, RestoreClicked},
    {Control::按钮5, UiEvent::Clicked, StartNowClicked},
    {Control::按钮6, UiEvent::Clicked, AutostartClicked},
    {Control::按钮4, UiEvent::Clicked, BrowseClicked},
    {Control::按钮7, UiEvent::Clicked, BrowseClicked},
    {Control::按钮8, UiEvent::Clicked, BrowseClicked},
    {Control::时钟1, UiEvent::Tick, BackupTick},
    {Control::时钟2, UiEvent::Tick, ReconnectTick},
};

}  // namespace

// The first row whose event matches and whose control is the sender or kAnyControl wins, so row
// order matters: a text change from any control always ends at SaveBox. An unmatched event returns
// with no effect.
void HandleEvent(Program& program, Control control, UiEvent event) {
  for (const EventRow& row : kEventTable) {
    if (row.event == event && (row.control == control || row.control == kAnyControl)) {
      row.run(program, control);
      return;
    }
  }
}

void OnWindowCreated(Program& program) { RunStartupSequence(program.ui, program.settings, program.外部数据库1); }

void OnPositionChanged(Ui& ui) { ui.SetWindowVisible(ui.GetWindowState() != kStateMinimised); }

// Any code but 1 is ignored; on a left-button release the window is shown, set back to normal
// state and given the tray tip again.
void OnTrayIcon(Ui& ui, int code) {
  if (code != 1) return;
  ui.SetWindowVisible(true);
  ui.SetWindowState(kStateNormal);
  ui.SetTrayIcon(kTrayTipShown);
}

void OnWindowDestroyed(Program& program) {
  program.外部数据库1.CloseDatabase();
  program.外部数据库2.CloseDatabase();
}

// Example: "  +7x" read upward gives "8", and "" reads as 0, so upward gives "1". Digit reading
// stops once n reaches 1000000000, so n stays below 10^10 and the ±1 step cannot overflow.
std::string SpinnerText(const std::string& text, bool up) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long n = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && n < 1000000000) n = n * 10 + (text[i++] - '0');
  if (negative) n = -n;
  long long m = up ? n + 1 : n - 1;
  // Out of range wraps to the far end: "100" up gives 101 and then "0"; "0" down gives -1 and then
  // "100"; "-5" up gives -4 and then "0".
  if (m < 0 || m > 100) m = up ? 0 : 100;
  return std::to_string(m);
}

void OnSpin(Ui& ui, bool up) { ui.SetText(Control::编辑框6, SpinnerText(ui.Text(Control::编辑框6), up)); }

KeyAction ActionOfKey(Key key, bool shiftDown, bool listDropped) {
  switch (key) {
    case Key::Escape:
      return listDropped ? KeyAction::None : KeyAction::Close;
    case Key::Tab:
      return shiftDown ? KeyAction::FocusPrevious : KeyAction::FocusNext;
    case Key::Other:
      return KeyAction::None;
  }
  // Reached only for a Key value outside the three cases.
  return KeyAction::None;
}
