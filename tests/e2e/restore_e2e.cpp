// Restore through the real open-file dialog, with the real program under Wine
// and the stand-in server. The backup files are made by a second client.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/e2e/backup_audit.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/log_texts.h"
#include "tests/e2e/odbc_trace.h"

namespace {

std::vector<LogEntry> Restores(const StandIn& server) {
  std::vector<LogEntry> restores;
  for (const LogEntry& e : server.Statements())
    if (e.text.rfind("RESTORE DATABASE ", 0) == 0) restores.push_back(e);
  return restores;
}

class RestoreE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveSettingsFile();
    ASSERT_TRUE(server_.Start("--seed ZAVAZ:1048576"));
    ASSERT_TRUE(CreateDirectoryA(folders_.d.c_str(), nullptr));
    backupFile_ = folders_.d + "full.bak";
    original_ = ReadFileBytes(server_.DatabaseFile("ZAVAZ"));
    OdbcClient client;
    ASSERT_TRUE(client.Connect(server_.Server())) << client.LastError();
    ASSERT_TRUE(client.Execute("backup database ZAVAZ to disk='" + backupFile_ + "'")) << client.LastError();
    setupConnection_ = server_.LastConnection();
  }
  void TearDown() override {
    if (app_.Running()) {
      app_.Close();
      app_.WaitExit();
    }
  }

  // Saved settings, connected start, window back from the tray. An interval
  // of 0 leaves 时钟1 stopped.
  void StartConnected(const std::string& interval = "0") {
    WriteSettings(
        {server_.Server(), kStandInLogin, kStandInPassword, folders_.d, folders_.e, folders_.f, interval, "ZAVAZ"});
    ASSERT_TRUE(app_.Start());
    ASSERT_TRUE(WaitFor([&] { return app_.Query(kQueryTrayShown) == 1 && !app_.Visible(); }, 20000));
    ShowWindow();
  }
  void ShowWindow() {
    app_.SendTray(WM_LBUTTONUP);
    ASSERT_TRUE(WaitFor([&] { return app_.Visible(); }));
  }
  void ChangeDatabase() { ASSERT_TRUE(WriteFileBytes(server_.DatabaseFile("ZAVAZ"), std::string(8192, 'x'))); }
  // Clicks the restore button, picks the file and returns the message shown.
  std::string Restore(const std::string& path) {
    app_.Click(Control::按钮3);
    HWND dialog = app_.WaitForFileDialog(kRestoreDialogTitle);
    if (!dialog) return "(no dialog)";
    app_.ChooseInFileDialog(dialog, path);
    return app_.AnswerMessageBox(60000);
  }

  StandIn server_{ScenarioName()};
  BackupFolders folders_ = FreshBackupFolders(ScenarioName());
  std::string backupFile_, original_;
  int setupConnection_ = 0;  // the set-up client's
  ProgramUnderTest app_;
};

}  // namespace

TEST_F(RestoreE2E, ReplacesTheDatabaseAndTheNextDialogProposesThePath) {
  StartConnected();
  ChangeDatabase();
  app_.Click(Control::按钮3);
  HWND dialog = app_.WaitForFileDialog(kRestoreDialogTitle);
  ASSERT_NE(nullptr, dialog);
  EXPECT_FALSE(IsWindowEnabled(app_.Window())) << "modal over the main window";
  SaveScreenshot("restore-dialog");
  app_.ChooseInFileDialog(dialog, backupFile_);
  EXPECT_EQ(kRestored, app_.AnswerMessageBox(60000));
  EXPECT_TRUE(ReadFileBytes(server_.DatabaseFile("ZAVAZ")) == original_);
  std::vector<LogEntry> restores = Restores(server_);
  ASSERT_EQ(1u, restores.size());
  EXPECT_EQ("RESTORE DATABASE ZAVAZ FROM disk='" + backupFile_ + "'", restores[0].text);
  EXPECT_EQ("ok", restores[0].outcome);
  EXPECT_EQ("连接数据库成功", app_.Text(Control::编辑框5)) << "no log line";

  // The second dialog starts from the path chosen in the first; cancelling
  // it sends nothing and shows nothing.
  app_.Click(Control::按钮3);
  dialog = app_.WaitForFileDialog(kRestoreDialogTitle);
  ASSERT_NE(nullptr, dialog);
  const std::string proposed = app_.FileNameField(dialog);
  EXPECT_TRUE(proposed == backupFile_ || proposed == "full.bak") << proposed;
  app_.CancelFileDialog(dialog);
  // A restore or a message after the dialog would come before the program
  // takes a message of ours: the statement blocks its thread, and a box
  // exists before the box's own loop answers.
  ASSERT_TRUE(app_.Responsive(60000));
  EXPECT_EQ(nullptr, app_.FindMessageBox());
  EXPECT_EQ(1u, Restores(server_).size());
  EXPECT_TRUE(IsWindowEnabled(app_.Window()));
}

