// Save-on-change: the folder, interval and database boxes store their text
// under their settings key the moment it changes.
#pragma once

#include "config/settings.h"
#include "ui/ui.h"

// Text-changed of 编辑框4/7/8/6, list-item-selected and edit-text-changed of
// 组合框1. Any other control has no key and nothing happens.
void SaveOnChange(Ui& ui, Settings& settings, Control control);
