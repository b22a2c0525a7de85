/*
 * Builds the main window's design as static tables on first call: one row per control with its
 * kind, whether its parent is a group box, the group it belongs to, its rectangle and its starting
 * text, plus the Tab focus cycle. CreateControls walks the rows in order and looks up each row's
 * parent through its group, so every group box row must come before the rows placed inside it.
 * FindDesign scans the table and returns null for a control with no row.
 */
#include "win32/layout.h"

namespace {
using C = Control;
using K = ControlKind;
// A row marked G is placed in its group box's client coordinates; a row marked W is placed in the
// window's, so both frames' rows can share the same numbers.
constexpr bool G = true;   // child of a group box
constexpr bool W = false;  // child of the window
}  // namespace

// Function-local static, built once on the first call; the returned reference stays valid for the
// rest of the program.
const std::vector<ControlDesign>& MainWindowDesign() {
  static const std::vector<ControlDesign> design = {
      {C::分组框1, K::GroupBox, W, C::分组框1, 8, 1, 325, 262, "sql服务器连接设置"},
      {C::标签1, K::Label, G, C::分组框1, 8, 25, 48, 16, "服务器名"},
      {C::编辑框1, K::Edit, G, C::分组框1, 59, 20, 251, 24, "127.0.0.1\\SQLEXPRESS"},
      {C::标签2, K::Label, G, C::分组框1, 8, 58, 48, 16, "用 户 名"},
      {C::编辑框2, K::Edit, G, C::分组框1, 59, 54, 251, 24, "sa"},
      {C::标签3, K::Label, G, C::分组框1, 8, 93, 48, 16, "密    码"},
      {C::编辑框3, K::Password, G, C::分组框1, 59, 88, 251, 24, "plumcart48203957"},
      {C::标签11, K::Label, W, C::分组框1, 16, 128, 48, 16, "数据库名"},
      {C::组合框1, K::Combo, G, C::分组框1, 61, 127, 128, 23, "ZAVAZ"},
      {C::按钮1, K::Button, G, C::分组框1, 200, 121, 112, 30, "连    接"},
      {C::标签9, K::Label, G, C::分组框1, 88, 151, 160, 24, "Zelvar 数据自动备份 v1.0"},
      {C::编辑框5, K::LogEdit, W, C::分组框1, 15, 176, 305, 80, ""},
      {C::分组框2, K::GroupBox, W, C::分组框2, 336, 0, 320, 263, "备份路径设置"},
      {C::标签4, K::Label, G, C::分组框2, 8, 24, 48, 24, "备份路径 "},
      {C::编辑框4, K::Edit, G, C::分组框2, 64, 24, 216, 24, "D:\\"},
      {C::按钮4, K::BrowseButton, G, C::分组框2, 284, 24, 27, 24, "..."},
      {C::标签7, K::Label, W, C::分组框2, 344, 56, 48, 24, "备份路径 "},
      {C::编辑框7, K::Edit, W, C::分组框2, 400, 56, 216, 24, "E:\\"},
      {C::按钮7, K::BrowseButton, W, C::分组框2, 620, 56, 27, 24, "..."},
      {C::标签8, K::Label, W, C::分组框2, 344, 88, 48, 24, "备份路径 "},
      {C::编辑框8, K::Edit, W, C::分组框2, 400, 88, 216, 24, "F:\\"},
      {C::按钮8, K::BrowseButton, W, C::分组框2, 620, 88, 27, 24, "..."},
      {C::标签10, K::Label, G, C::分组框2, 120, 120, 120, 24, "备份路径请不要留空"},
      {C::标签5, K::Label, G, C::分组框2, 8, 152, 48, 24, "间隔时间"},
      {C::编辑框6, K::SpinEdit, G, C::分组框2, 72, 152, 72, 24, "1"},
      {C::标签6, K::Label, G, C::分组框2, 176, 152, 48, 24, "小时"},
      {C::按钮5, K::Button, G, C::分组框2, 216, 147, 88, 32, "立即开始"},
      {C::按钮6, K::Button, G, C::分组框2, 16, 192, 136, 40, "跟随系统启动"},
      {C::按钮2, K::HiddenButton, G, C::分组框2, 40, 192, 88, 32, "手动数据库"},
      {C::按钮3, K::Button, G, C::分组框2, 176, 192, 128, 40, "恢复数据库"},
  };
  return design;
}

// Linear scan over the rows; the pointer points into the static table, so it never dangles, and it
// is null when c has no row.
const ControlDesign* FindDesign(Control c) {
  for (const auto& d : MainWindowDesign())
    if (d.name == c) return &d;
  return nullptr;
}

// MoveFocus steps through this list circularly; controls left out of it, such as the labels, the
// group boxes and 按钮2, are never reached by Tab.
const std::vector<Control>& TabOrder() {
  static const std::vector<Control> order = {
      C::编辑框5, C::按钮4, C::编辑框4, C::按钮5,   C::编辑框6, C::按钮3,   C::按钮6,   C::按钮7,
      C::编辑框7, C::按钮8, C::编辑框8, C::组合框1, C::编辑框1, C::编辑框2, C::编辑框3, C::按钮1,
  };
  return order;
}
