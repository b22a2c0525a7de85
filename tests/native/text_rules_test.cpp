/*
 * Table tests for StripAllSpaces, TextToNumber and BackupPeriodMs. Each case is checked on its
 * own, and the input is streamed with any failure. TextToNumber is also run under a locale whose
 * decimal separator is a comma, to show it reads the same text regardless of LC_NUMERIC.
 */
#include "connection/text_rules.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "support/standin.h"

namespace {

// Only ASCII spaces and the GBK full-width blank go. Tabs and line breaks stay, a 0x20 after a
// lead byte stays as part of its character, and a lead byte with no trail byte is dropped.
TEST(StripAllSpacesTest, DropsBlanksAndFullWidthBlanksOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"  ", ""},
      {" sa ", "sa"},
      {"plum cart 4820", "plumcart4820"},
      {"a\tb\r\nc", "a\tb\r\nc"},
      {"\xA1\xA1"
       "x\xA1\xA1",
       "x"},  // full-width blank
      {"中 文", "中文"},
      {"\xB0\x20z", "\xB0\x20z"},  // 0x20 as the second byte of a character stays
      {"\xA1\xA2", "\xA1\xA2"},
      {"x\xB0", "x"},  // a lead byte at the very end is dropped
      {"x \xB0", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripAllSpaces(c.in), c.out) << c.in;
}

// Only a leading decimal number is read: an incomplete exponent ("1e+") is ignored, hex, inf and
// nan read as 0, and full-width digits, point, minus and blank count.
TEST(TextToNumberTest, ReadsTheLeadingDecimalNumber) {
  struct Case {
    std::string in;
    double out;
  } cases[] = {
      {"1", 1},
      {"0.5", 0.5},
      {" \t\n 2.5x", 2.5},
      {"+3", 3},
      {"-2", -2},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"1e", 1},
      {"1e+", 1},
      {"2.5e+1h", 25},
      {".5", 0.5},
      {"5.", 5},
      {".", 0},
      {"-", 0},
      {"abc", 0},
      {"", 0},
      {"1,5", 1},
      {"0x10", 0},
      {"inf", 0},
      {"nan", 0},
      {"1.2.3", 1.2},
      {"1e-400", 0},
      {"00012", 12},
      // full-width forms
      {"２", 2},
      {"１．５", 1.5},
      {"－４", -4},
      {"\xA1\xA1"
       "3",
       3},
      {"２４小时", 24},
      {"小时２", 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(TextToNumber(c.in), c.out) << c.in;
  EXPECT_EQ(TextToNumber("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(TextToNumber("-1e400"), -std::numeric_limits<double>::infinity());
  // The exponent applies to the whole mantissa: 0.0001e400 is 1e396, which still overflows, and
  // 10000e-400 is 1e-396, which still reads as 0.
  EXPECT_EQ(TextToNumber("0.0001e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(TextToNumber("10000e-400"), 0.0);
}

// A locale whose decimal separator is a comma, compiled into a temporary
// folder when the system has none.
bool UseCommaLocale(const std::string& scratch) {
  // Installed locales are tried first, and a locale is compiled only if none of them exists.
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
    if (std::setlocale(LC_NUMERIC, name)) return true;
  const std::string command = "localedef -i de_DE -f UTF-8 '" + scratch + "/de_DE.UTF-8' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return false;
  // LOCPATH is set only for this one setlocale call and then removed.
  setenv("LOCPATH", scratch.c_str(), 1);
  const bool ok = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  unsetenv("LOCPATH");
  return ok;
}

TEST(TextToNumberTest, DoesNotFollowTheCLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The name is copied because a later setlocale call may overwrite the string it returned.
  const std::string saved = previous ? previous : "C";
  testsupport::TempDir scratch;
  if (!UseCommaLocale(scratch.path())) GTEST_SKIP() << "no locale with a decimal comma";
  // Proves the locale really changed strtod, so the checks below show that TextToNumber ignores
  // it.
  ASSERT_EQ(std::strtod("0,5", nullptr), 0.5);  // the C library now reads commas
  const double point = TextToNumber("0.5"), comma = TextToNumber("0,5");
  // The saved locale is restored before the expectations are checked.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(point, 0.5);
  EXPECT_EQ(comma, 0.0);
}

// Hours are multiplied by 3600000. 596.52 h gives 2147472000, which fits in an int, while 596.53 h
// would be 2147508000, past INT_MAX, and gives 0. 0.0000001 h is 0.36 ms and gives 0, as do
// negative numbers, nan and the infinities.
TEST(BackupPeriodTest, IntervalInHoursToTimerPeriod) {
  struct Case {
    std::string interval;
    int ms;
  } cases[] = {
      {"1", 3600000}, {"0.5", 1800000}, {"24", 86400000}, {"２", 7200000},       {"abc", 0},
      {"", 0},        {"-2", 0},        {"-0.1", 0},      {"596.5", 2147400000}, {"596.52", 2147472000},
      {"596.53", 0},  {"1000", 0},      {"1194", 0},      {"1e400", 0},          {"-1e400", 0},
      {"nan", 0},     {"0.0000001", 0}, {" 1", 3600000},
  };
  for (const auto& c : cases) EXPECT_EQ(BackupPeriodMs(c.interval), c.ms) << c.interval;
}

}  // namespace
