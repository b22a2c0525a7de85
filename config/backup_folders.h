// The three backup folders, created on this machine before backups are armed.
#pragma once

#include "ui/ui.h"

// Creates the folders named in 编辑框4, 编辑框7 and 编辑框8, in that order;
// every result is ignored (existing folders, drive roots and empty texts
// simply change nothing).
void CreateBackupFolders(Ui& ui);
