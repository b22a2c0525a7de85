/*
 * Joins the run directory, a backslash and the program's fixed file name.
 */
#include "config/autostart.h"

std::string AutostartCommand(const std::string& runDirectory) { return runDirectory + "\\Zelvar数据库备份.exe"; }
