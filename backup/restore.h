// The restore button: replaces the chosen database with a backup file picked
// in the open-file dialog.
#pragma once

#include "connection/sql_connection.h"
#include "ui/ui.h"

// db is 外部数据库1.
void 按钮3_Click(Ui& ui, SqlConnection& db);
