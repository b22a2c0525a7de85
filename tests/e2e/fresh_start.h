// A fixture: the program started without a settings file, its window shown,
// and closed again after the test.
#pragma once

#include <gtest/gtest.h>

#include "tests/e2e/driver.h"

class FreshStartE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveSettingsFile();
    ASSERT_TRUE(app_.Start());
    ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(app_.Window()) != 0; }));
  }
  void TearDown() override {
    if (app_.Running()) {
      app_.Close();
      app_.WaitExit();
    }
  }
  bool Visible() { return IsWindowVisible(app_.Window()) != 0; }
  ProgramUnderTest app_;
};
