// What the connection hands the driver: the temporary data-source file and the
// connection string. Pure functions.
#pragma once

#include <string>

// Content of "~sqlsrv.dsn": never the password.
std::string DataSourceFileContent(const std::string& server, const std::string& user, const std::string& database,
                                  const std::string& computer);

// The connection string of OpenSqlServerDatabase, values as they are.
std::string ConnectionString(const std::string& dsnFile, const std::string& server, const std::string& user,
                             const std::string& password, const std::string& database, const std::string& computer);

// A value as it goes into the connection string: enclosed in braces, with every
// "}" inside doubled, when it holds ";" or begins with "{" (else the driver
// would cut it there or read a brace it never got); any other value unchanged.
std::string ConnectionStringValue(const std::string& value);

// ConnectionString with each value passed through ConnectionStringValue.
std::string EnclosedConnectionString(const std::string& dsnFile, const std::string& server, const std::string& user,
                                     const std::string& password, const std::string& database,
                                     const std::string& computer);
