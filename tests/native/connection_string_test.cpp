/*
 * These tests check how server, user, password, database and computer name become the text of an
 * ODBC data source file and a connection string. The file text never holds the password. The plain
 * string omits empty keys, except SERVER. The enclosed string wraps any value that holds a ";" or
 * starts with "{" in braces, with each "}" doubled, so a value cannot end its key early and add
 * keys of its own.
 */
#include "connection/connection_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// In the second case the password "plum;cart" goes into the plain string as it stands, and WSID is
// left out because the computer name is empty.
TEST(ConnectionStringTest, ConnectionStringAndDataSourceFile) {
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
      {"", "", "secret", "", "", "[ODBC]\r\nDRIVER=SQL Server\r\nSERVER=\r\n",
       "ODBC;FILEDSN=C:\\TEMP\\~sqlsrv.dsn;DRIVER=SQL Server;SERVER=;PWD=secret;"},
  };
  // Each case feeds the same values to both builders.
  for (const auto& c : cases) {
    EXPECT_EQ(DataSourceFileContent(c.server, c.user, c.database, c.computer), c.file);
    EXPECT_EQ(ConnectionString("C:\\TEMP\\~sqlsrv.dsn", c.server, c.user, c.password, c.database, c.computer),
              c.string);
  }
}

// For example, "p;w{d}" becomes "{p;w{d}}}": braces are added around it and the inner "}" is
// doubled. "a}b{c" stays as it is, since it holds no ";" and does not start with "{".
TEST(ConnectionStringTest, ValuesThatWouldCutTheStringGoInBraces) {
  const std::string head = "ODBC;FILEDSN=C:\\TEMP\\~sqlsrv.dsn;DRIVER=SQL Server;SERVER=";
  struct Case {
    std::string server, user, password, computer, string;
  } cases[] = {
      // Unchanged, as every password that works without braces.
      {"SRV1", "sa", "plumcart48203957", "PC1", "SRV1;UID=sa;PWD=plumcart48203957;DATABASE=master;WSID=PC1;"},
      {"127.0.0.1\\SQLEXPRESS", "sa", "", "", "127.0.0.1\\SQLEXPRESS;UID=sa;DATABASE=master;"},
      {"SRV1", "", "a}b{c", "", "SRV1;PWD=a}b{c;DATABASE=master;"},
      {"SRV1", "sa", "x=y,密码'\"", "", "SRV1;UID=sa;PWD=x=y,密码'\";DATABASE=master;"},
      {"", "", "", "", ";DATABASE=master;"},
      // A ";" anywhere, or a "{" at the start: braces, "}" doubled.
      {"SRV1", "sa", "x;DATABASE=model", "", "SRV1;UID=sa;PWD={x;DATABASE=model};DATABASE=master;"},
      {"SRV1", "sa", "p;w{d}", "", "SRV1;UID=sa;PWD={p;w{d}}};DATABASE=master;"},
      {"SRV1", "sa", "{abc}", "", "SRV1;UID=sa;PWD={{abc}}};DATABASE=master;"},
      {"SRV1", "sa", "{", "", "SRV1;UID=sa;PWD={{};DATABASE=master;"},
      {"SRV1", "sa", ";", "", "SRV1;UID=sa;PWD={;};DATABASE=master;"},
      {"SRV1", "sa", "}};", "", "SRV1;UID=sa;PWD={}}}};};DATABASE=master;"},
      {"SRV1;UID=x", "s;a", "pw", "", "{SRV1;UID=x};UID={s;a};PWD=pw;DATABASE=master;"},
      {"{SRV1}", "sa", "pw", "P;C", "{{SRV1}}};UID=sa;PWD=pw;DATABASE=master;WSID={P;C};"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(EnclosedConnectionString("C:\\TEMP\\~sqlsrv.dsn", c.server, c.user, c.password, "master", c.computer),
              head + c.string)
        << c.password;
  // The data source file path is enclosed by the same rule. With user, password, database and
  // computer all empty, only the FILEDSN, DRIVER and SERVER keys remain.
  EXPECT_EQ(EnclosedConnectionString("C:\\a;b\\~sqlsrv.dsn", "S", "", "", "", ""),
            "ODBC;FILEDSN={C:\\a;b\\~sqlsrv.dsn};DRIVER=SQL Server;SERVER=S;");
}

}  // namespace
