#pragma once

#include <string>

// Task-modal box with the caption "信息：", one OK button and no icon.
void ShowMessage(const std::string& text);
