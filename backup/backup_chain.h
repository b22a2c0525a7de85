// The timed backup: one full backup of the chosen database into each of the
// three folders in turn, and one piece of text in the activity log per tick.
#pragma once

#include "app/program.h"

void 时钟1_Tick(Program& program);
