#pragma once

#include <string>

// Registers the program (the Win32 half writes the registry) to start at logon for every user of the machine:
// value DAVO under HKLM\software\microsoft\windows\CurrentVersion\Run.
void RegisterAutostart(const std::string& runDirectory);

// The data written: the run directory and the program's fixed file name.
std::string AutostartCommand(const std::string& runDirectory);