TEST_F(RestoreE2E, WithoutAConnectionTheDialogIsShownAndTheRestoreFails) {
  // No settings: no connection. The driver manager's trace shows whatever
  // the program asks of ODBC, a server named or not.
  OdbcTrace trace(ScenarioName() + ".odbc");
  ASSERT_TRUE(app_.StartThroughShell(trace.Variables()));
  ASSERT_TRUE(WaitFor([&] { return app_.Visible(); }));
  ChangeDatabase();
  EXPECT_EQ(kRestoreFailed, Restore(backupFile_));
  EXPECT_TRUE(Restores(server_).empty());
  EXPECT_EQ(std::string(8192, 'x'), ReadFileBytes(server_.DatabaseFile("ZAVAZ")));
  // Nothing was sent, not even an attempt to connect.
  for (const char* call : {"SQLDriverConnect", "SQLAllocStmt", "SQLExecDirect", "SQLPrepare"})
    EXPECT_EQ(0, trace.Calls(call)) << call << "\n" << trace.Text();
  ExpectConnectButtonIsFirstTraced(app_, server_, trace);
}

TEST_F(RestoreE2E, DatabaseInUseIsNotReplaced) {
  StartConnected();
  // Connected after the program started: a program started later would
  // inherit this connection's socket and keep it open.
  OdbcClient user;
  ASSERT_TRUE(user.Connect(server_.Server(), "ZAVAZ")) << user.LastError();
  ChangeDatabase();
  EXPECT_EQ(kRestoreFailed, Restore(backupFile_));
  std::vector<LogEntry> restores = Restores(server_);
  ASSERT_EQ(1u, restores.size());
  EXPECT_EQ("error 3101,3013", restores[0].outcome);
  EXPECT_EQ(std::string(8192, 'x'), ReadFileBytes(server_.DatabaseFile("ZAVAZ")));

  // Once nobody uses it, the same file restores.
  auto disconnects = [&] {
    int n = 0;
    for (const LogEntry& e : server_.Log()) n += e.kind == "disconnect";
    return n;
  };
  const int connected = disconnects();
  user.Close();
  ASSERT_TRUE(WaitFor([&] { return disconnects() > connected; }));
  EXPECT_EQ(kRestored, Restore(backupFile_));
  EXPECT_TRUE(ReadFileBytes(server_.DatabaseFile("ZAVAZ")) == original_);
}

// Timer ticks go on while the result message waits for its OK: a backup that
// falls due then runs in full.
TEST_F(RestoreE2E, BackupTickDuringTheResultMessageRunsInFull) {
  StartConnected("0.001");  // 3.6 s
  app_.Click(Control::按钮3);
  HWND dialog = app_.WaitForFileDialog(kRestoreDialogTitle);
  ASSERT_NE(nullptr, dialog);
  app_.ChooseInFileDialog(dialog, backupFile_);
  HWND box = app_.WaitForMessageBox(60000);
  ASSERT_NE(nullptr, box);
  EXPECT_EQ(kRestored, app_.MessageBoxText(box));
  auto backups = [&] {
    int n = 0;
    for (const LogEntry& e : server_.Statements())
      if (e.text.rfind("backup database ZAVAZ", 0) == 0 && e.outcome == "ok") ++n;
    return n;
  };
  const int before = backups();
  const std::string log = app_.Text(Control::编辑框5);
  ASSERT_TRUE(WaitFor([&] { return backups() >= before + 3; }, 15000)) << "a whole chain while the box is open";
  EXPECT_TRUE(WaitFor([&] { return app_.Text(Control::编辑框5).size() > log.size(); }));
  EXPECT_NE(std::string::npos, app_.Text(Control::编辑框5).find("备份成功", log.size()));
  EXPECT_TRUE(IsWindow(box)) << "the box is still waiting";
  SaveScreenshot("tick-during-message");
  app_.PressOk(box);
  EXPECT_FALSE(IsWindow(box));
  // Every success of the program stands on its own three complete files;
  // the set-up's own backup (another connection) is no tick of its.
  std::set<int> program;
  for (const LogEntry& e : server_.Log())
    if (e.kind == "login" && e.outcome == "ok" && e.conn != setupConnection_) program.insert(e.conn);
  ExpectEverySuccessHasItsCompleteFiles(server_, folders_, "ZAVAZ", {CloseAndRecord(app_, "program", program)});
}
