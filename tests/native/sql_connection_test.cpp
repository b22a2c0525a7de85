// SqlConnection against FreeTDS: the parts that need no database server
// (refused and silent listeners), then the stand-in server.
#include "connection/sql_connection.h"

#include <arpa/inet.h>
#include <iconv.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backup/statements.h"
#include "connection/odbc_platform.h"
#include "connection/connection_string.h"
#include "support/standin.h"
#include "tests/support/statement_log.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::StandIn;
using testsupport::TempDir;

// A loopback TCP listener that accepts connections and never answers.
class SilentListener {
 public:
  // The address is zeroed, so bind asks for port 0 and the system picks a free loopback port,
  // which getsockname then reads back.
  SilentListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(fd_, 4);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // Closes the accepted client as well, if one was taken.
  ~SilentListener() {
    if (client_ >= 0) close(client_);
    close(fd_);
  }
  int port() const { return port_; }
  // Closing the accepted socket lets a peer waiting for an answer see the connection end.
  void Hangup() {
    if (client_ >= 0) close(client_);
    client_ = -1;
  }
  // Waits up to timeoutMs for a pending connection and accepts it without ever writing to it;
  // returns false on timeout or a failed accept.
  bool Accept(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    client_ = accept(fd_, nullptr, nullptr);
    return client_ >= 0;
  }

 private:
  // -1 marks a socket that is not open.
  int fd_ = -1, client_ = -1, port_ = 0;
};

// A port on which nothing listens.
int UnusedPort() {
  // The probe listener is closed on return, so the port it got is left with nothing listening and
  // a connection to it is refused.
  SilentListener probe;
  return probe.port();
}

// Each test gets its own temporary folder, so the data-source file can be
// watched.
class ConnectionTest : public ::testing::Test {
 protected:
  // Points TMPDIR at this test's own temporary folder and saves the old value, so TearDown can
  // restore it or unset it when there was none.
  void SetUp() override {
    testsupport::UseTestOdbcConfiguration();
    const char* previous = std::getenv("TMPDIR");
    savedTmp_ = previous ? previous : "";
    hadTmp_ = previous != nullptr;
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_)
      setenv("TMPDIR", savedTmp_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  // The place the tests expect the data-source file, inside this test's TMPDIR.
  std::string DataSourceFile() const { return tmp_.path() + "/~sqlsrv.dsn"; }

  TempDir tmp_;

 private:
  std::string savedTmp_;
  bool hadTmp_ = false;
};

// With no connection, every call returns 0 or an empty value, and out-of-range recordset handles
// such as 0 and 1 are accepted without effect; the SQL state is in class 08.
TEST_F(ConnectionTest, WithoutConnectionEverythingReportsNothing) {
  SqlConnection db;
  EXPECT_FALSE(db.IsConnected());
  EXPECT_EQ(db.ExecuteSql("select 1"), 0);
  EXPECT_EQ(db.LastSqlState().substr(0, 2), "08");
  EXPECT_FALSE(db.LinkLost()) << "no link was ever made, so none was lost";
  EXPECT_EQ(db.OpenTable("select name,dbid from sysdatabases"), 0);
  EXPECT_TRUE(db.IsEOF(0));
  EXPECT_TRUE(db.IsEOF(1));
  db.MoveFirst(1);
  db.MoveNext(0);
  EXPECT_EQ(db.ReadColByIndex(1, 1).kind, ValueKind::Empty);
  EXPECT_EQ(db.ReadColByName(0, "name").text, "");
  db.CloseTable(0);
  db.CloseDatabase();
  EXPECT_FALSE(db.IsConnected());
}

// A refused port must fail within 15 s and leave no data-source file behind.
TEST_F(ConnectionTest, NoServerListeningFailsAtOnceAndLeavesNoFile) {
  SqlConnection db;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(db.OpenSqlServerDatabase("127.0.0.1," + std::to_string(UnusedPort()), "sa", "plumcart48203957", "master",
                                     false, true),
            0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_FALSE(db.IsConnected());
  EXPECT_FALSE(FileExists(DataSourceFile()));
}

// While the driver waits for the server, the data-source file holds the
// settings without the password; the attempt ends with the login timeout and
// the file is gone.
TEST_F(ConnectionTest, DataSourceFileDuringASilentLogin) {
  SilentListener listener;
  const std::string server = "127.0.0.1," + std::to_string(listener.port());
  SqlConnection db;
  const auto start = std::chrono::steady_clock::now();
  // The attempt runs on another thread, so this thread can read the file while the login is still
  // waiting.
  auto attempt = std::async(std::launch::async, [&] {
    return db.OpenSqlServerDatabase(server, "sa", "plumcart48203957", "master", false, true);
  });
  // The connection has been accepted, so the driver is already waiting for the silent server, and
  // the file is read during that wait.
  ASSERT_TRUE(listener.Accept(10000));
  const std::string content = ReadFile(DataSourceFile());
  EXPECT_EQ(content, DataSourceFileContent(server, "sa", "master", ComputerNameForConnection()));
  EXPECT_EQ(content.find("plumcart"), std::string::npos);

  // Waits 40 s at most; if the attempt is still running, Hangup ends it, so that future.get does
  // not block the test.
  if (attempt.wait_for(std::chrono::seconds(40)) != std::future_status::ready) {
    listener.Hangup();  // lets the attempt end so that the test does not hang
    FAIL() << "the login timeout was not applied";
  }
  EXPECT_EQ(attempt.get(), 0);
  // A result after 10 s or more shows that the attempt ended by the login timeout and not by an
  // early failure.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(FileExists(DataSourceFile()));
  EXPECT_FALSE(db.IsConnected());
}

// --------------------------------------------------------------- stand-in

const char kPassword[] = "plumcart48203957";

class ConnectionOnServer : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    StandIn::Options options;
    options.drives = {'D'};
    // Two databases are seeded, with one name outside ASCII, so tests can see both in the database
    // list.
    options.seeds = {"ZAVAZ:262144", u8"数据库:4096"};
    server_ = std::make_unique<StandIn>(options);
    ASSERT_TRUE(server_->Start()) << server_->error();
  }

