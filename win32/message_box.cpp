/*
 * The box is owned by no window; being task-modal, it disables the thread's windows while it is
 * open.
 */
#include "win32/message_box.h"

#include <windows.h>

void ShowMessage(const std::string& text) { MessageBoxA(nullptr, text.c_str(), "信息：", MB_OK | MB_TASKMODAL); }
