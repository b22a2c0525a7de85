// SqlConnection against FreeTDS: the parts that need no database server
// (refused and silent listeners), then the stand-in server.
#include "connection/sql_connection.h"

#include <arpa/inet.h>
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

#include "connection/odbc_platform.h"
#include "connection/odbc_text.h"
#include "support/standin.h"

namespace {

using testsupport::FileExists;
using testsupport::ReadFile;
using testsupport::StandIn;
using testsupport::TempDir;

// A loopback TCP listener that accepts connections and never answers.
class SilentListener {
 public:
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
  ~SilentListener() {
    if (client_ >= 0) close(client_);
    close(fd_);
  }
  int port() const { return port_; }
  void Hangup() {
    if (client_ >= 0) close(client_);
    client_ = -1;
  }
  bool Accept(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    client_ = accept(fd_, nullptr, nullptr);
    return client_ >= 0;
  }

 private:
  int fd_ = -1, client_ = -1, port_ = 0;
};

// A port on which nothing listens.
int UnusedPort() {
  SilentListener probe;
  return probe.port();
}

// Each test gets its own temporary folder, so the data-source file can be
// watched.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::UseTestOdbcConfiguration();
    const char* previous = std::getenv("TMPDIR");
    savedTmp_ = previous ? previous : "";
    hadTmp_ = previous != nullptr;
    setenv("TMPDIR", tmp_.path().c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_) setenv("TMPDIR", savedTmp_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  std::string DataSourceFile() const { return tmp_.path() + "/~sqlsrv.dsn"; }

  TempDir tmp_;

 private:
  std::string savedTmp_;
  bool hadTmp_ = false;
};

TEST_F(ConnectionTest, WithoutConnectionEverythingReportsNothing) {
  SqlConnection db;
  EXPECT_FALSE(db.IsConnected());
  EXPECT_EQ(db.ExecuteSql("select 1"), 0);
  EXPECT_EQ(db.LastSqlState().substr(0, 2), "08");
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

TEST_F(ConnectionTest, NoServerListeningFailsAtOnceAndLeavesNoFile) {
  SqlConnection db;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(db.OpenSqlServerDatabase("127.0.0.1," + std::to_string(UnusedPort()), "sa",
                                     "plumcart48203957", "master", false, true),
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
  auto attempt = std::async(std::launch::async, [&] {
    return db.OpenSqlServerDatabase(server, "sa", "plumcart48203957", "master", false, true);
  });
  ASSERT_TRUE(listener.Accept(10000));
  const std::string content = ReadFile(DataSourceFile());
  EXPECT_EQ(content, DataSourceFileContent(server, "sa", "master", ComputerNameForConnection()));
  EXPECT_EQ(content.find("plumcart"), std::string::npos);

  if (attempt.wait_for(std::chrono::seconds(40)) != std::future_status::ready) {
    listener.Hangup();  // lets the attempt end so that the test does not hang
    FAIL() << "the login timeout was not applied";
  }
  EXPECT_EQ(attempt.get(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(FileExists(DataSourceFile()));
  EXPECT_FALSE(db.IsConnected());
}

// --------------------------------------------------------------- stand-in

const char kPassword[] = "plumcart48203957";

std::string Unescaped(const std::string& logged) {
  std::string text;
  for (std::size_t i = 0; i < logged.size(); ++i) {
    if (logged[i] != '\\' || i + 1 == logged.size()) {
      text += logged[i];
      continue;
    }
    const char c = logged[++i];
    text += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
  }
  return text;
}

class ServerTest : public ConnectionTest {
 protected:
  void SetUp() override {
    ConnectionTest::SetUp();
    StandIn::Options options;
    options.drives = {'D'};
    options.seeds = {"ZAVAZ:262144", u8"数据库:4096"};
    server_ = std::make_unique<StandIn>(options);
    ASSERT_TRUE(server_->Start()) << server_->error();
  }

  bool Connect(SqlConnection& db, const std::string& password = kPassword) {
    return db.OpenSqlServerDatabase(server_->server(), "sa", password, "master", false, true) == 1;
  }

  // Statements the server received, unescaped, in order.
  std::vector<std::string> Received() const {
    std::vector<std::string> texts;
    for (const auto& s : server_->LoggedStatements()) texts.push_back(Unescaped(s));
    return texts;
  }

  std::vector<std::string> LogLinesOfKind(const std::string& kind) const {
    std::vector<std::string> lines;
    for (const auto& line : server_->LogLines())
      if (line.find("\t" + kind + "\t") != std::string::npos) lines.push_back(line);
    return lines;
  }

  std::unique_ptr<StandIn> server_;
};

TEST_F(ServerTest, OpensWithTheRightPasswordOnly) {
  SqlConnection db;
  ASSERT_TRUE(Connect(db)) << db.LastSqlState();
  EXPECT_TRUE(db.IsConnected());
  EXPECT_EQ(db.IdentifierQuoteChar(), '"');
  EXPECT_FALSE(FileExists(DataSourceFile()));

  SqlConnection other;
  EXPECT_FALSE(Connect(other, "wrong"));
  EXPECT_FALSE(other.IsConnected());
  EXPECT_FALSE(other.LastSqlState().empty());
  EXPECT_FALSE(FileExists(DataSourceFile()));
}

TEST_F(ServerTest, FailedOpenLeavesTheConnectionWorking) {
  SqlConnection db;
  ASSERT_TRUE(Connect(db));
  EXPECT_FALSE(Connect(db, "wrong"));
  EXPECT_EQ(db.OpenSqlServerDatabase("127.0.0.1," + std::to_string(UnusedPort()), "sa",
                                     kPassword, "master", false, true),
            0);
  EXPECT_TRUE(db.IsConnected());
  EXPECT_EQ(db.ExecuteSql("select 1"), 1) << db.LastSqlState();
  // A second successful open replaces the connection.
  ASSERT_TRUE(Connect(db));
  EXPECT_EQ(db.ExecuteSql("select 2"), 1);
  db.CloseDatabase();
  EXPECT_FALSE(db.IsConnected());
  EXPECT_EQ(db.ExecuteSql("select 3"), 0);
}

TEST_F(ServerTest, EmptyStatementIsNotSent) {
  SqlConnection db;
  ASSERT_TRUE(Connect(db));
  const std::size_t before = Received().size();
  EXPECT_EQ(db.ExecuteSql(""), 0);
  EXPECT_EQ(db.OpenTable(""), 0);
  EXPECT_EQ(Received().size(), before);
}

// What the server received after the rewrite, with GBK characters whose
// second byte is a bracket (B0 5B is 癧, B0 5D is 癩).
TEST_F(ServerTest, BracketsAreRewrittenOutsideLiteralsOnly) {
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
    db.ExecuteSql(c.sent);
    ASSERT_FALSE(Received().empty());
    EXPECT_EQ(Received().back(), c.received);
  }
}

}  // namespace