  // Only a result of 1 counts as connected.
  bool Connect(SqlConnection& db, const std::string& password = kPassword) {
    return db.OpenSqlServerDatabase(server_->server(), "sa", password, "master", false, true) == 1;
  }

  // Statements the server received, unescaped, in order.
  std::vector<std::string> Received() const {
    std::vector<std::string> texts;
    for (const auto& s : server_->LoggedStatements()) texts.push_back(statement_log::Unescape(s));
    return texts;
  }

  // A line matches when it holds the kind with a tab on each side.
  std::vector<std::string> LogLinesOfKind(const std::string& kind) const {
    std::vector<std::string> lines;
    for (const auto& line : server_->LogLines())
      if (line.find("\t" + kind + "\t") != std::string::npos) lines.push_back(line);
    return lines;
  }

  std::unique_ptr<StandIn> server_;
};

TEST_F(ConnectionOnServer, OpensWithTheRightPasswordOnly) {
  SqlConnection db;
  ASSERT_TRUE(Connect(db)) << db.LastSqlState();
  EXPECT_TRUE(db.IsConnected());
  // '"' is the quote character that brackets are rewritten into when statements are sent.
  EXPECT_EQ(db.IdentifierQuoteChar(), '"');
  EXPECT_FALSE(FileExists(DataSourceFile()));

  SqlConnection other;
  EXPECT_FALSE(Connect(other, "wrong"));
  EXPECT_FALSE(other.IsConnected());
  EXPECT_FALSE(other.LastSqlState().empty());
  EXPECT_FALSE(FileExists(DataSourceFile()));
}

