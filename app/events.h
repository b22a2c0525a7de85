// Which handler each control's event runs, and the window's own handlers: what
// the window does, apart from drawing it and turning its messages into events.
#pragma once

#include <string>

#include "app/program.h"
#include "ui/ui.h"

// Runs the handler the event table names for the control's event; an event
// without one changes nothing.
void HandleEvent(Program& program, Control control, UiEvent event);

// The window has been created (hidden, design texts, timers stopped).
void OnWindowCreated(Program& program);
// The window moved, changed state or was shown: a minimised window hides, any
// other shows.
void OnPositionChanged(Ui& ui);
// The notification-area icon reported a mouse event; code 1 is the left
// button's release.
void OnTrayIcon(Ui& ui, int code);
// The window is about to be destroyed: both connections close.
void OnWindowDestroyed(Program& program);

// The spinner beside 编辑框6 was clicked: the box takes the next whole number
// up or down, wrapping within 0..100. Its text-changed handler runs.
void OnSpin(Ui& ui, bool up);
// The number the spinner writes for the box's text: leading blanks, a sign and
// digits are read, anything else ends the number.
std::string SpinnerText(const std::string& boxText, bool up);

// What a key pressed anywhere in the window does.
enum class KeyAction { None, Close, FocusNext, FocusPrevious };
enum class Key { Escape, Tab, Other };
// Esc closes the window unless 组合框1's list is dropped (the list takes it);
// Tab and Shift+Tab move the focus along the tab order.
KeyAction ActionOfKey(Key key, bool shiftDown, bool listDropped);
