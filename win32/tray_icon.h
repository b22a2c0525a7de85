// The program's icon in the notification area.
#pragma once

#include <windows.h>

#include <string>

#include "win32/handles.h"
#include "win32/window_messages.h"

constexpr UINT kTrayIconId = 100;

// Code of a tray event from the mouse message the shell passes: 1 left button
// released, 2 left double click, 3 right button released or context menu key,
// 0 for anything else.
int TrayEventCode(LPARAM mouseMessage);

class TrayIcon {
 public:
  explicit TrayIcon(HWND owner) : owner_(owner) {}
  ~TrayIcon() { Remove(); }
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Adds the icon, or updates a shown one, with a fresh icon handle and the tip.
  void Set(const std::string& tip);
  void Remove();

  bool Shown() const { return static_cast<bool>(shown_); }
  HICON Handle() const { return shown_.get(); }
  const std::string& Tip() const { return tip_; }

 private:
  HWND owner_;
  OwnedIcon shown_;
  std::string tip_;
};

extern const char kIconResource[];  // "DEFAULT_ICON"

// The record the shell is given: version-1 size, id 100, message, icon and tip,
// the tip cut after its 62nd byte.
NOTIFYICONDATAA TrayRecord(HWND owner, HICON icon, const std::string& tip);

// A new handle made from the size x size image of the program's icon resource.
HICON CreateProgramIcon(int size);
