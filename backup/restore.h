// The restore button: replaces the chosen database with a backup file picked
// in the open-file dialog.
#pragma once

#include "app/program.h"

void 按钮3_Click(Program& program);
