// The program's only window: its controls, their events, and the operations the
// handlers use on them.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "app/program.h"
#include "ui/ui.h"
#include "win32/file_dialog.h"
#include "win32/handles.h"
#include "win32/tray_icon.h"
#include "win32/window_messages.h"

class MainWindow : public Ui {
 public:
  MainWindow(HINSTANCE instance, Settings& settings, std::string runDirectory);
  ~MainWindow() override;

  // Creates the window and its controls, runs the creation handler and shows the
  // window. False when the window could not be created. What the window does
  // is the program's (app/events.h); this turns messages into its events.
  bool Load();
  HWND Handle() const { return hwnd_; }
  bool Exists() const { return hwnd_ != nullptr; }
  HWND ControlHandle(Control c) const;
  Program& program() { return program_; }
  TrayIcon& tray() { return *tray_; }

  // Esc and the Tab cycle, for every key aimed at the window or a control.
  bool PreTranslateMessage(const MSG& msg);

  // Ui
  std::string Text(Control c) override;
  void SetSelStart(Control c, int position) override;
  void SetCaption(Control c, const std::string& caption) override;
  void ClearList(Control c) override;
  int AddItem(Control c, const std::string& item) override;
  int Period(Control timer) override;
  void SetPeriod(Control timer, int milliseconds) override;
  void SetWindowVisible(bool visible) override;
  int GetWindowState() override;
  void SetWindowState(int state) override;
  void SetTrayIcon(const std::string& tip) override;
  void ShowMessage(const std::string& text) override;
  bool OpenFileDialog(int kind, const std::string& title) override;
  std::string DialogFileName() override;
  std::string BrowseForFolder() override;
  LocalTime Now() override;
  void CreateFolder(const std::string& path) override;

  // A click on the spinner: the box takes the next number, selected, with the focus.
  void OnSpin(bool up);

 protected:
  void WriteText(Control c, const std::string& text) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK GroupProc(HWND, UINT, WPARAM, LPARAM);
  LRESULT Dispatch(UINT msg, WPARAM wp, LPARAM lp);
  void OnCommand(int id, int code);
  LRESULT OnControlColour(UINT msg, HDC dc, HWND child);
  void CreateControls();
  void ShowByStoredPosition();
  bool ControlFromHandle(HWND h, Control* c) const;
  void MoveFocus(bool backwards);

  HINSTANCE instance_;
  HWND hwnd_ = nullptr;
  HWND spinner_ = nullptr;
  std::map<Control, HWND> controls_;
  std::map<Control, int> periods_;
  Program program_;
  std::unique_ptr<TrayIcon> tray_;
  FileDialog dialog_;
  int storedPosition_ = kStateCentred;
  bool loadingCompleted_ = false;
  bool positionEvents_ = false;  // off until the creation handler has run
  HWND silenced_ = nullptr;      // a box whose own change notice a write swallows
  OwnedFont faceFont_, comboFont_;
  OwnedBrush logBrush_, comboBrush_;
  OwnedIcon bigIcon_, smallIcon_;  // the class's icons, released once the class is gone
};
