// The stand-in through unixODBC and the FreeTDS driver, called the way the
// backup program calls them (ODBC 2 environment, SQLPrepare + SQLExecute,
// full drain), with the program's GBK client charset.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdlib>
#include <fstream>

#include <memory>
#include <thread>

#include "odbc_client.h"
#include "standin_process.h"

namespace {

// Runs once for the whole test binary. It builds the unixODBC and FreeTDS configuration in a
// temporary folder and points the process at it through environment variables before any test
// loads the driver.
class OdbcEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<testsupport::TempDir>("standin-odbc");
    const std::string& dir = dir_->path();
    std::string cmd = std::string("sh ") + STANDIN_ODBC_CONFIG_SCRIPT + " " + dir + " x86_64";
    // The script gets the folder and an architecture name; a nonzero exit status fails setup here.
    ASSERT_EQ(0, std::system(cmd.c_str()));
    // With the overwrite flag set to 1, these values replace any from the caller's environment.
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("FREETDSCONF", (dir + "/freetds.conf").c_str(), 1);
    // FreeTDS converts ANSI ODBC strings to the codeset of the process locale
    // (its freetds.conf "client charset" is not used for that), so the
    // program's GBK needs a GBK locale, as Wine gives it under zh_CN.GBK.
    // make-odbc-config.sh builds one in DIR/locale.
    setenv("LOCPATH", (dir + "/locale").c_str(), 1);
    // Tests that compare GBK bytes skip themselves when this locale could not be set, so they do
    // not fail.
    gbk_locale = setlocale(LC_ALL, "zh_CN.GBK") != nullptr;
  }
  static bool gbk_locale;
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<testsupport::TempDir> dir_;
};
bool OdbcEnvironment::gbk_locale = false;
// Registered during static initialization, so gtest runs SetUp before the first test and TearDown
// after the last; gtest takes ownership of the object.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new OdbcEnvironment);

// The buffer is twice the input plus 4, which is enough because a GBK character is never longer
// than its UTF-8 form. For example, "测试库" is 9 UTF-8 bytes: the buffer is 22, outl is left at 16,
// and the string is cut to 6 bytes.
std::string to_gbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inl = utf8.size(), outl = out.size();
  char* o = out.data();
  iconv(cd, &in, &inl, &o, &outl);
  iconv_close(cd);
  out.resize(out.size() - outl);
  return out;
}

bool exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

class OdbcTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(srv.start()); }
  std::string conn_str(const std::string& db = "master", const std::string& pwd = "plumcart48203957") {
    // The program's own form of the string, data-source file included.
    return "ODBC;FILEDSN=C:\\x\\~sqlsrv.dsn;DRIVER=SQL Server;SERVER=127.0.0.1," + std::to_string(srv.port()) +
           ";UID=sa;PWD=" + pwd + ";DATABASE=" + db + ";WSID=PC1;";
  }
  void connect(OdbcClient& c, const std::string& db = "master") {
    SQLRETURN rc = c.connect(conn_str(db));
    // A fatal assertion in a helper returns only from the helper; the failure still counts against
    // the test.
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << rc << " " << (c.last_messages.empty() ? "" : c.last_messages[0]);
  }
  // Every test gets a fresh server with two extra seeded databases, one of them with a Chinese
  // name for the GBK checks.
  StandinProcess srv{{"--seed", "ZAVAZ:1048576", "--seed", "测试库:65536"}};
};

TEST_F(OdbcTest, ListsDatabasesInDbidOrderWithGbkNames) {
  if (!OdbcEnvironment::gbk_locale) GTEST_SKIP() << "no zh_CN.GBK locale could be built (localedef)";
  OdbcClient c;
  connect(c);
  // Both direct and prepared execution must list the six rows in dbid order: master first, msdb
  // fourth, the seeded ZAVAZ fifth and the Chinese-named database last.
  for (bool direct : {true, false}) {
    auto rows = c.query("select name,dbid from sysdatabases", direct);
    ASSERT_EQ(6u, rows.size());
    EXPECT_EQ((std::vector<std::string>{"master", "1"}), rows[0]);
    EXPECT_EQ((std::vector<std::string>{"msdb", "4"}), rows[3]);
    EXPECT_EQ((std::vector<std::string>{"ZAVAZ", "5"}), rows[4]);
    EXPECT_EQ(to_gbk("测试库"), rows[5][0]) << "the driver must hand names out in the GBK client charset";
  }
}

