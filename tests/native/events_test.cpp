// The window's behaviour without the window: which handler each control's
// event runs, the window's own handlers, and a box's write running its
// handler. Text changes of the boxes are covered by settings_handlers_test.
#include "app/events.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/native/support/fake_ui.h"

namespace {

// Nothing listens on port 1 of the loopback: a connection fails at once.
const char kNoServer[] = "127.0.0.1,1";

// Shared check for the cases whose event should have no effect: no message, no file dialog, no
// folder browser, no created folder, no autostart registration and an empty log all have to hold
// together.
void NothingHappened(FakeProgram& a) {
  EXPECT_TRUE(a.ui.messages.empty());
  EXPECT_TRUE(a.ui.dialogOpenings.empty());
  EXPECT_EQ(a.ui.folderBrowserOpenings, 0);
  EXPECT_TRUE(a.ui.createdFolders.empty());
  EXPECT_TRUE(AutostartRegistrations().empty());
  EXPECT_EQ(a.Log(), "");
}

// Each case sets up state in an optional `before`, raises one event on one control through the
// event table, and checks one visible effect, so a control wired to the wrong handler shows up as
// the wrong effect.
TEST(EventTable, EachControlsEventRunsItsHandler) {
  struct Case {
    const char* what;
    Control control;
    UiEvent event;
    std::function<void(FakeProgram&)> before;
    std::function<void(FakeProgram&)> check;
  } cases[] = {
      {"connect button, empty server box: nothing", Control::按钮1, UiEvent::Clicked,
       [](FakeProgram& a) { a.ui.texts[Control::编辑框1] = ""; },
       [](FakeProgram& a) { EXPECT_TRUE(a.ui.messages.empty()); }},
      {"connect button", Control::按钮1, UiEvent::Clicked,
       [](FakeProgram& a) { a.ui.texts[Control::编辑框1] = kNoServer; },
       [](FakeProgram& a) { EXPECT_EQ(a.ui.messages, std::vector<std::string>{"连接失败"}); }},
      {"restore button", Control::按钮3, UiEvent::Clicked, nullptr,
       [](FakeProgram& a) {
         // ASSERT_EQ inside the lambda returns only from the lambda, so an empty list stops the
         // indexing below without stopping the remaining cases.
         ASSERT_EQ(a.ui.dialogOpenings.size(), 1u);
         EXPECT_EQ(a.ui.dialogOpenings[0], std::make_pair(0, std::string("请选择备份文件")));
       }},
      {"start-now button", Control::按钮5, UiEvent::Clicked, nullptr,
       [](FakeProgram& a) {
         // With an untouched FakeProgram the three boxes' starting texts are created as folders,
         // in the order shown.
         EXPECT_EQ(a.ui.createdFolders, (std::vector<std::string>{"D:\\", "E:\\", "F:\\"}));
       }},
      {"autostart button", Control::按钮6, UiEvent::Clicked, nullptr,
       [](FakeProgram&) { EXPECT_EQ(AutostartRegistrations(), std::vector<std::string>{FakeProgram::kRunDirectory}); }},
      {"browse button 4", Control::按钮4, UiEvent::Clicked, [](FakeProgram& a) { a.ui.folderAnswers = {"G:\\b"}; },
       [](FakeProgram& a) { EXPECT_EQ(a.ui.Text(Control::编辑框4), "G:\\b\\"); }},
      {"browse button 7", Control::按钮7, UiEvent::Clicked, [](FakeProgram& a) { a.ui.folderAnswers = {"G:\\b"}; },
       [](FakeProgram& a) { EXPECT_EQ(a.ui.Text(Control::编辑框7), "G:\\b\\"); }},
      {"browse button 8", Control::按钮8, UiEvent::Clicked, [](FakeProgram& a) { a.ui.folderAnswers = {"G:\\b"}; },
       [](FakeProgram& a) { EXPECT_EQ(a.ui.Text(Control::编辑框8), "G:\\b\\"); }},
      {"the hidden button: nothing", Control::按钮2, UiEvent::Clicked, nullptr, NothingHappened},
      {"database list dropping down", Control::组合框1, UiEvent::DropDown, nullptr,
       [](FakeProgram& a) { EXPECT_EQ(a.ui.listClears, 1); }},
      {"backup timer", Control::时钟1, UiEvent::Tick, [](FakeProgram& a) { a.ui.texts[Control::编辑框4] = ""; },
       [](FakeProgram& a) { EXPECT_EQ(a.Log(), "\r\n路径或时间设置不能为空，为空时不能自动备份"); }},
      {"reconnect timer", Control::时钟2, UiEvent::Tick, [](FakeProgram& a) { a.settings.values["ip"] = kNoServer; },
       [](FakeProgram& a) {
         // The reconnect tick logs the failed connection first and the path-or-time line after it,
         // so the order of the two lines is part of the check.
         EXPECT_EQ(a.Log(), "连接数据库失败,30秒钟后自动重新连接！\r\n\r\n路径或时间设置不能为空，为空时不能自动备份");
         // After the failed attempt the reconnect timer is set to a 30000 ms period.
         EXPECT_EQ(a.ui.timers[Control::时钟2].period, 30000);
       }},
      {"a click on a box: nothing", Control::编辑框4, UiEvent::Clicked, nullptr, NothingHappened},
      {"a tick of no timer: nothing", Control::按钮5, UiEvent::Tick, nullptr, NothingHappened},
  };
  // A case whose `before` is nullptr starts from the fake's defaults.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // AutostartRegistrations() lives outside FakeProgram, so it is cleared per case; otherwise the
    // autostart button's registration would make later NothingHappened checks fail.
    AutostartRegistrations().clear();
    FakeProgram app;
    if (c.before) c.before(app);
    // Raise goes through the event table itself rather than calling a handler, which is what the
    // test is about.
    app.ui.Raise(c.control, c.event);
    c.check(app);
  }
}