// A wrong password or a refused port leaves an open connection usable; a successful open replaces
// it; after CloseDatabase, ExecuteSql returns 0.
TEST_F(ConnectionOnServer, FailedOpenLeavesTheConnectionWorking) {
  SqlConnection db;
  ASSERT_TRUE(Connect(db));
  EXPECT_FALSE(Connect(db, "wrong"));
  EXPECT_EQ(
      db.OpenSqlServerDatabase("127.0.0.1," + std::to_string(UnusedPort()), "sa", kPassword, "master", false, true), 0);
  EXPECT_TRUE(db.IsConnected());
  EXPECT_EQ(db.ExecuteSql("select 1"), 1) << db.LastSqlState();
  // A second successful open replaces the connection.
  ASSERT_TRUE(Connect(db));
  EXPECT_EQ(db.ExecuteSql("select 2"), 1);
  db.CloseDatabase();
  EXPECT_FALSE(db.IsConnected());
  EXPECT_EQ(db.ExecuteSql("select 3"), 0);
}

// Passwords holding the connection string's own separators reach the server
// whole, and nothing after a ";" turns into an attribute of its own. (A "}"
// inside braces goes doubled, which FreeTDS before 1.4 does not read back:
// the exact strings are checked in ConnectionStringTest.)
TEST_F(ConnectionTest, PasswordsWithSeparatorsLogIn) {
  const std::string passwords[] = {"p;w{d", "x;DATABASE=model", "{abc", "a}b{c"};
  StandIn::Options options;
  // Each password gets its own login name, user0 to user3.
  for (int i = 0; i < 4; ++i) options.logins.push_back("user" + std::to_string(i) + ":" + passwords[i]);
  StandIn server(options);
  ASSERT_TRUE(server.Start()) << server.error();
  for (int i = 0; i < 4; ++i) {
    const std::string user = "user" + std::to_string(i), password = passwords[i];
    SqlConnection db;
    ASSERT_EQ(db.OpenSqlServerDatabase(server.server(), user, password, "master", false, true), 1)
        << password << ": " << db.LastSqlState();
    // DB_NAME() still gives master for "x;DATABASE=model", so nothing after the ';' was read as a
    // separate attribute.
    const int rs = db.OpenTable("select DB_NAME()");
    ASSERT_NE(rs, 0) << password;
    EXPECT_EQ(db.ReadColByIndex(rs, 1).text, "master") << password;
    // The password with one more character fails, so the full password is compared and not just a
    // prefix.
    EXPECT_EQ(db.OpenSqlServerDatabase(server.server(), user, password + "x", "master", false, true), 0) << password;
  }
}

// An empty statement returns 0 for both calls, and the server's statement count does not change.
TEST_F(ConnectionOnServer, EmptyStatementIsNotSent) {
  SqlConnection db;
  ASSERT_TRUE(Connect(db));
  const std::size_t before = Received().size();
  EXPECT_EQ(db.ExecuteSql(""), 0);
  EXPECT_EQ(db.OpenTable(""), 0);
  EXPECT_EQ(Received().size(), before);
}

// What the server received after the rewrite, with GBK characters whose
// second byte is a bracket (B0 5B is 癧, B0 5D is 癩).
TEST_F(ConnectionOnServer, BracketsAreRewrittenOutsideLiteralsOnly) {
  SqlConnection db;
  ASSERT_TRUE(Connect(db));
  struct Case {
    std::string sent, received;
  } cases[] = {
      {"select [name] from sysdatabases", "select \"name\" from sysdatabases"},
      {"select '[x]', [[y]]", "select '[x]', [y]"},
      {"select 'it''s [x]', [z]", "select 'it''s [x]', \"z\""},
      {"select '\xB0\x5B', \xB0\x5D", u8"select '癧', 癩"},
  };
  for (const auto& c : cases) {
    // Received().back() is the text the server logged for this statement after the bracket
    // rewrite.
    db.ExecuteSql(c.sent);
    ASSERT_FALSE(Received().empty());
    EXPECT_EQ(Received().back(), c.received);
  }
}

