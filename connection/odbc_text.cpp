/*
 * Builds the data-source file text, a connection string with its values inserted unchanged, and
 * the bracket rewrite of a statement, each a pure function of its arguments. The rewrite walks the
 * statement once and tracks only whether it is inside a quoted literal.
 */
#include "connection/odbc_text.h"

#include "connection/ansi_text.h"

std::string DataSourceFileContent(const std::string& server, const std::string& user,
                                  const std::string& database, const std::string& computer) {
  std::string content = "[ODBC]\r\nDRIVER=SQL Server\r\nSERVER=" + server;
  if (!user.empty()) content += "\r\nUID=" + user;
  if (!database.empty()) content += "\r\nDATABASE=" + database;
  if (!computer.empty()) content += "\r\nWSID=" + computer;
  content += "\r\n";
  return content;
}

std::string ConnectionString(const std::string& dsnFile, const std::string& server,
                             const std::string& user, const std::string& password,
                             const std::string& database, const std::string& computer) {
  std::string text = "ODBC;FILEDSN=" + dsnFile + ";DRIVER=SQL Server;SERVER=" + server;
  if (!user.empty()) text += ";UID=" + user;
  if (!password.empty()) text += ";PWD=" + password;
  if (!database.empty()) text += ";DATABASE=" + database;
  if (!computer.empty()) text += ";WSID=" + computer;
  text += ";";
  return text;
}

std::string RewriteBrackets(const std::string& statement, char quote) {
  std::string out;
  out.reserve(statement.size());
  bool inLiteral = false;
  const std::size_t n = statement.size();
  for (std::size_t p = 0; p < n; ++p) {
    const char c = statement[p];
    const bool hasNext = p + 1 < n;
    // The lead byte and its trail byte are copied as a pair, so a trail byte that equals a quote
    // or a bracket is never read as one; a lead byte at the very end is copied alone.
    if (IsLeadByte(static_cast<unsigned char>(c))) {
      out += c;
      if (hasNext) out += statement[++p];
    } else if (c == '\'') {
      // Two quotes in a row are an escaped quote and leave the literal state as it was, inside a
      // literal or out.
      if (hasNext && statement[p + 1] == '\'') {
        out += "''";
        ++p;
      } else {
        out += c;
        inLiteral = !inLiteral;
      }
    } else if (!inLiteral && (c == '[' || c == ']')) {
      // Example with quote '"': "[a]]b]" gives "\"a]b\"". The first bracket is single, "]]"
      // collapses to "]", and the last "]" has no successor, so it is single too.
      if (hasNext && statement[p + 1] == c) {
        out += c;
        ++p;
      } else {
        // Whatever character is passed as quote replaces the bracket, a space included.
        out += quote;
      }
    } else {
      out += c;
    }
  }
  return out;
}
