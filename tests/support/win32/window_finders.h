// Finding another process's windows from outside, as the end-to-end tests
// and the benchmark probes do. Titles and classes are compared in the ANSI
// code page.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// The top-level window with this title; pid 0 matches any process.
HWND FindTopLevelWindow(const char* title, DWORD pid = 0);
// The id of a process, not in `known`, that has a top-level window with this
// title; 0 when there is none.
DWORD FindNewProcessWithWindow(const char* title, const std::vector<DWORD>& known);
// The child window (at any depth) with this control id.
HWND FindChildById(HWND parent, int id);
// A visible dialog (class #32770) of the thread with this caption (any
// caption when nullptr).
HWND FindThreadDialog(DWORD thread, const char* caption);
// The file-name field of a common file dialog: the edit box inside the combo
// box cmb13 (at any depth), or the edit box edt1; null when there is none.
HWND FindFileNameField(HWND dialog);
// The text of the last non-empty static control in a dialog: a message box's
// message.
std::string StaticTextOf(HWND dialog);
