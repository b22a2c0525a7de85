// The moment a backup file is named after.
#pragma once

#include <string>

#include "ui/local_time.h"

// "2015年12月29日10时25分31秒"; trailing zero fields are left off (see the .cpp).
std::string TimestampText(const LocalTime& t);
