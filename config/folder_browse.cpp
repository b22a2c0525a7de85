#include "config/folder_browse.h"

#include "config/settings_keys.h"

void ChooseBackupFolder(Ui& ui, Settings& settings, Control box) {
  // The backslash goes on in every case: a drive root gets a second one, a
  // cancelled browser leaves a lone backslash.
  ui.SetText(box, ui.BrowseForFolder() + "\\");
  if (const char* key = SettingsKeyOf(box)) settings.WriteSetting(key, ui.Text(box));
}

bool FolderBoxOfBrowseButton(Control button, Control* box) {
  switch (button) {
    case Control::按钮4:
      *box = Control::编辑框4;
      return true;
    case Control::按钮7:
      *box = Control::编辑框7;
      return true;
    case Control::按钮8:
      *box = Control::编辑框8;
      return true;
    default:
      return false;
  }
}
