#pragma once

#include <string>

#include "app/program.h"

// Lets the user pick a backup folder with the shell's folder browser, puts the
// path plus one backslash into the box and saves it under the key.
void ChooseBackupFolder(Program& program, Control box, const std::string& key);
