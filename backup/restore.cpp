/*
 * Restores the database named in 組合框1 from a file picked in the dialog; cancelling the dialog does
 * nothing.
 */
#include "backup/restore.h"

#include <string>

#include "backup/statements.h"

void 按钮3_Click(Ui& ui, SqlConnection& db) {
  if (!ui.OpenFileDialog(0, "请选择备份文件")) return;

  const std::string database = ui.Text(Control::组合框1);
  const std::string path = ui.DialogFileName();
  const int done = db.ExecuteSql(RestoreStatement(database, path));
  ui.ShowMessage(done == 1 ? "还原成功!" : "还原失败!");
}
