// A moment of the machine's local clock, as the window's clock reports it.
#pragma once

struct LocalTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
