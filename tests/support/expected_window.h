// The main window as the design gives it, written out on its own so the
// tests check the window against this table rather than against the table the
// window is built from. Shared by the in-process and the end-to-end tests.
#pragma once

#include "ui/ui.h"

struct ExpectedControl {
  Control name;
  const char* cls;
  Control parent;  // 分组框1/2, or kOnWindow for the window itself
  int left, top, width, height;
  const char* text;  // nullptr: not compared (masked, or changed at start-up)
  bool visible;
};

inline constexpr Control kOnWindow = Control::时钟1;

inline const ExpectedControl kExpectedControls[] = {
    {Control::分组框1, "Button", kOnWindow, 8, 1, 325, 262, "sql服务器连接设置", true},
    {Control::标签1, "Static", Control::分组框1, 8, 25, 48, 16, "服务器名", true},
    {Control::编辑框1, "Edit", Control::分组框1, 59, 20, 251, 24, "127.0.0.1\\SQLEXPRESS", true},
    {Control::标签2, "Static", Control::分组框1, 8, 58, 48, 16, "用 户 名", true},
    {Control::编辑框2, "Edit", Control::分组框1, 59, 54, 251, 24, "sa", true},
    {Control::标签3, "Static", Control::分组框1, 8, 93, 48, 16, "密    码", true},
    {Control::编辑框3, "Edit", Control::分组框1, 59, 88, 251, 24, nullptr, true},  // masked
    {Control::标签11, "Static", kOnWindow, 16, 128, 48, 16, "数据库名", true},
    {Control::组合框1, "ComboBox", Control::分组框1, 61, 127, 128, -1, "ZAVAZ", true},
    {Control::按钮1, "Button", Control::分组框1, 200, 121, 112, 30, "连    接", true},
    {Control::标签9, "Static", Control::分组框1, 88, 151, 160, 24, nullptr, true},
    {Control::编辑框5, "Edit", kOnWindow, 15, 176, 305, 80, "", true},
    {Control::分组框2, "Button", kOnWindow, 336, 0, 320, 263, "备份路径设置", true},
    {Control::标签4, "Static", Control::分组框2, 8, 24, 48, 24, "备份路径 ", true},
    {Control::编辑框4, "Edit", Control::分组框2, 64, 24, 216, 24, "D:\\", true},
    {Control::按钮4, "Button", Control::分组框2, 284, 24, 27, 24, "...", true},
    {Control::标签7, "Static", kOnWindow, 344, 56, 48, 24, "备份路径 ", true},
    {Control::编辑框7, "Edit", kOnWindow, 400, 56, 216, 24, "E:\\", true},
    {Control::按钮7, "Button", kOnWindow, 620, 56, 27, 24, "...", true},
    {Control::标签8, "Static", kOnWindow, 344, 88, 48, 24, "备份路径 ", true},
    {Control::编辑框8, "Edit", kOnWindow, 400, 88, 216, 24, "F:\\", true},
    {Control::按钮8, "Button", kOnWindow, 620, 88, 27, 24, "...", true},
    {Control::标签10, "Static", Control::分组框2, 120, 120, 120, 24, "备份路径请不要留空", true},
    {Control::标签5, "Static", Control::分组框2, 8, 152, 48, 24, "间隔时间", true},
    {Control::编辑框6, "Edit", Control::分组框2, 72, 152, 72, 24, "1", true},
    {Control::标签6, "Static", Control::分组框2, 176, 152, 48, 24, "小时", true},
    {Control::按钮5, "Button", Control::分组框2, 216, 147, 88, 32, "立即开始", true},
    {Control::按钮6, "Button", Control::分组框2, 16, 192, 136, 40, "跟随系统启动", true},
    {Control::按钮2, "Button", Control::分组框2, 40, 192, 88, 32, "手动数据库", false},
    {Control::按钮3, "Button", Control::分组框2, 176, 192, 128, 40, "恢复数据库", true},
};