// SQLNumResultCols between SQLPrepare and SQLExecute makes the driver send
// sp_prepare and then sp_execute.
TEST_F(OdbcTest, DescribeBeforeExecuteUsesPrepareThenExecute) {
  // Uses raw ODBC calls because OdbcClient never asks for the column count between SQLPrepare and
  // SQLExecute.
  SQLHENV env;
  SQLHDBC dbc;
  SQLHSTMT st;
  SQLAllocEnv(&env);
  SQLAllocConnect(env, &dbc);
  std::string cs = conn_str();
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
  SQLAllocStmt(dbc, &st);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)"select name,dbid from sysdatabases", SQL_NTS)));
  SQLSMALLINT cols = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLNumResultCols(st, &cols)));
  EXPECT_EQ(2, cols);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecute(st)));
  int rows = 0;
  while (SQL_SUCCEEDED(SQLFetch(st))) ++rows;
  EXPECT_EQ(6, rows);
  SQLFreeStmt(st, SQL_DROP);
  SQLDisconnect(dbc);
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
  std::string log = srv.read_log();
  // The statement log is tab-separated: the kind of request with the procedure name, then the
  // status, then the SQL text.
  EXPECT_NE(std::string::npos, log.find("\trpc:sp_prepare\tok\tselect name,dbid from sysdatabases")) << log;
  EXPECT_NE(std::string::npos, log.find("\trpc:sp_execute\tok\tselect name,dbid from sysdatabases")) << log;
}

TEST_F(OdbcTest, WrongPasswordIsLoginFailed) {
  OdbcClient c;
  // The error comes at connect time, so its message is in last_messages, which are read from the
  // connection handle.
  EXPECT_EQ(SQL_ERROR, c.connect(conn_str("master", "nope")));
  bool found = false;
  for (const auto& m : c.last_messages) found |= m.find("Login failed for user 'sa'.") != std::string::npos;
  EXPECT_TRUE(found);
}

TEST_F(OdbcTest, PreparedBackupThenRestoreReportsProgressAndFinalMessages) {
  if (!OdbcEnvironment::gbk_locale) GTEST_SKIP() << "no zh_CN.GBK locale could be built (localedef)";
  OdbcClient c;
  connect(c);
  // The folder must already exist on the server's drive D:. Its apostrophe appears doubled in the
  // SQL literal below.
  ASSERT_EQ(0, mkdir((srv.drive_d() + "/it's").c_str(), 0700));
  // GBK bytes, as the program sends them; the folder holds a quote.
  std::string file = to_gbk("D:\\it''s\\2015年12月29日10时25分31秒Zelvar备份");
  auto calls = c.execute("backup database ZAVAZ to disk='" + file + "'");
  EXPECT_FALSE(any_rc(calls, SQL_ERROR)) << describe(calls);
  EXPECT_TRUE(any_message(calls, "10 percent processed.")) << describe(calls);
  EXPECT_TRUE(any_message(calls, "Processed 128 pages for database 'ZAVAZ', file 'ZAVAZ' on file 1."))
      << describe(calls);
  EXPECT_TRUE(any_message(calls, "BACKUP DATABASE successfully processed")) << describe(calls);
  // The file exists under the UTF-8 name with a single quote, so the server decoded the GBK path
  // and undid the doubled quote.
  EXPECT_TRUE(exists(srv.drive_d() + "/it's/2015年12月29日10时25分31秒Zelvar备份"));

  calls = c.execute("RESTORE DATABASE ZAVAZ FROM disk='" + file + "'");
  EXPECT_FALSE(any_rc(calls, SQL_ERROR)) << describe(calls);
  EXPECT_TRUE(any_message(calls, "RESTORE DATABASE successfully processed")) << describe(calls);

  // A Chinese database name, quoted as the program's bracket rewrite sends it.
  ASSERT_EQ(0, mkdir((srv.drive_d() + "/备份").c_str(), 0700));
  // The same database is named with double quotes here and with brackets in the restore below.
  calls = c.execute(to_gbk("backup database \"测试库\" to disk='D:\\备份\\测试'"));
  EXPECT_FALSE(any_rc(calls, SQL_ERROR)) << describe(calls);
  EXPECT_TRUE(any_message(calls, to_gbk("Processed 8 pages for database '测试库', file '测试库' on file 1.")))
      << describe(calls);
  EXPECT_TRUE(exists(srv.drive_d() + "/备份/测试"));
  calls = c.execute(to_gbk("RESTORE DATABASE [测试库] FROM disk='D:\\备份\\测试'"));
  EXPECT_FALSE(any_rc(calls, SQL_ERROR)) << describe(calls);
}

