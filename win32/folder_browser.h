// The shell's folder browser behind Ui::BrowseForFolder.
#pragma once

#include <string>

// Runs SHBrowseForFolderA modally over the program's windows; the chosen
// folder's path, or empty text when the user cancelled.
std::string BrowseForFolderPath();
