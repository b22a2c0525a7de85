// Save-on-change of the folder, interval and database boxes, and the creation
// of the three backup folders.
#include <gtest/gtest.h>

#include "config/backup_folders.h"
#include "config/folder_browse.h"
#include "config/settings_handlers.h"
#include "tests/native/support/fake_ui.h"

namespace {

struct BoxKey {
  Control box;
  const char* key;
};

class SaveOnChangeTest : public ::testing::TestWithParam<BoxKey> {};

TEST_P(SaveOnChangeTest, EveryChangeStoresWhatTheBoxShows) {
  FakeProgram app;
  const BoxKey p = GetParam();

  // Typing a value one character at a time stores each intermediate text.
  app.ui.Type(p.box, "G");
  app.ui.Type(p.box, "G:");
  app.ui.Type(p.box, "G:\\新 建'");
  EXPECT_EQ(app.settings.values[p.key], "G:\\新 建'");
  ASSERT_EQ(app.settings.writes.size(), 3u);
  EXPECT_EQ(app.settings.writes[0], std::make_pair(std::string(p.key), std::string("G")));
  EXPECT_EQ(app.settings.writes[1], std::make_pair(std::string(p.key), std::string("G:")));

  // Clearing the box keeps the key, with an empty value.
  app.ui.Type(p.box, "");
  ASSERT_TRUE(app.settings.Has(p.key));
  EXPECT_EQ(app.settings.values[p.key], "");
}

INSTANTIATE_TEST_SUITE_P(Boxes, SaveOnChangeTest,
                         ::testing::Values(BoxKey{Control::编辑框4, "lj"}, BoxKey{Control::编辑框7, "lj7"},
                                           BoxKey{Control::编辑框8, "lj8"}, BoxKey{Control::编辑框6, "sj"},
                                           BoxKey{Control::组合框1, "SJKM"}));

TEST(SaveOnChange, PickingADatabaseFromTheListStoresItsName) {
  FakeProgram app;
  app.ui.listItems = {"master", "数据库甲"};
  app.ui.Pick(1);
  EXPECT_EQ(app.ui.Text(Control::组合框1), "数据库甲");
  EXPECT_EQ(app.settings.values["SJKM"], "数据库甲");
}

TEST(SaveOnChange, ConnectionBoxesAndTheLogSaveNothing) {
  FakeProgram app;
  for (Control c : {Control::编辑框1, Control::编辑框2, Control::编辑框3, Control::编辑框5}) {
    app.ui.Type(c, "typed");
  }
  EXPECT_TRUE(app.settings.writes.empty());
}

TEST(CreateBackupFolders, CreatesTheThreeBoxesFoldersInOrder) {
  FakeProgram app;
  app.ui.texts[Control::编辑框4] = "C:\\备份一\\";
  app.ui.texts[Control::编辑框7] = "";
  app.ui.texts[Control::编辑框8] = "\\\\host\\share\\";
  CreateBackupFolders(app.ui);
  EXPECT_EQ(app.ui.createdFolders, (std::vector<std::string>{"C:\\备份一\\", "", "\\\\host\\share\\"}));
  EXPECT_TRUE(app.settings.writes.empty());
}

// The browse buttons: the picked path plus one backslash lands in the box next
// to the button and is saved under that box's key; a cancel leaves a lone
// backslash (saved too), a drive root gets a second one.
struct BrowseCase {
  const char* what;
  Control button;
  Control box;
  const char* key;
  const char* picked;  // "" = the user cancelled
  const char* expected;
};

class BrowseButtonTest : public ::testing::TestWithParam<BrowseCase> {};

TEST_P(BrowseButtonTest, PickedFolderGoesIntoItsBoxAndIsSaved) {
  const BrowseCase& c = GetParam();
  FakeProgram app;
  app.ui.texts[c.box] = "D:\\old\\";
  app.ui.folderAnswers = {std::string(c.picked)};
  Control box;
  ASSERT_TRUE(FolderBoxOfBrowseButton(c.button, &box));
  ChooseBackupFolder(app.ui, app.settings, box);
  EXPECT_EQ(app.ui.folderBrowserOpenings, 1);
  EXPECT_EQ(app.ui.Text(c.box), c.expected);
  EXPECT_EQ(app.settings.values[c.key], c.expected);
  for (const auto& w : app.settings.writes) {
    EXPECT_EQ(w.first, c.key);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, BrowseButtonTest,
    ::testing::Values(BrowseCase{"folder", Control::按钮4, Control::编辑框4, "lj", "E:\\备份\\甲", "E:\\备份\\甲\\"},
                      BrowseCase{"second", Control::按钮7, Control::编辑框7, "lj7", "F:\\b", "F:\\b\\"},
                      BrowseCase{"root", Control::按钮8, Control::编辑框8, "lj8", "G:\\", "G:\\\\"},
                      BrowseCase{"cancel", Control::按钮4, Control::编辑框4, "lj", "", "\\"}),
    [](const ::testing::TestParamInfo<BrowseCase>& i) { return std::string(i.param.what); });

TEST(BrowseButton, OtherButtonsHaveNoFolderBox) {
  Control box;
  for (Control c : {Control::按钮1, Control::按钮2, Control::按钮3, Control::按钮5, Control::按钮6, Control::编辑框4})
    EXPECT_FALSE(FolderBoxOfBrowseButton(c, &box));
}

}  // namespace
