// The moment a backup file is named after.
#pragma once

#include <string>

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "2015年12月29日10时25分31秒"; trailing zero fields are left off (see the .cpp).
std::string TimestampText(const LocalTime& t);
