// The browse buttons next to the three backup folder boxes.
#pragma once

#include "config/settings.h"
#include "ui/ui.h"

// Lets the user pick a backup folder with the folder browser, puts the path
// plus one backslash into the box and saves it under the box's settings key.
void ChooseBackupFolder(Ui& ui, Settings& settings, Control box);

// The box a browse button fills: 按钮4 → 编辑框4, 按钮7 → 编辑框7,
// 按钮8 → 编辑框8; false for any other control.
bool FolderBoxOfBrowseButton(Control button, Control* box);
