// The program's whole state: the window's controls (behind Ui), the settings
// file and the two connection objects of the window. Built around a window,
// it takes the window's events into its event table for as long as it lives.
#pragma once

#include <string>

#include "config/settings.h"
#include "connection/sql_connection.h"
#include "ui/ui.h"

struct Program {
  // runDirectory: the folder the program runs from, for the autostart value.
  Program(Ui& u, Settings& s, std::string runDirectory = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  Ui& ui;
  Settings& settings;
  const std::string runDirectory;
  SqlConnection 外部数据库1;  // carries every statement
  SqlConnection 外部数据库2;  // never opened; closed with the window
};
