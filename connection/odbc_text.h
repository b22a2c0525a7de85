// Texts the connection builds: the temporary data-source file, the connection
// string and the bracket rewrite of statements. Pure functions.
#pragma once

#include <string>

// Content of "~sqlsrv.dsn": never the password.
std::string DataSourceFileContent(const std::string& server, const std::string& user,
                                  const std::string& database, const std::string& computer);

std::string ConnectionString(const std::string& dsnFile, const std::string& server,
                             const std::string& user, const std::string& password,
                             const std::string& database, const std::string& computer);

// Outside quoted literals "[[" -> "[", "]]" -> "]", a single bracket -> quote.
// Walks double-byte characters whole; "''" is copied and does not toggle.
std::string RewriteBrackets(const std::string& statement, char quote);
