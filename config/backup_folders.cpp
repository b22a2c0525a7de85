/*
 * Asks the UI to create each folder named in the three folder boxes.
 */
#include "config/backup_folders.h"

void CreateBackupFolders(Ui& ui) {
  for (Control box : {Control::编辑框4, Control::编辑框7, Control::编辑框8}) {
    ui.CreateFolder(ui.Text(box));
  }
}
