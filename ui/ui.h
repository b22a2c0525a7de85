// What the program's handlers see of the main window: its controls by name, the
// message box, the notification-area icon, the file dialog, the folder browser,
// the clock and the folder creation of the machine. No <windows.h> here, so the handlers build and
// run natively against a fake as well as against the real window.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "ui/local_time.h"

// clang-format off
enum class Control {
  分组框1, 标签1, 编辑框1, 标签2, 编辑框2, 标签3, 编辑框3, 标签11, 组合框1, 按钮1, 标签9, 编辑框5,
  分组框2, 标签4, 编辑框4, 按钮4, 标签7, 编辑框7, 按钮7, 标签8, 编辑框8, 按钮8, 标签10, 标签5,
  编辑框6, 标签6, 按钮5, 按钮6, 按钮2, 按钮3,
  时钟1, 时钟2,
};
// clang-format on

// Child-window identifier of a control; the timers have none on screen but
// keep their own number for SetTimer.
constexpr int ControlId(Control c) { return 1000 + static_cast<int>(c); }

// What happens to a control, as the window reports it. TextChanged is an edit
// box's text change and the combo box's edit-text change; ItemSelected comes
// once the combo box's edit field shows the picked item.
enum class UiEvent { TextChanged, ItemSelected, DropDown, Clicked, Tick };

// Window positions as the window stores and reports them.
enum WindowState { kStateNormal = 0, kStateCentred = 1, kStateMinimised = 2, kStateMaximised = 3 };

class Ui {
 public:
  virtual ~Ui() = default;

  // Where the window's events go: the program's event table. Without one,
  // events go nowhere.
  using EventHandler = std::function<void(Control, UiEvent)>;
  void SetEventHandler(EventHandler handler) { handler_ = std::move(handler); }
  // Runs the handler of the control's event before returning.
  void Raise(Control c, UiEvent event) {
    if (handler_) handler_(c, event);
  }

  // Edit box or combo box text.
  virtual std::string Text(Control c) = 0;
  // Edit box: replaces the text, then runs the box's text-changed handler once,
  // before returning, equal text or not. Combo box: replaces the edit field's
  // text, no event.
  void SetText(Control c, const std::string& text) {
    WriteText(c, text);
    if (c != Control::组合框1) Raise(c, UiEvent::TextChanged);
  }
  // -1 puts the caret after the last character and scrolls it into view.
  virtual void SetSelStart(Control c, int position) = 0;
  virtual void SetCaption(Control c, const std::string& caption) = 0;

  // Combo box list.
  virtual void ClearList(Control c) = 0;
  virtual int AddItem(Control c, const std::string& item) = 0;

  // Timers: whole milliseconds, 0 = stopped; writing the current period changes nothing.
  virtual int Period(Control timer) = 0;
  virtual void SetPeriod(Control timer, int milliseconds) = 0;

  virtual void SetWindowVisible(bool visible) = 0;
  virtual int GetWindowState() = 0;
  virtual void SetWindowState(int state) = 0;
  virtual void SetTrayIcon(const std::string& tip) = 0;

  // Task-modal box with the caption "信息：" and an OK button.
  virtual void ShowMessage(const std::string& text) = 0;

  // 通用对话框1: kind 0 opens a file, 1 saves one. True when the user confirmed
  // a file, whose full path DialogFileName then gives.
  virtual bool OpenFileDialog(int kind, const std::string& title) = 0;
  virtual std::string DialogFileName() = 0;

  // The shell's folder browser titled "保存路径选择", with an edit box. The
  // picked folder's path, or empty text when the user cancelled.
  virtual std::string BrowseForFolder() = 0;

  virtual LocalTime Now() = 0;
  // CreateDirectoryA with no security attributes; the result is of no interest.
  virtual void CreateFolder(const std::string& path) = 0;

 protected:
  // Replaces the text without raising any event of the control.
  virtual void WriteText(Control c, const std::string& text) = 0;

 private:
  EventHandler handler_;
};
