// What the connection needs of the operating system besides ODBC itself.
#pragma once

#include <string>

// Temporary folder + "~sqlsrv.dsn"; "~sqlsrv.dsn" alone when there is no
// temporary folder.
std::string TempDataSourcePath();

// Creates or truncates the file, opened for exclusive access, and writes the
// content in one piece. Failures are not reported.
void WriteTempDataSourceFile(const std::string& path, const std::string& content);
void DeleteTempDataSourceFile(const std::string& path);

// The computer name as the driver is to see it (WSID); empty when unknown.
std::string ComputerNameForConnection();

// Window handed to SQLDriverConnect: the owner window, or the desktop window
// on Windows when there is none.
void* DriverConnectWindow(void* owner);
