// A real MainWindow in this process, over a private settings file that records
// every write.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "win32/main_window.h"
#include "win32/ini_settings.h"

std::string TempFolder();
std::string NewTempFile(const std::string& stem);
void Pump(int milliseconds = 0);
std::string FileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Passes reads and writes through to an IniSettings on the given file, and appends each write, in
// order, to writes so tests can count and inspect what the window saved.
class RecordingSettings : public Settings {
 public:
  explicit RecordingSettings(std::string file) : ini(std::move(file)) {}
  std::string ReadSetting(const std::string& key) override { return ini.ReadSetting(key); }
  int WriteSetting(const std::string& key, const std::string& value) override {
    writes.emplace_back(key, value);
    return ini.WriteSetting(key, value);
  }
  IniSettings ini;
  std::vector<std::pair<std::string, std::string>> writes;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(); }
  void TearDown() override { Close(); }
  void Open() {
    // Each test gets a fresh temporary settings file; Load must succeed, and the pump lets
    // messages queued during creation run before the test body.
    ini_ = NewTempFile("zvsql");
    settings_ = std::make_unique<RecordingSettings>(ini_);
    window_ = std::make_unique<MainWindow>(GetModuleHandleA(nullptr), *settings_, "C:\\Zelvar");
    ASSERT_TRUE(window_->Load());
    Pump();
  }
  void Close() {
    // The window goes first because it was built over *settings_; the file is deleted only after
    // pending messages have run.
    window_.reset();
    Pump();
    DeleteFileA(ini_.c_str());
  }
  HWND H(Control c) { return window_->ControlHandle(c); }
  std::string ini_;
  std::unique_ptr<RecordingSettings> settings_;
  std::unique_ptr<MainWindow> window_;
};
