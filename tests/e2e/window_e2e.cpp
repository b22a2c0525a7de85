// The main window as a user meets it.
#include <gtest/gtest.h>

#include "tests/e2e/driver.h"

TEST(WindowE2E, placeholder) { SUCCEED(); }
