// The timed backup: one full backup of the chosen database into each of the
// three folders in turn, and one piece of text in the activity log per tick.
#pragma once

#include "connection/sql_connection.h"
#include "ui/ui.h"

// db is 外部数据库1.
void 时钟1_Tick(Ui& ui, SqlConnection& db);
