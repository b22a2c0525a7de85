/*
 * Checks that TimestampText always writes year, month and day. Trailing zero hours, minutes and
 * seconds are dropped, but a zero that comes before a non-zero field is kept.
 */
#include "backup/timestamp.h"

#include <gtest/gtest.h>

namespace {

TEST(TimestampTextTest, TrailingZeroFieldsAreLeftOff) {
  struct Case {
    LocalTime t;
    const char* text;
  } cases[] = {
      {{2015, 12, 29, 10, 25, 31}, "2015年12月29日10时25分31秒"}, {{2016, 1, 5, 0, 0, 7}, "2016年1月5日0时0分7秒"},
      {{2015, 12, 29, 10, 25, 0}, "2015年12月29日10时25分"},      {{2015, 12, 29, 0, 25, 0}, "2015年12月29日0时25分"},
      {{2015, 12, 29, 10, 0, 0}, "2015年12月29日10时"},           {{2015, 12, 29, 0, 0, 0}, "2015年12月29日"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimestampText(c.t), c.text) << c.text;
}

}  // namespace
