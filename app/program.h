// The program's whole state: the window's controls (behind Ui), the settings
// file and the two connection objects of the window.
#pragma once

#include "app/ui.h"
#include "config/settings.h"
#include "connection/sql_connection.h"

struct Program {
  Program(Ui& u, Settings& s) : ui(u), settings(s) {}
  Ui& ui;
  Settings& settings;
  SqlConnection 外部数据库1;  // carries every statement
  SqlConnection 外部数据库2;  // never opened; closed with the window
};
