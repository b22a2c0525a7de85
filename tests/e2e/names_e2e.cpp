// Names that plain concatenation would break, with the real program under
// Wine and the stand-in server: databases named after a reserved keyword or
// with full-width punctuation are backed up on the timer and restored, and a
// password holding the connection string's separators logs in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/scrambler.h"
#include "tests/e2e/backup_audit.h"
#include "tests/e2e/driver.h"
#include "tests/e2e/log_texts.h"

namespace {

class NamesE2E : public ::testing::Test {
 protected:
  void SetUp() override { RemoveSettingsFile(); }
  void TearDown() override { StopProgram(); }

  void StopProgram() {
    if (app_.Running()) {
      app_.Close();
      app_.WaitExit();
    }
  }

  // The server with the database `name`: seeded when it is plain ASCII,
  // else made by a second client from a backup of a seeded one (the server's
  // command line does not carry GBK names).
  void StartServerWith(const std::string& name, bool seeded) {
    ASSERT_TRUE(server_.Start("--seed Order:262144"));
    if (seeded) return;
    const std::string folder = "D:\\" + ScenarioName() + "-seed\\";
    RemoveTree(folder.substr(0, folder.size() - 1));
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    OdbcClient client;
    ASSERT_TRUE(client.Connect(server_.Server())) << client.LastError();
    ASSERT_TRUE(client.Execute("backup database [Order] to disk='" + folder + "seed'")) << client.LastError();
    ASSERT_TRUE(client.Execute("RESTORE DATABASE [" + name + "] FROM disk='" + folder + "seed'")) << client.LastError();
  }

  // Saved settings naming the database, program started and connected.
  void StartConnected(const std::string& database, const std::string& interval) {
    WriteSettings(
        {server_.Server(), kStandInLogin, kStandInPassword, folders_.d, folders_.e, folders_.f, interval, database});
    ASSERT_TRUE(app_.Start());
    ASSERT_TRUE(WaitFor([&] { return app_.Query(kQueryTrayShown) == 1 && !app_.Visible(); }, 20000))
        << app_.Text(Control::编辑框5);
  }

  // The program's statements of a kind (not the second client's).
  std::vector<LogEntry> StatementsStarting(const std::string& head) const {
    std::vector<LogEntry> found;
    for (const LogEntry& e : server_.Statements())
      if (e.text.rfind(head, 0) == 0 && e.text.find("-seed\\") == std::string::npos) found.push_back(e);
    return found;
  }

  // A timed backup into the three folders, then a restore from the file in
  // the first; each statement names the database as one delimited identifier.
  void BackUpAndRestore(const std::string& database) {
    StartConnected(database, "0.001");
    ASSERT_TRUE(WaitFor(
        [&] {
          const std::string log = app_.Text(Control::编辑框5);
          return log.find(kLogBackupDone) != std::string::npos || log.find("备份失败") != std::string::npos;
        },
        30000, 100));
    const ProgramRecord record = CloseAndRecord(app_);
    EXPECT_NE(std::string::npos, record.log.find(kLogBackupDone)) << record.log;

    // The first tick's three statements, one per folder, each naming a file
    // that is there.
    const std::vector<std::string> folders = {folders_.d, folders_.e, folders_.f};
    std::vector<LogEntry> backups = StatementsStarting("backup database ");
    ASSERT_GE(backups.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(folders[i]);
      const std::string head = "backup database [" + database + "] to disk='" + folders[i];
      const std::string& text = backups[i].text;
      ASSERT_EQ(head, text.substr(0, head.size()));
      ASSERT_EQ('\'', text.back());
      const std::vector<std::string> files = FilesIn(folders[i]);
      const std::string name = text.substr(head.size(), text.size() - head.size() - 1);
      EXPECT_NE(files.end(), std::find(files.begin(), files.end(), name)) << name;
      EXPECT_EQ("ok", backups[i].outcome);
    }
    // Every success stands on its three complete files, in all three
    // folders. The database holds what [Order] holds (it was restored from
    // it, or is it), whose file has a plain name to compare with.
    ExpectEverySuccessHasItsCompleteFiles(server_, folders_, "Order", {record});

    const std::string file = folders_.d + FilesIn(folders_.d)[0];
    StartConnected(database, "0");
    app_.SendTray(WM_LBUTTONUP);
    ASSERT_TRUE(WaitFor([&] { return app_.Visible(); }));
    app_.Click(Control::按钮3);
    HWND dialog = app_.WaitForFileDialog(kRestoreDialogTitle);
    ASSERT_NE(nullptr, dialog);
    app_.ChooseInFileDialog(dialog, file);
    EXPECT_EQ("还原成功!", app_.AnswerMessageBox(60000));
    std::vector<LogEntry> restores = StatementsStarting("RESTORE DATABASE ");
    ASSERT_FALSE(restores.empty());
    EXPECT_EQ("RESTORE DATABASE [" + database + "] FROM disk='" + file + "'", restores.back().text);
    EXPECT_EQ("ok", restores.back().outcome);
  }

  StandIn server_{ScenarioName()};
  BackupFolders folders_ = FreshBackupFolders(ScenarioName());
  ProgramUnderTest app_;
};

}  // namespace

TEST_F(NamesE2E, ReservedKeywordAsDatabaseName) {
  StartServerWith("Order", true);
  BackUpAndRestore("Order");
}

TEST_F(NamesE2E, FullWidthPunctuationInTheDatabaseName) {
  StartServerWith("（测试）", false);
  BackUpAndRestore("（测试）");
}

// The connect button with a password that holds ";" and "{", and a ";" that
// would otherwise start an attribute of its own: the login succeeds, the
// databases are listed and the password is saved scrambled as typed.
TEST_F(NamesE2E, PasswordWithSeparatorsConnectsAndIsSaved) {
  const std::string password = "plum{cart;DATABASE=model";
  ASSERT_TRUE(server_.Start("--seed Order:65536 --login 'zelvar:" + password + "'"));
  ASSERT_TRUE(app_.Start());
  ASSERT_TRUE(WaitFor([&] { return app_.Visible(); }));
  app_.SetText(Control::编辑框1, server_.Server());
  app_.SetText(Control::编辑框2, "zelvar");
  app_.SetText(Control::编辑框3, password);
  app_.Click(Control::按钮1);
  EXPECT_EQ("连接成功", app_.AnswerMessageBox(30000));
  const std::vector<std::string> items = app_.ListItems(Control::组合框1);
  EXPECT_NE(items.end(), std::find(items.begin(), items.end(), "Order"));
  EXPECT_EQ(server_.Server(), ReadSettingRaw("ip"));
  EXPECT_EQ("zelvar", ReadSettingRaw("yhm"));
  EXPECT_EQ(Scramble(password, ScramblerKey), ReadSettingRaw("mm"));
  EXPECT_EQ(password, Unscramble(ReadSettingRaw("mm"), ScramblerKey));
  for (const LogEntry& e : server_.Log())
    if (e.kind == "login") {
      EXPECT_EQ("ok", e.outcome);
      EXPECT_EQ("zelvar@master", e.text);
    }
}
