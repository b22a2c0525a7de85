/*
 * Provides the end-to-end tests' helpers for environment variables, path conversion, scenario
 * naming, files and folders, the program's settings file, code-page conversion and running Unix
 * shell commands from inside Wine. Settings go through WriteSettingRaw and ReadSettingRaw into the
 * "sql" section of kIniPath, and WriteSettings rebuilds that file from scratch. RunShell writes a
 * script, starts it with StartUnix, then polls for a marker file that carries the script's exit
 * status.
 */
#include "tests/e2e/environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "config/scrambler.h"

const char kIniPath[] = "C:\\windows\\zvsql.ini";

std::string EnvOr(const char* name, const std::string& fallback) {
  // The wide call: Wine's ANSI one cuts double-byte values short.
  wchar_t wname[256] = {}, wide[4096] = {};
  MultiByteToWideChar(CP_ACP, 0, name, -1, wname, 256);
  DWORD n = GetEnvironmentVariableW(wname, wide, 4096);
  // Zero means unset or empty; a result of 4096 or more is the size the value would need, so an
  // oversized value also falls back.
  if (n == 0 || n >= 4096) return fallback;
  char buffer[8192] = {};
  WideCharToMultiByte(CP_ACP, 0, wide, -1, buffer, sizeof buffer, nullptr, nullptr);
  return buffer;
}

std::string ProgramPath() { return EnvOr("ZELVAR_PROGRAM"); }
std::string ArtifactsDir() { return EnvOr("ZELVAR_ARTIFACTS", "C:\\"); }
std::string WorkDir() { return EnvOr("ZELVAR_WORK", "C:\\"); }

// Only the Z: prefix is dropped, so "Z:\tmp\a" becomes "/tmp/a" while "C:\x" becomes "C:/x".
std::string UnixPath(const std::string& windowsPath) {
  std::string p = windowsPath;
  if (p.size() >= 2 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':') p = p.substr(2);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// A name like "Suite.Case/0" becomes "Suite.Case_0", so it can be used as a file name; outside a
// running test it is "scenario".
std::string ScenarioName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return "scenario";
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  return name;
}

void RemoveSettingsFile() { DeleteFileA(kIniPath); }

void WriteSettingRaw(const std::string& key, const std::string& value) {
  WritePrivateProfileStringA("sql", key.c_str(), value.c_str(), kIniPath);
}

std::string ReadSettingRaw(const std::string& key) {
  char buffer[20000] = {};
  DWORD n = GetPrivateProfileStringA("sql", key.c_str(), "", buffer, sizeof buffer, kIniPath);
  // n is the count of characters copied, so a missing key reads as an empty string.
  return std::string(buffer, n);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

bool FileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Returns only plain file names, sorted, and an empty list when the folder can't be listed.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveTree(const std::string& folder) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = fd.cFileName;
      if (name == "." || name == "..") continue;
      std::string path = folder + "\\" + name;
      // Clearing attributes first lets read-only files and folders be deleted.
      SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(path);
      else
        DeleteFileA(path.c_str());
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(folder.c_str());
}

BackupFolders FreshBackupFolders(const std::string& name) {
  BackupFolders f = {"D:\\" + name + "\\", "E:\\" + name + "\\", "F:\\" + name + "\\"};
  // Each path loses its trailing backslash for removal, while the returned paths keep it; the
  // folders are removed, not recreated.
  for (const std::string* folder : {&f.d, &f.e, &f.f}) RemoveTree(folder->substr(0, folder->size() - 1));
  return f;
}

void WriteSettings(const SavedSettings& s) {
  // Starting from an empty file keeps keys from an earlier scenario from leaking into this one.
  RemoveSettingsFile();
  WriteSettingRaw("ip", s.ip);
  WriteSettingRaw("yhm", s.yhm);
  // The password is stored only in scrambled form.
  WriteSettingRaw("mm", Scramble(s.password, ScramblerKey));
  WriteSettingRaw("lj", s.lj);
  WriteSettingRaw("lj7", s.lj7);
  WriteSettingRaw("lj8", s.lj8);
  WriteSettingRaw("sj", s.sj);
  WriteSettingRaw("SJKM", s.SJKM);
}

namespace {

std::string Convert(const std::string& text, UINT from, UINT to) {
  // An empty input returns at once, before the length queries run on zero characters.
  if (text.empty()) return text;
  // Each conversion first asks for the needed length, then converts into a buffer of exactly that
  // size.
  int n = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
  int m = WideCharToMultiByte(to, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(m), '\0');
  WideCharToMultiByte(to, 0, wide.data(), n, &out[0], m, nullptr, nullptr);
  return out;
}

}  // namespace

std::string Utf8ToAnsi(const std::string& utf8) { return Convert(utf8, CP_UTF8, CP_ACP); }
std::string AnsiToUtf8(const std::string& ansi) { return Convert(ansi, CP_ACP, CP_UTF8); }

// Single quotes are closed, escaped and reopened, so "it's" becomes 'it'\''s'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool StartUnix(const std::string& commandLine) {
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // CreateProcessA may write into the command line buffer, so it gets a mutable copy.
  std::string cmd = commandLine;
  if (!CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  // The process is not waited for; callers watch its effects instead.
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return true;
}

bool RunShell(const std::string& command, int timeoutMs) {
  // The command goes through a script file: no quoting through Wine's
  // command line.
  static int runs = 0;
  // The process id plus a per-call counter keeps each run's script and marker apart.
  const std::string base = WorkDir() + "\\shell" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++runs);
  const std::string script = base + ".sh", done = base + ".done";
  // A stale marker would otherwise be read as this run's result.
  DeleteFileA(done.c_str());
  if (!WriteFileBytes(script, command + "\necho $? >" + ShellQuote(UnixPath(done)) + "\n")) return false;
  if (!StartUnix("Z:\\bin\\sh \"" + UnixPath(script) + "\"")) return false;
  // The script writes the marker only after the command ends, and the newline shows the status was
  // fully written; a timeout counts as failure.
  const bool ended = WaitFor([&] { return ReadFileBytes(done).find('\n') != std::string::npos; }, timeoutMs);
  const bool ok = ended && std::atoi(ReadFileBytes(done).c_str()) == 0;
  DeleteFileA(done.c_str());
  DeleteFileA(script.c_str());
  return ok;
}
