/*
 * Builds the text handed to the SQL Server ODBC driver: the data-source file content and the
 * connection string. EnclosedConnectionString passes each value through ConnectionStringValue and
 * then hands the results to ConnectionString. Nothing here touches the driver or the file system.
 */
#include "connection/connection_string.h"

std::string DataSourceFileContent(const std::string& server, const std::string& user, const std::string& database,
                                  const std::string& computer) {
  std::string content = "[ODBC]\r\nDRIVER=SQL Server\r\nSERVER=" + server;
  // An empty value adds no line at all, and the last line also ends with CRLF.
  if (!user.empty()) content += "\r\nUID=" + user;
  if (!database.empty()) content += "\r\nDATABASE=" + database;
  if (!computer.empty()) content += "\r\nWSID=" + computer;
  content += "\r\n";
  return content;
}

std::string ConnectionString(const std::string& dsnFile, const std::string& server, const std::string& user,
                             const std::string& password, const std::string& database, const std::string& computer) {
  // FILEDSN names the file written from DataSourceFileContent; the password appears only here,
  // never in that file.
  std::string text = "ODBC;FILEDSN=" + dsnFile + ";DRIVER=SQL Server;SERVER=" + server;
  if (!user.empty()) text += ";UID=" + user;
  if (!password.empty()) text += ";PWD=" + password;
  if (!database.empty()) text += ";DATABASE=" + database;
  if (!computer.empty()) text += ";WSID=" + computer;
  text += ";";
  return text;
}

std::string ConnectionStringValue(const std::string& value) {
  // Example: "a;b" gives "{a;b}", "{x}" gives "{{x}}}", and "plain" or an empty value comes back
  // as it is.
  if (value.find(';') == std::string::npos && (value.empty() || value[0] != '{')) return value;
  std::string out = "{";
  for (char c : value) {
    out += c;
    // Doubling keeps a "}" inside the value from closing the braces early.
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

std::string EnclosedConnectionString(const std::string& dsnFile, const std::string& server, const std::string& user,
                                     const std::string& password, const std::string& database,
                                     const std::string& computer) {
  return ConnectionString(ConnectionStringValue(dsnFile), ConnectionStringValue(server), ConnectionStringValue(user),
                          ConnectionStringValue(password), ConnectionStringValue(database),
                          ConnectionStringValue(computer));
}
