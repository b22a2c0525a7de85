// Start-up and connection: restoring the saved settings, connecting
// 外部数据库1, arming the timers, the connect button, the start-now button and
// the database list.
#pragma once

#include "app/program.h"

// Runs from the window's creation handler and on every tick of 时钟2.
void RunStartupSequence(Program& program);

// Connect button: connects with what the boxes show and saves server, login
// and scrambled password once the connection works.
void 按钮1_Click(Program& program);

// Start-now button: creates the folders the boxes show, then runs the sequence.
void 按钮5_Click(Program& program);

// Reconnect timer.
void 时钟2_Tick(Program& program);

// 组合框1's list is about to drop down: refill it with the server's databases.
void ListDatabases(Program& program);

// Opens 外部数据库1 on the server's "master" database with the texts of
// 编辑框1/2/3, blanks removed, without any driver dialog. 1 or 0; a failure
// leaves the previous connection in place.
int ConnectFromBoxes(Program& program);
