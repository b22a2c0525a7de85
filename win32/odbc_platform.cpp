/*
 * Supplies the connection code's platform pieces: a temporary data source path, writing and
 * deleting that file, the computer name, and an owner window for the driver's dialog. Failures
 * stay quiet: nothing is reported, and an unreadable name comes back empty.
 */
#include <windows.h>

#include "connection/odbc_platform.h"

std::string TempDataSourcePath() {
  char dir[260];
  const DWORD length = GetTempPathA(sizeof dir, dir);
  // With no usable temp path, the bare file name is used, which resolves in the current directory
  // that WinMain sets.
  if (length == 0 || length >= sizeof dir) return "~sqlsrv.dsn";
  return std::string(dir, length) + "~sqlsrv.dsn";
}

void WriteTempDataSourceFile(const std::string& path, const std::string& content) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
}

void DeleteTempDataSourceFile(const std::string& path) { DeleteFileA(path.c_str()); }

std::string ComputerNameForConnection() {
  char name[23];
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return "";
  return std::string(name, size);
}

// A null owner falls back to the desktop window.
void* DriverConnectWindow(void* owner) { return owner ? owner : reinterpret_cast<void*>(GetDesktopWindow()); }