// Each progress message is a result of its own, for the program's ODBC 2
// environment too: SQLExecute returns at the first one, and an error after
// progress comes with SQLMoreResults.
TEST_F(OdbcTest, ErrorAfterProgressComesWithSqlMoreResults) {
  // Under this fault, the assertions below expect the ZAVAZ backup to report 30 percent and then
  // end abnormally.
  srv.set_faults("error ZAVAZ 30\n");
  for (bool odbc3 : {false, true})
    for (bool direct : {false, true}) {
      OdbcClient c(odbc3);
      connect(c);
      // Each of the four runs uses its own file. For example, an ODBC 2 environment with direct
      // execution gives D:\e01.
      std::string file = "D:\\e" + std::to_string(odbc3) + std::to_string(direct);
      auto calls = c.execute("backup database ZAVAZ to disk='" + file + "'", direct);
      // A direct call records SQLExecDirect first, while a prepared call records SQLPrepare first,
      // which puts SQLExecute at index 1.
      const OdbcCall& exec = calls[direct ? 0 : 1];
      EXPECT_EQ(SQL_SUCCESS_WITH_INFO, exec.rc) << describe(calls);
      // A single message on the execute call shows that execution returned at the first progress
      // result.
      ASSERT_EQ(1u, exec.messages.size()) << describe(calls);
      EXPECT_NE(std::string::npos, exec.messages[0].find("10 percent processed.")) << describe(calls);
      EXPECT_TRUE(any_message(calls, "30 percent processed.")) << describe(calls);
      EXPECT_TRUE(any_message(calls, "BACKUP DATABASE is terminating abnormally.")) << describe(calls);
      ASSERT_GE(calls.size(), 3u);
      // The vector ends with SQLFreeStmt, so the entry before it is the SQLMoreResults that ended
      // the drain; the error must arrive there.
      EXPECT_EQ("SQLMoreResults", calls[calls.size() - 2].call) << describe(calls);
      EXPECT_EQ(SQL_ERROR, calls[calls.size() - 2].rc) << describe(calls);
      EXPECT_FALSE(exists(srv.drive_d() + "/e" + std::to_string(odbc3) + std::to_string(direct)));
    }
}

TEST_F(OdbcTest, FailuresGiveTheServerErrors) {
  OdbcClient c;
  connect(c);
  // The folder exists but the fault marks it unwritable, so the server has to answer with error 5,
  // not the missing-path error 3.
  srv.set_faults("unwritable D:\\locked\\\n");
  ASSERT_EQ(0, mkdir((srv.drive_d() + "/locked").c_str(), 0700));
  struct Case {
    std::string sql, expect;
  } cases[] = {
      {"backup database ZAVAZ to disk='D:\\missing\\x'",
       "Operating system error 3(The system cannot find the path specified.)."},
      {"backup database ZAVAZ to disk='Q:\\x'", "Cannot open backup device 'Q:\\x'."},
      {"backup database ZAVAZ to disk='D:\\locked\\x'", "Operating system error 5(Access is denied.)."},
      {"backup database NOPE to disk='D:\\x'", "Database 'NOPE' does not exist."},
      {"restore database ZAVAZ from disk='D:\\absent'",
       "Operating system error 2(The system cannot find the file specified.)."},
      {"selec 1", "Incorrect syntax near"},
  };
  // Every case must give both an error return and the server's own message text.
  for (const auto& k : cases) {
    auto calls = c.execute(k.sql);
    EXPECT_TRUE(any_rc(calls, SQL_ERROR)) << k.sql << "\n" << describe(calls);
    EXPECT_TRUE(any_message(calls, k.expect)) << k.sql << "\n" << describe(calls);
  }
}

TEST_F(OdbcTest, RestoreRefusesADatabaseInUseByAnotherConnection) {
  OdbcClient a, b;
  connect(a);
  // b is connected with ZAVAZ as its database, so the restore must find that database in use.
  connect(b, "ZAVAZ");
  auto calls = a.execute("backup database ZAVAZ to disk='D:\\u'");
  ASSERT_FALSE(any_rc(calls, SQL_ERROR)) << describe(calls);
  calls = a.execute("restore database ZAVAZ from disk='D:\\u'");
  EXPECT_TRUE(any_message(calls, "Exclusive access could not be obtained because the database is in use."))
      << describe(calls);
  b.disconnect();
  // Gives the server time to notice b's disconnect before the retry.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The retry writes the name in lower case and must still succeed.
  calls = a.execute("restore database zavaz from disk='D:\\u'");
  EXPECT_FALSE(any_rc(calls, SQL_ERROR)) << describe(calls);
}

