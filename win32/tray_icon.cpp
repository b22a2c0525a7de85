/*
 * Puts the program's icon in the notification area and translates its mouse messages into codes:
 * 1, 2, 3, or 0 for ignored ones. Set builds a fresh icon from the executable's icon resource on
 * every call, then adds, modifies or deletes the shell's entry depending on whether one is shown
 * and whether the icon loaded. shown_ both owns the current icon and marks whether an entry
 * exists; Remove deletes that entry using the same owner and id.
 */
#include "win32/tray_icon.h"

#include <cstring>
#include <utility>

const char kIconResource[] = "DEFAULT_ICON";

int TrayEventCode(LPARAM mouseMessage) {
  switch (static_cast<UINT>(mouseMessage)) {
    case WM_LBUTTONUP:
      return 1;
    case WM_LBUTTONDBLCLK:
      return 2;
    case WM_RBUTTONUP:
    case WM_CONTEXTMENU:
      return 3;
    default:
      return 0;
  }
}

HICON CreateProgramIcon(int size) {
  HMODULE module = GetModuleHandleA(nullptr);
  HRSRC group = FindResourceA(module, kIconResource, RT_GROUP_ICON);
  if (!group) return nullptr;
  HGLOBAL groupData = LoadResource(module, group);
  if (!groupData) return nullptr;
  auto* dir = static_cast<PBYTE>(LockResource(groupData));
  // Picks from the group directory the image id closest to size by size pixels, then builds the
  // icon from that image's bytes.
  int id = LookupIconIdFromDirectoryEx(dir, TRUE, size, size, LR_DEFAULTCOLOR);
  HRSRC image = FindResourceA(module, MAKEINTRESOURCEA(id), RT_ICON);
  if (!image) return nullptr;
  HGLOBAL imageData = LoadResource(module, image);
  if (!imageData) return nullptr;
  return CreateIconFromResourceEx(static_cast<PBYTE>(LockResource(imageData)), SizeofResource(module, image), TRUE,
                                  0x30000, size, size, LR_DEFAULTCOLOR);
}

NOTIFYICONDATAA TrayRecord(HWND owner, HICON icon, const std::string& tip) {
  NOTIFYICONDATAA nid;
  std::memset(&nid, 0, sizeof nid);
  nid.cbSize = NOTIFYICONDATAA_V1_SIZE;
  nid.hWnd = owner;
  nid.uID = kTrayIconId;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = kTrayCallbackMessage;
  nid.hIcon = icon;
  // At most 62 bytes of the tip; the rest of the 64-byte field stays zero.
  std::memcpy(nid.szTip, tip.data(), tip.size() < 62 ? tip.size() : 62);
  return nid;
}

void TrayIcon::Set(const std::string& tip) {
  OwnedIcon fresh(CreateProgramIcon(32));
  NOTIFYICONDATAA nid = TrayRecord(owner_, fresh.get(), tip);
  // If the fresh icon failed to load, nothing is added when no entry is shown, and an existing
  // entry is deleted; either way the tip is cleared.
  if (!shown_) {
    if (fresh) Shell_NotifyIconA(NIM_ADD, &nid);
  } else {
    Shell_NotifyIconA(fresh ? NIM_MODIFY : NIM_DELETE, &nid);
  }
  tip_ = fresh ? tip : std::string();
  shown_ = std::move(fresh);  // the shell has let go of the old icon
}

void TrayIcon::Remove() {
  if (!shown_) return;
  NOTIFYICONDATAA nid = TrayRecord(owner_, shown_.get(), tip_);
  Shell_NotifyIconA(NIM_DELETE, &nid);
  shown_.reset();
  tip_.clear();
}
