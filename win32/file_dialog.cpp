/*
 * Shows the save dialog for kind 1 and the open dialog for any other kind, seeded with the kept
 * file name cut to MAX_PATH - 1 characters. Only a confirmed choice replaces that name.
 */
#include "win32/file_dialog.h"

#include <commdlg.h>

#include <cstring>

bool FileDialog::Open(HWND owner) {
  char path[MAX_PATH] = {};
  std::strncpy(path, fileName_.c_str(), MAX_PATH - 1);
  OPENFILENAMEA ofn;
  std::memset(&ofn, 0, sizeof ofn);
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFile = path;
  ofn.nMaxFile = MAX_PATH;
  ofn.lpstrTitle = title_.empty() ? nullptr : title_.c_str();
  ofn.Flags =
      OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_EXPLORER | OFN_ENABLESIZING;
  BOOL ok = kind_ == 1 ? GetSaveFileNameA(&ofn) : GetOpenFileNameA(&ofn);
  if (!ok) return false;
  fileName_ = path;
  return true;
}