// A backup whose client walks away before the last result must not leave a
// file that a restore takes for complete.
TEST_F(OdbcTest, AbandonedBackupLeavesNothingRestorable) {
  OdbcClient c;
  connect(c);
  // The slow cases set a rate fault before the backup starts; the fast cases run with no faults.
  struct Case {
    const char* name;
    const char* faults;
    bool odbc3, direct, cancel;
  } cases[] = {
      {"slow-prepared-free", "rate ZAVAZ 262144\n", false, false, false},
      {"slow-direct-cancel", "rate ZAVAZ 262144\n", true, true, true},
      {"fast-prepared-free", "", false, false, false},
      {"fast-direct-free", "", true, true, false},
  };
  for (const auto& k : cases) {
    srv.set_faults(k.faults);
    OdbcClient quitter(k.odbc3);
    connect(quitter);
    std::string file = std::string("D:\\") + k.name;
    // start returns at the first progress result and leaves the rest of the backup unread.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, quitter.start("backup database ZAVAZ to disk='" + file + "'", k.direct)) << k.name;
    if (k.cancel) quitter.cancel();
    quitter.drop();
    // Cleared so that the verify and the next case run without the fault.
    srv.set_faults("");
    // Gives the server time to see the dropped statement before the file is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto calls = c.execute("restore verifyonly from disk='" + file + "'");
    // The verify must fail in every case: no abandoned backup may leave a file that reads as
    // complete.
    EXPECT_TRUE(any_rc(calls, SQL_ERROR)) << k.name << "\n" << describe(calls);
  }
  // At least one case must have logged a rollback.
  EXPECT_NE(std::string::npos, srv.read_log().find("backup-rollback"));
}

// A backup that stays silent past the query timeout is cancelled by the
// driver, and that cancel rolls it back.
TEST_F(OdbcTest, QueryTimeoutDuringASilentPauseCancelsAndRollsBack) {
  OdbcClient c;
  connect(c);
  // The assertions below expect this fault to keep the backup silent after its 20 percent message
  // for longer than the 2-second query timeout passed to execute.
  srv.set_faults("pause ZAVAZ 20 5\n");
  auto calls = c.execute("backup database ZAVAZ to disk='D:\\silent'", false, 2);
  EXPECT_TRUE(any_message(calls, "20 percent processed.")) << describe(calls);
  EXPECT_TRUE(any_rc(calls, SQL_ERROR)) << describe(calls);
  srv.set_faults("");
  calls = c.execute("restore verifyonly from disk='D:\\silent'");
  EXPECT_TRUE(any_rc(calls, SQL_ERROR)) << describe(calls);
  // A plain query must still work on the same connection after the timeout.
  calls = c.execute("select name,dbid from sysdatabases");
  EXPECT_FALSE(any_rc(calls, SQL_ERROR)) << "the connection goes on\n" << describe(calls);
}

TEST_F(OdbcTest, DamagedBackupIsRefusedAndTheDatabaseStaysAsItWas) {
  OdbcClient c;
  connect(c);
  ASSERT_FALSE(any_rc(c.execute("backup database ZAVAZ to disk='D:\\good'"), SQL_ERROR));
  // The database file is read before the damaged restores so it can be compared with its later
  // state.
  std::ifstream db(srv.dir() + "/data/ZAVAZ.mdf", std::ios::binary);
  std::string before((std::istreambuf_iterator<char>(db)), {});
  // Flip one byte in the middle of the data.
  std::string path = srv.drive_d() + "/good";
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(500000);
  char ch;
  f.seekg(500000);
  f.get(ch);
  f.seekp(500000);
  // XOR with 0x55 changes the byte whatever its value, so the backup is always damaged.
  f.put(char(ch ^ 0x55));
  f.close();
  // A second file that is not a backup at all.
  std::ofstream(srv.drive_d() + "/junk") << "this is not a backup";
  auto calls = c.execute("restore database ZAVAZ from disk='D:\\good'");
  EXPECT_TRUE(any_message(calls, "RESTORE detected an error on page")) << describe(calls);
  EXPECT_TRUE(any_message(calls, "RESTORE DATABASE is terminating abnormally.")) << describe(calls);
  calls = c.execute("restore database ZAVAZ from disk='D:\\junk'");
  EXPECT_TRUE(any_message(calls, "is incorrectly formed")) << describe(calls);
  std::ifstream db2(srv.dir() + "/data/ZAVAZ.mdf", std::ios::binary);
  std::string after((std::istreambuf_iterator<char>(db2)), {});
  // Neither of the failed restores may change the database file.
  EXPECT_TRUE(before == after);
}

}  // namespace
