// 通用对话框1: the platform's open/save file dialog with the properties the
// program sets (kind, title) and the file name it keeps between openings.
#pragma once

#include <windows.h>

#include <string>

class FileDialog {
 public:
  void SetKind(int kind) { kind_ = kind; }
  void SetTitle(const std::string& title) { title_ = title; }
  const std::string& FileName() const { return fileName_; }
  // True when the user confirmed a file; its full path becomes the file name.
  bool Open(HWND owner);

 private:
  int kind_ = 0;
  std::string title_;
  std::string fileName_;
};
