#include "connection/startup_sequence.h"

#include <string>

#include "ui/activity_log.h"
#include "config/backup_folders.h"
#include "config/settings_keys.h"
#include "config/scrambler.h"
#include "connection/text_rules.h"

namespace {

const char kLogConnected[] = "连接数据库成功";
const char kLogConnectFailed[] = "连接数据库失败,30秒钟后自动重新连接！\r\n";
const char kTrayTip[] = "Zelvar管理软件自动备份数据";
const char kDatabaseQuery[] = "select name,dbid from sysdatabases";
const int kReconnectMs = 30000;

}  // namespace

int ConnectFromBoxes(Ui& ui, SqlConnection& db) {
  const std::string server = StripAllSpaces(ui.Text(Control::编辑框1));
  const std::string login = StripAllSpaces(ui.Text(Control::编辑框2));
  const std::string password = StripAllSpaces(ui.Text(Control::编辑框3));
  return db.OpenSqlServerDatabase(server, login, password, "master", /*readOnly=*/false, /*noDialog=*/true);
}

void RunStartupSequence(Ui& ui, Settings& settings, SqlConnection& db) {
  const std::string server = settings.ReadSetting(settings_key::kServer);
  // Blanks count as a saved server: only an empty value means "no settings".
  if (!server.empty()) {
    ui.SetText(Control::编辑框1, server);
    ui.SetText(Control::编辑框2, settings.ReadSetting(settings_key::kLogin));
    ui.SetText(Control::编辑框3, Unscramble(settings.ReadSetting(settings_key::kPassword), ScramblerKey));
    // Each of these writes runs the box's save-on-change handler, which stores
    // the same value back.
    ui.SetText(Control::编辑框4, settings.ReadSetting(settings_key::kFolder1));
    ui.SetText(Control::编辑框6, settings.ReadSetting(settings_key::kInterval));
    ui.SetText(Control::编辑框7, settings.ReadSetting(settings_key::kFolder2));
    ui.SetText(Control::编辑框8, settings.ReadSetting(settings_key::kFolder3));
    ui.SetText(Control::组合框1, settings.ReadSetting(settings_key::kDatabase));

    if (ConnectFromBoxes(ui, db) == 1) {
      CreateBackupFolders(ui);
      ui.SetText(Control::编辑框5, kLogConnected);
      ui.SetPeriod(Control::时钟1, BackupPeriodMs(ui.Text(Control::编辑框6)));
      ui.SetPeriod(Control::时钟2, 0);
      ui.SetWindowState(kStateMinimised);
    } else {
      ui.SetText(Control::编辑框5, kLogConnectFailed);
      // A retry timer already running keeps its countdown.
      if (ui.Period(Control::时钟2) == 0) ui.SetPeriod(Control::时钟2, kReconnectMs);
    }
    ui.SetTrayIcon(kTrayTip);
  }

  if (ui.Text(Control::编辑框4).empty()) AppendToActivityLog(ui, kFolderNotice);
}

void 按钮1_Click(Ui& ui, Settings& settings, SqlConnection& db) {
  if (ui.Text(Control::编辑框1).empty()) return;

  if (ConnectFromBoxes(ui, db) != 1) {
    ui.ShowMessage("连接失败");
    return;
  }
  ListDatabases(ui, db);
  ui.SetCaption(Control::按钮2, "备份(ZAVAZ)");
  ui.SetCaption(Control::按钮3, "还原(ZAVAZ )");
  ui.ShowMessage("连接成功");

  // Saved as the boxes show them, blanks included.
  settings.WriteSetting(settings_key::kServer, ui.Text(Control::编辑框1));
  settings.WriteSetting(settings_key::kLogin, ui.Text(Control::编辑框2));
  settings.WriteSetting(settings_key::kPassword, Scramble(ui.Text(Control::编辑框3), ScramblerKey));
}

void 按钮5_Click(Ui& ui, Settings& settings, SqlConnection& db) {
  CreateBackupFolders(ui);
  RunStartupSequence(ui, settings, db);
}

void 时钟2_Tick(Ui& ui, Settings& settings, SqlConnection& db) { RunStartupSequence(ui, settings, db); }

void ListDatabases(Ui& ui, SqlConnection& db) {
  const int recordset = db.OpenTable(kDatabaseQuery);
  // Also empties the box's edit text; it is not set again.
  ui.ClearList(Control::组合框1);
  db.MoveFirst(recordset);
  while (!db.IsEOF(recordset)) {
    const ColumnValue name = db.ReadColByIndex(recordset, 1);
    if (name.kind == ValueKind::Text) ui.AddItem(Control::组合框1, name.text);
    db.MoveNext(recordset);
  }
  // A failed query gives handle 0, which closes every recordset of the connection.
  db.CloseTable(recordset);
}