// A program-side write still runs the box's change handler even when the text does not change, and
// it runs it only once, since the write list holds exactly one entry; the same write on 组合框1
// stores nothing.
TEST(EventTable, WritingABoxRunsItsHandlerOnceAndTheComboBoxRaisesNothing) {
  FakeProgram app;
  app.ui.SetText(Control::编辑框6, "1");  // the text it already shows
  app.ui.SetText(Control::组合框1, "ZAVAZ2");
  EXPECT_EQ(app.settings.writes, (std::vector<std::pair<std::string, std::string>>{{"sj", "1"}}));
}

// The Program is destroyed right after creation while the FakeUi lives on, so a later write or
// click must not reach it: no setting is written and no folder is created.
TEST(EventTable, AWindowOutlivingItsProgramRaisesNothing) {
  FakeUi ui;
  FakeSettings settings;
  std::make_unique<Program>(ui, settings).reset();
  ui.SetText(Control::编辑框4, "G:\\");
  ui.Raise(Control::按钮5, UiEvent::Clicked);
  EXPECT_TRUE(settings.writes.empty());
  EXPECT_TRUE(ui.createdFolders.empty());
}

// With 编辑框4 emptied, the startup sequence logs only the path-or-time line.
TEST(WindowHandlers, CreationRunsTheStartupSequence) {
  FakeProgram app;
  app.ui.texts[Control::编辑框4] = "";
  OnWindowCreated(app.program);
  EXPECT_EQ(app.Log(), "\r\n路径或时间设置不能为空，为空时不能自动备份");
}

// Only the minimised state hides the window; visible starts as the opposite of the expected value,
// so each case has to change it to pass.
TEST(WindowHandlers, APositionChangeHidesAMinimisedWindowAndShowsAnyOther) {
  const struct {
    int state;
    bool visible;
  } cases[] = {{kStateMinimised, false}, {kStateNormal, true}, {kStateMaximised, true}, {kStateCentred, true}};
  for (const auto& c : cases) {
    FakeUi ui;
    ui.visible = !c.visible;
    ui.storedState = c.state;
    OnPositionChanged(ui);
    EXPECT_EQ(ui.visible, c.visible) << c.state;
  }
}

// Code 2 leaves the window hidden and sets no tip; code 1 shows it, writes kStateNormal once and
// sets one tray tip.
TEST(WindowHandlers, OnlyTheTrayIconsClickShowsTheWindow) {
  FakeUi ui;
  OnTrayIcon(ui, 2);
  EXPECT_FALSE(ui.visible);
  EXPECT_TRUE(ui.trayTips.empty());
  OnTrayIcon(ui, 1);
  EXPECT_TRUE(ui.visible);
  EXPECT_EQ(ui.stateWrites, std::vector<int>{kStateNormal});
  EXPECT_EQ(ui.trayTips, std::vector<std::string>{"Zelvar广告公司自动备份数据软件"});
}

// The cases show the rules: leading blanks and a sign are read, parsing stops at the first
// non-digit, no digits reads as 0, and a step that leaves 0..100 ends at 0 going up ("100" up,
// "-3" up) and at 100 going down ("0" down, "150" down).
TEST(WindowHandlers, TheSpinnerStepsWithinZeroToAHundred) {
  const struct {
    const char* before;
    bool up;
    const char* after;
  } cases[] = {
      {"100", true, "0"},    {"12abc", true, "13"}, {"abc", true, "1"},         {"0", false, "100"},
      {"150", false, "100"}, {" 7", true, "8"},     {"\t+7", false, "6"},       {"-3", true, "0"},
      {"5", false, "4"},     {"", false, "100"},    {"99999999999", true, "0"}, {"7 8", true, "8"},
  };
  for (const auto& c : cases) EXPECT_EQ(SpinnerText(c.before, c.up), c.after) << c.before << (c.up ? " up" : " down");

  // OnSpin writes 编辑框6, and that write runs the box's save handler, so "41" stepped up both shows
  // and stores "42" under "sj".
  FakeProgram app;
  app.ui.texts[Control::编辑框6] = "41";
  OnSpin(app.ui, true);
  EXPECT_EQ(app.ui.Text(Control::编辑框6), "42");
  EXPECT_EQ(app.settings.writes, (std::vector<std::pair<std::string, std::string>>{{"sj", "42"}}));
}

// Escape closes unless the list is dropped down; Tab always moves the focus, backwards with Shift,
// whether or not the list is dropped; any other key does nothing.
TEST(WindowHandlers, EscClosesUnlessTheListIsDroppedAndTabMovesTheFocus) {
  const struct {
    Key key;
    bool shift, dropped;
    KeyAction action;
  } cases[] = {
      {Key::Escape, false, false, KeyAction::Close},     {Key::Escape, true, false, KeyAction::Close},
      {Key::Escape, false, true, KeyAction::None},       {Key::Tab, false, false, KeyAction::FocusNext},
      {Key::Tab, true, false, KeyAction::FocusPrevious}, {Key::Tab, false, true, KeyAction::FocusNext},
      {Key::Other, false, false, KeyAction::None},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ActionOfKey(c.key, c.shift, c.dropped), c.action) << static_cast<int>(c.key) << c.shift << c.dropped;
}

}  // namespace
