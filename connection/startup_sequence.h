// Start-up and connection: restoring the saved settings, connecting
// 外部数据库1 (the connection handed in as db), arming the timers, the connect
// button, the start-now button and the database list.
#pragma once

#include "config/settings.h"
#include "connection/sql_connection.h"
#include "ui/ui.h"

// Runs from the window's creation handler and on every tick of 时钟2.
void RunStartupSequence(Ui& ui, Settings& settings, SqlConnection& db);

// Connect button: connects with what the boxes show and saves server, login
// and scrambled password once the connection works.
void 按钮1_Click(Ui& ui, Settings& settings, SqlConnection& db);

// Start-now button: creates the folders the boxes show, then runs the sequence.
void 按钮5_Click(Ui& ui, Settings& settings, SqlConnection& db);

// Reconnect timer.
void 时钟2_Tick(Ui& ui, Settings& settings, SqlConnection& db);

// 组合框1's list is about to drop down: refill it with the server's databases.
void ListDatabases(Ui& ui, SqlConnection& db);

// Opens 外部数据库1 on the server's "master" database with the texts of
// 编辑框1/2/3, blanks removed, without any driver dialog. 1 or 0; a failure
// leaves the previous connection in place.
int ConnectFromBoxes(Ui& ui, SqlConnection& db);