TEST_F(ConnectionOnServer, DatabaseListInServerOrder) {
  SqlConnection db;
  ASSERT_TRUE(Connect(db));
  // The columns are read by 1-based index: 1 is the name, 2 is the dbid.
  const int table = db.OpenTable("select name,dbid from sysdatabases");
  ASSERT_NE(table, 0) << db.LastSqlState();
  std::vector<std::string> names;
  std::vector<ValueKind> kinds;
  for (db.MoveFirst(table); !db.IsEOF(table); db.MoveNext(table)) {
    names.push_back(db.ReadColByIndex(table, 1).text);
    kinds.push_back(db.ReadColByIndex(table, 2).kind);
    EXPECT_EQ(db.ReadColByIndex(table, 1).kind, ValueKind::Text);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"master", "tempdb", "model", "msdb", "ZAVAZ", "数据库"}));
  EXPECT_EQ(kinds, std::vector<ValueKind>(names.size(), ValueKind::Number));
  db.CloseTable(table);
  // A closed handle reports the end of its rows.
  EXPECT_TRUE(db.IsEOF(table));
}

TEST_F(ConnectionOnServer, RecordsetSlotsAndReads) {
  SqlConnection db;
  ASSERT_TRUE(Connect(db));
  std::vector<int> handles;
  // Thirty recordsets fill handles 1 to 30 in order; the thirty-first open returns 0.
  for (int n = 0; n < 30; ++n) handles.push_back(db.OpenTable("select name,dbid from sysdatabases"));
  for (int n = 0; n < 30; ++n) ASSERT_EQ(handles[n], n + 1);
  EXPECT_EQ(db.OpenTable("select name,dbid from sysdatabases"), 0);

  // Freeing one slot makes room again, in that slot.
  db.CloseTable(7);
  EXPECT_TRUE(db.IsEOF(7));
  // The freed slot 7 is the one the next open gets.
  EXPECT_EQ(db.OpenTable("select name,dbid from sysdatabases"), 7);

  const int t = handles[0];
  db.MoveFirst(t);
  EXPECT_EQ(db.ReadColByName(t, "name").text, "master");
  // dbid is read back as the text "1".
  EXPECT_EQ(db.ReadColByName(t, "dbid").text, "1");
  // Index 0, index 3 on two columns, index -1, a name in the wrong case, an unknown name and an
  // unknown handle all read as Empty with empty text.
  for (const ColumnValue& v : {db.ReadColByIndex(t, 0), db.ReadColByIndex(t, 3), db.ReadColByIndex(t, -1),
                               db.ReadColByName(t, "NAME"), db.ReadColByName(t, "nothing"), db.ReadColByIndex(99, 1)}) {
    EXPECT_EQ(v.kind, ValueKind::Empty);
    EXPECT_EQ(v.text, "");
  }
  // Past the last row: end flag, empty reads; MoveFirst comes back.
  while (!db.IsEOF(t)) db.MoveNext(t);
  EXPECT_EQ(db.ReadColByIndex(t, 1).text, "");
  db.MoveNext(t);
  EXPECT_TRUE(db.IsEOF(t));
  db.MoveFirst(t);
  EXPECT_EQ(db.ReadColByIndex(t, 1).text, "master");

  // Handle 0 closes every recordset, so all handles report the end and the next open gets slot 1
  // again.
  db.CloseTable(0);
  for (int h : handles) EXPECT_TRUE(db.IsEOF(h)) << h;
  EXPECT_EQ(db.OpenTable("select name,dbid from sysdatabases"), 1);
}

// A failing query returns 0 from both OpenTable and ExecuteSql and sets the SQL state, and the
// connection still takes the next query.
TEST_F(ConnectionOnServer, FailedQueryGivesNoRecordset) {
  SqlConnection db;
  ASSERT_TRUE(Connect(db));
  EXPECT_EQ(db.OpenTable("select name from nowhere"), 0);
  EXPECT_FALSE(db.LastSqlState().empty());
  EXPECT_EQ(db.ExecuteSql("select name from nowhere"), 0);
  // The connection still works afterwards.
  EXPECT_NE(db.OpenTable("select name,dbid from sysdatabases"), 0);
}

// ----------------------------------------------------------------- backups

