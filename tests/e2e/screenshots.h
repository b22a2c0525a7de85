// Screenshots of the whole screen, for a look at a scenario after the run.
#pragma once

#include <string>

// A whole-screen screenshot as a .bmp under the artifacts folder.
bool SaveScreenshot(const std::string& name);
