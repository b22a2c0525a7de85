// The backup and restore statements, as handed to SqlConnection::ExecuteSql.
//
// ExecuteSql rewrites brackets outside what it takes for quoted literals
// (connection/bracket_rewrite.h), so the text returned here is protected to
// come out of that rewrite as exactly the intended statement: the database as
// one identifier, the file as one literal.
#pragma once

#include <string>

// "backup database " + D + " to disk='" + folder + time + "Zelvar备份'"
std::string BackupStatement(const std::string& database, const std::string& folder, const std::string& timestampText);

// "RESTORE DATABASE " + D + " FROM disk='" + path + "'"
std::string RestoreStatement(const std::string& database, const std::string& path);

// The pieces, exposed for tests.
//
// The database as the server is to read it: an empty name stays empty, a
// regular identifier and a name already enclosed in brackets go as they are,
// anything else is enclosed in brackets with "]" doubled. Not regular: a
// reserved keyword in any case, a name beginning with "@" or "#", and one with
// a double-byte character that is no letter or digit (full-width punctuation,
// symbols, user-defined or undefined pairs).
std::string DatabaseIdentifier(const std::string& database);
// Text between the quotes of a literal: every "'" doubled.
std::string LiteralBody(const std::string& text);
