// The activity log: the whole text of the multi-line box 编辑框5. Pieces are
// appended by reading the text, joining the piece and writing it all back; it
// is never trimmed and never saved.
#pragma once

#include <string>

#include "ui/ui.h"

inline constexpr char kFolderNotice[] = "\r\n路径或时间设置不能为空，为空时不能自动备份";

inline void AppendToActivityLog(Ui& ui, const std::string& piece) {
  ui.SetText(Control::编辑框5, ui.Text(Control::编辑框5) + piece);
}
