/*
 * Shows the shell folder browser with this thread's top-level windows disabled, then hands
 * foreground and activation back to the windows that held them. The result is the picked folder's
 * file-system path, or empty text on cancel or when the pick has no such path.
 */
#include "win32/folder_browser.h"

#include <windows.h>
#include <shlobj.h>

#include <vector>

namespace {

// The program's top-level windows are disabled while a modal browser is open
// and get their own enabled state back afterwards.
class DisabledThreadWindows {
 public:
  // Every top-level window of the thread is collected with its enabled state before any is
  // disabled, so each can be restored as it was.
  DisabledThreadWindows() {
    EnumThreadWindows(GetCurrentThreadId(), &DisabledThreadWindows::Collect, reinterpret_cast<LPARAM>(this));
    for (auto& w : windows_) EnableWindow(w.handle, FALSE);
  }
  ~DisabledThreadWindows() {
    // Windows destroyed while the browser was open are skipped.
    for (auto& w : windows_)
      if (IsWindow(w.handle)) EnableWindow(w.handle, w.wasEnabled);
  }
  DisabledThreadWindows(const DisabledThreadWindows&) = delete;
  DisabledThreadWindows& operator=(const DisabledThreadWindows&) = delete;

 private:
  struct Saved {
    HWND handle;
    BOOL wasEnabled;
  };
  static BOOL CALLBACK Collect(HWND h, LPARAM self) {
    reinterpret_cast<DisabledThreadWindows*>(self)->windows_.push_back({h, IsWindowEnabled(h)});
    return TRUE;
  }
  std::vector<Saved> windows_;
};

}  // namespace

std::string BrowseForFolderPath() {
  HWND active = GetActiveWindow();
  HWND foreground = GetForegroundWindow();
  char displayName[MAX_PATH] = {};
  BROWSEINFOA bi = {};
  bi.hwndOwner = IsWindow(active) ? active : nullptr;
  bi.pszDisplayName = displayName;
  bi.lpszTitle = "保存路径选择";
  bi.ulFlags = BIF_EDITBOX;
  LPITEMIDLIST item;
  {
    // This scope ends before focus is restored, so the windows are enabled again by the time
    // foreground and activation are handed back.
    DisabledThreadWindows disabled;
    item = SHBrowseForFolderA(&bi);
  }
  if (foreground && IsWindow(foreground)) SetForegroundWindow(foreground);
  if (active && IsWindow(active)) SetActiveWindow(active);

  char path[MAX_PATH] = {};
  if (item) {
    if (!SHGetPathFromIDListA(item, path)) path[0] = '\0';
    IMalloc* malloc = nullptr;
    if (SUCCEEDED(SHGetMalloc(&malloc))) {
      malloc->Free(item);
      malloc->Release();
    }
  }
  return path;
}
