// Messages and texts the window shares with whoever drives it from outside.
#pragma once

#include <windows.h>

constexpr char kWindowTitle[] = "Zelvar管理系统数据自动备份工具";

// The queued list-item-selected event of 组合框1.
constexpr UINT kComboSelectedMessage = WM_APP + 1;
// Callback of the notification-area icon.
constexpr UINT kTrayCallbackMessage = WM_APP + 100;
// What the screen does not show, for the test driver: wParam picks the answer.
constexpr UINT kQueryStateMessage = WM_APP + 201;
enum QueryState {
  kQueryPeriod1 = 1,    // period of 时钟1 in ms
  kQueryPeriod2,        // period of 时钟2 in ms
  kQueryTrayShown,      // 1 when the notification-area icon is shown
  kQueryTrayTipAtom,    // a global atom holding the tip; the caller deletes it
  kQueryStoredPosition  // the window's stored position
};
