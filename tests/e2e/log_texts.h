// The program's own texts the tests look for (GBK, as the program writes
// them), and counting them in its activity log or in the server's log.
#pragma once

#include <string>

#include "tests/e2e/standin_control.h"

inline constexpr char kLogConnected[] = "连接数据库成功";
inline constexpr char kLogConnectFailed[] = "连接数据库失败,30秒钟后自动重新连接！\r\n";
inline constexpr char kLogBackupDone[] = "备份成功";
inline constexpr char kLogBackupFailed[] = "\r\n备份失败\r\n";
inline constexpr char kLogFolderMissing[] = "\r\n路径或时间设置不能为空，为空时不能自动备份";
inline constexpr char kTrayTip[] = "Zelvar管理软件自动备份数据";
inline constexpr char kRestoreDialogTitle[] = "请选择备份文件";
inline constexpr char kRestored[] = "还原成功!";
inline constexpr char kRestoreFailed[] = "还原失败!";
inline constexpr char kBackupSuffix[] = "Zelvar备份";

// Occurrences of piece in text, not overlapping.
inline int CountOf(const std::string& text, const std::string& piece) {
  int n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
  return n;
}

// Ticks that have reported, a success or a failure.
inline int Outcomes(const std::string& log) { return CountOf(log, kLogBackupDone) + CountOf(log, kLogBackupFailed); }

// Logins the server logged with this outcome ("ok", "error 18456").
inline int CountLogins(const StandIn& server, const std::string& outcome) {
  int n = 0;
  for (const LogEntry& e : server.Log()) n += e.kind == "login" && e.outcome == outcome;
  return n;
}
