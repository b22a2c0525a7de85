#include "backup/backup_chain.h"

#include <string>

#include "ui/activity_log.h"
#include "backup/statements.h"
#include "backup/timestamp.h"
#include "connection/startup_sequence.h"

namespace {

const char kBackupFailed[] = "\r\n备份失败\r\n";
const char kBackupDone[] = "备份成功";

// The clock, the database name and the folder are read at the moment the
// statement is built, so each file is named after its own start.
bool BackUpInto(Ui& ui, SqlConnection& db, Control folderBox) {
  const LocalTime now = ui.Now();
  const std::string database = ui.Text(Control::组合框1);
  const std::string folder = ui.Text(folderBox);
  const std::string statement = BackupStatement(database, folder, TimestampText(now));
  return db.ExecuteSql(statement) == 1;
}

}  // namespace

void 时钟1_Tick(Ui& ui, SqlConnection& db) {
  if (ui.Text(Control::编辑框4).empty()) {
    AppendToActivityLog(ui, kFolderNotice);
    return;
  }

  bool allDone = true;
  bool reconnected = false;
  for (Control folderBox : {Control::编辑框4, Control::编辑框7, Control::编辑框8}) {
    if (BackUpInto(ui, db, folderBox)) continue;
    // A server restarted since the last tick leaves a dead link behind: open a
    // new one once per tick and give the same folder one more try.
    if (!reconnected && db.LinkLost()) {
      reconnected = true;
      if (ConnectFromBoxes(ui, db) == 1 && BackUpInto(ui, db, folderBox)) continue;
    }
    allDone = false;
    break;
  }

  if (allDone) {
    AppendToActivityLog(ui, "\r\n" + TimestampText(ui.Now()) + kBackupDone);
  } else {
    AppendToActivityLog(ui, kBackupFailed);
  }
  ui.SetSelStart(Control::编辑框5, -1);
}