const char kTime[] = "2015年12月29日10时25分31秒";

class ExecuteOnServer : public ConnectionOnServer {
 protected:
  // The file behind a server path on drive D, named in GBK.
  std::string LocalFile(const std::string& gbkName) const;

  double Seconds(std::chrono::steady_clock::time_point since) const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
  }
};

// The stand-in names files in its locale's codeset: GBK or UTF-8.
std::string GbkToUtf8(const std::string& gbk) {
  // A two-byte GBK character becomes three UTF-8 bytes and an ASCII byte stays one, so twice the
  // input size is enough; out is then cut to the bytes written.
  iconv_t cd = iconv_open("UTF-8", "GBK");
  std::string out(gbk.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(gbk.data());
  char* to = out.data();
  std::size_t inLeft = gbk.size(), outLeft = out.size();
  iconv(cd, &in, &inLeft, &to, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

std::string ExecuteOnServer::LocalFile(const std::string& gbkName) const {
  std::string gbk = gbkName, utf8 = GbkToUtf8(gbkName);
  for (std::string* name : {&gbk, &utf8})
    for (char& c : *name)
      if (c == '\\') c = '/';
  const std::string asGbk = server_->DriveFolder('D') + "/" + gbk;
  return FileExists(asGbk) ? asGbk : server_->DriveFolder('D') + "/" + utf8;
}

// The backup takes about 2 s; ExecuteSql comes back once the server has sent
// its last message, and the set is complete.
TEST_F(ExecuteOnServer, ReturnsWhenTheServerHasFinished) {
  server_->SetFaults("rate ZAVAZ 131072\n");
  SqlConnection db;
  ASSERT_TRUE(Connect(db));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(db.ExecuteSql(BackupStatement("ZAVAZ", "D:\\", kTime)), 1) << db.LastSqlState();
  // 1.5 s leaves a margin below the expected 2 s and still shows that ExecuteSql waited for the
  // slowed backup.
  EXPECT_GE(Seconds(start), 1.5);
  const std::string file = std::string("D:\\") + kTime + "Zelvar备份";
  EXPECT_TRUE(FileExists(LocalFile(file.substr(3))));
  // VERIFYONLY succeeds only on a complete backup set, which shows that the file was finished when
  // ExecuteSql returned.
  EXPECT_EQ(db.ExecuteSql("RESTORE VERIFYONLY FROM disk='" + file + "'"), 1) << db.LastSqlState();
}

// Names and folders that plain concatenation would break.
TEST_F(ExecuteOnServer, AwkwardNamesAndFoldersStillMakeOneStatement) {
  SqlConnection db;
  ASSERT_TRUE(Connect(db));
  // A folder name with a quote and brackets, which the backup and restore statements must carry
  // through unchanged.
  ASSERT_EQ(mkdir((server_->DriveFolder('D') + "/it's [1]").c_str(), 0700), 0);
  ASSERT_EQ(db.ExecuteSql(BackupStatement("数据库", "D:\\it's [1]\\", kTime)), 1) << db.LastSqlState();
  const std::string name = std::string("it's [1]\\") + kTime + "Zelvar备份";
  EXPECT_TRUE(FileExists(LocalFile(name)));
  EXPECT_EQ(db.ExecuteSql(RestoreStatement("数据库", "D:\\" + name)), 1) << db.LastSqlState();

  // A name that is no plain identifier reaches the server as one name, which
  // it does not know; nothing else runs.
  const std::size_t before = Received().size();
  // Exactly one statement reaches the server, with the whole text inside one bracketed name; it
  // fails because no such database exists.
  EXPECT_EQ(db.ExecuteSql(BackupStatement("ZAVAZ; drop database ZAVAZ --", "D:\\", kTime)), 0);
  ASSERT_EQ(Received().size(), before + 1);
  EXPECT_NE(Received().back().find("[ZAVAZ; drop database ZAVAZ --]"), std::string::npos);
  EXPECT_NE(db.OpenTable("select name,dbid from sysdatabases"), 0);
  // An empty database name also returns 0.
  EXPECT_EQ(db.ExecuteSql(BackupStatement("", "D:\\", kTime)), 0);
}

TEST_F(ExecuteOnServer, ErrorAfterProgressFails) {
  server_->SetFaults("error ZAVAZ 50\n");
  SqlConnection db;
  ASSERT_TRUE(Connect(db));
  EXPECT_EQ(db.ExecuteSql(BackupStatement("ZAVAZ", "D:\\", kTime)), 0);
  EXPECT_FALSE(db.LastSqlState().empty());
  // SQL state class 01 is a warning, so the state must be an error and not just a warning.
  EXPECT_NE(db.LastSqlState().substr(0, 2), "01");
  // A server error is not a lost link.
  EXPECT_FALSE(db.LinkLost()) << db.LastSqlState();
  // The statement is over: the connection takes the next one.
  EXPECT_NE(db.OpenTable("select name,dbid from sysdatabases"), 0);
}

// The first result is fine, the error comes with a later one.
TEST_F(ExecuteOnServer, ErrorInALaterResultFails) {
  server_->SetFaults("error ZAVAZ 50\n");
  SqlConnection db;
  ASSERT_TRUE(Connect(db));
  // In a batch, the error from the backup's later result fails the whole call, and so does a
  // failing second select.
  EXPECT_EQ(db.ExecuteSql("select name from sysdatabases " + BackupStatement("ZAVAZ", "D:\\", kTime)), 0);
  EXPECT_EQ(db.ExecuteSql("select 1 select name from nowhere"), 0);
  EXPECT_EQ(db.ExecuteSql("select 1 select 2"), 1) << db.LastSqlState();
}

TEST_F(ExecuteOnServer, DroppedConnectionFails) {
  server_->SetFaults("drop ZAVAZ 50\n");
  SqlConnection db;
  ASSERT_TRUE(Connect(db));
  EXPECT_EQ(db.ExecuteSql(BackupStatement("ZAVAZ", "D:\\", kTime)), 0);
  // A dropped link gives class 08, and LinkLost is true.
  EXPECT_EQ(db.LastSqlState().substr(0, 2), "08") << db.LastSqlState();
  EXPECT_TRUE(db.LinkLost()) << db.LastSqlState();
  // Each call says it anew: the link is still gone, and a new one works.
  EXPECT_EQ(db.OpenTable("select name,dbid from sysdatabases"), 0);
  // The next call fails too and again reports the lost link; a fresh Connect clears it.
  EXPECT_TRUE(db.LinkLost()) << db.LastSqlState();
  server_->SetFaults("");
  ASSERT_TRUE(Connect(db));
  EXPECT_FALSE(db.LinkLost());
  EXPECT_EQ(db.ExecuteSql("select 1"), 1) << db.LastSqlState();
  EXPECT_FALSE(db.LinkLost());
}

TEST_F(ExecuteOnServer, LongSilenceIsNoTimeout) {
  server_->SetFaults("pause ZAVAZ 50 20\n");
  SqlConnection db;
  ASSERT_TRUE(Connect(db));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(db.ExecuteSql(BackupStatement("ZAVAZ", "D:\\", kTime)), 1) << db.LastSqlState();
  // Without a timeout argument, ExecuteSql waits through the server's pause and succeeds after at
  // least 19 s.
  EXPECT_GE(Seconds(start), 19.0);
}

TEST_F(ExecuteOnServer, QueryTimeoutWhenAsked) {
  server_->SetFaults("pause ZAVAZ 50 30\n");
  SqlConnection db;
  ASSERT_TRUE(Connect(db));
  const auto start = std::chrono::steady_clock::now();
  // The second argument is a query timeout of 2; the call gives up with 0 well before the pause
  // ends.
  EXPECT_EQ(db.ExecuteSql(BackupStatement("ZAVAZ", "D:\\", kTime), 2), 0);
  EXPECT_LT(Seconds(start), 25.0);
  EXPECT_FALSE(db.LastSqlState().empty());
}

}  // namespace
