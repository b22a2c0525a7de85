// Wall-clock microseconds since 1970 at the system's finest resolution, so
// that the probes' times compare with the times noted outside Wine (the
// benchmark's wire clock, the stand-in's statement log).
#pragma once

#include <windows.h>

inline long long NowUs() {
  FILETIME f;
  GetSystemTimePreciseAsFileTime(&f);
  ULARGE_INTEGER t;
  t.LowPart = f.dwLowDateTime;
  t.HighPart = f.dwHighDateTime;
  return static_cast<long long>((t.QuadPart - 116444736000000000ULL) / 10);
}
