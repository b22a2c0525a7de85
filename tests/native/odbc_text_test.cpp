/*
 * These tests check the text helpers behind an ODBC connection: the data-source file content, the
 * connection string, and the rewrite of bracketed identifiers. In the cases, the password goes
 * only into the connection string and never into the file, and an empty user, password, database
 * or computer field is left out entirely, while SERVER= is always written.
 */
#include "connection/odbc_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// In the second case the empty computer name drops WSID from both texts, and the password is
// placed after UID and before DATABASE.
TEST(OdbcTextTest, ConnectionStringAndDataSourceFile) {
  struct Case {
    const char *server, *user, *password, *database, *computer;
    const char *file, *string;
  } cases[] = {
      {"SRV1", "sa", "", "master", "PC1",
       "[ODBC]\r\nDRIVER=SQL Server\r\nSERVER=SRV1\r\nUID=sa\r\nDATABASE=master\r\nWSID=PC1\r\n",
       "ODBC;FILEDSN=C:\\TEMP\\~sqlsrv.dsn;DRIVER=SQL Server;SERVER=SRV1;UID=sa;DATABASE=master;"
       "WSID=PC1;"},
      {"127.0.0.1\\SQLEXPRESS", "sa", "plum;cart", "master", "",
       "[ODBC]\r\nDRIVER=SQL Server\r\nSERVER=127.0.0.1\\SQLEXPRESS\r\nUID=sa\r\nDATABASE=master\r\n",
       "ODBC;FILEDSN=C:\\TEMP\\~sqlsrv.dsn;DRIVER=SQL Server;SERVER=127.0.0.1\\SQLEXPRESS;UID=sa;"
       "PWD=plum;cart;DATABASE=master;"},
      {"", "", "secret", "", "",
       "[ODBC]\r\nDRIVER=SQL Server\r\nSERVER=\r\n",
       "ODBC;FILEDSN=C:\\TEMP\\~sqlsrv.dsn;DRIVER=SQL Server;SERVER=;PWD=secret;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DataSourceFileContent(c.server, c.user, c.database, c.computer), c.file);
    EXPECT_EQ(ConnectionString("C:\\TEMP\\~sqlsrv.dsn", c.server, c.user, c.password, c.database,
                               c.computer),
              c.string);
  }
}

// Outside single-quoted literals each '[' or ']' becomes the quote character and a doubled bracket
// collapses to one, so "[[[" gives "[" then a quote. Inside a literal, in an unclosed literal, or
// as the byte after a \xB0 lead byte, brackets and quotes stay as they are.
TEST(OdbcTextTest, BracketRewrite) {
  struct Case {
    std::string in;
    char quote;
    std::string out;
  } cases[] = {
      {"select [name] from x", '"', "select \"name\" from x"},
      {"select [name] from x", ' ', "select  name  from x"},
      {"[[a]]", '"', "[a]"},
      {"[[[", '"', "[\""},
      {"'[a]' [b]", '"', "'[a]' \"b\""},
      {"'it''s [x]' [y]", '"', "'it''s [x]' \"y\""},
      {"''[a]", '"', "''\"a\""},           // a pair of quotes does not open a literal
      {"'''[a]'", '"', "'''[a]'"},         // three quotes: inside
      {"'unclosed [a]", '"', "'unclosed [a]"},
      {"\xB0\x5B", '"', "\xB0\x5B"},       // second byte of a character is no bracket
      {"\xB0\x5D[a]", '"', "\xB0\x5D\"a\""},
      {"\xB0\x27[a]", '"', "\xB0\x27\"a\""},  // nor a quote
      {"'\xB0\x27' [a]", '"', "'\xB0\x27' \"a\""},
      {"x\xB0", '"', "x\xB0"},
      {"", '"', ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteBrackets(c.in, c.quote), c.out) << c.in;
}

}  // namespace
