// What the test script hands the end-to-end tests (environment variables,
// folders), the program's settings file, plain files and text conversions,
// and commands run by the Unix shell of this machine.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Environment the test script provides.
std::string EnvOr(const char* name, const std::string& fallback = "");
std::string ProgramPath();                             // Windows path of Zelvar数据库备份.exe
std::string ArtifactsDir();                            // Windows path; screenshots go here
std::string WorkDir();                                 // Windows path of a scratch folder (Z:\...)
std::string UnixPath(const std::string& windowsPath);  // Z:\a\b -> /a/b
// "Suite.Name" of the running test, usable as a folder name.
std::string ScenarioName();

// Settings file of the program in this prefix.
extern const char kIniPath[];
void RemoveSettingsFile();
void WriteSettingRaw(const std::string& key, const std::string& value);
std::string ReadSettingRaw(const std::string& key);
std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// Names of the plain files in a folder (no subfolders), sorted.
std::vector<std::string> FilesIn(const std::string& folder);
// Deletes a folder with everything in it; no error when it is missing.
void RemoveTree(const std::string& folder);

// A scenario's own backup folders D:\NAME\, E:\NAME\ and F:\NAME\ (with the
// final backslash, as a folder browser gives them), removed if present.
struct BackupFolders {
  std::string d, e, f;
};
BackupFolders FreshBackupFolders(const std::string& name);

// The settings a connected start needs, written in one go over a fresh
// settings file; the password is stored scrambled as the program keeps it.
struct SavedSettings {
  std::string ip, yhm, password, lj, lj7, lj8, sj, SJKM;
};
void WriteSettings(const SavedSettings& s);

// ANSI (the system code page, GBK here) and UTF-8.
std::string Utf8ToAnsi(const std::string& utf8);
std::string AnsiToUtf8(const std::string& ansi);

// Waits up to timeoutMs for pred to hold, pumping nothing (the program is
// another process). Returns the last result.
template <typename Pred>
bool WaitFor(Pred pred, int timeoutMs = 10000, int stepMs = 50) {
  for (int waited = 0;; waited += stepMs) {
    if (pred()) return true;
    if (waited >= timeoutMs) return false;
    Sleep(stepMs);
  }
}

// Runs a command line of /bin/sh on this machine and waits for it to end;
// false when it failed or took longer than the timeout. Paths in it are
// quoted with ShellQuote.
bool RunShell(const std::string& command, int timeoutMs = 30000);
// The text as one word of /bin/sh, whatever it holds.
std::string ShellQuote(const std::string& text);
// Starts a Unix command line through Wine without waiting for it.
bool StartUnix(const std::string& commandLine);
