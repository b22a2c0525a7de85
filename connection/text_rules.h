// Text rules of the connection settings and the backup interval.
#pragma once

#include <string>

// Drops every blank (0x20), every full-width blank (A1 A1) and a lead byte left
// alone at the very end; tabs and line breaks stay.
std::string StripAllSpaces(const std::string& text);

// Full-width digits, signs and the full stop read as their ASCII forms; then the
// decimal number at the start of the text, 0 when there is none. Independent of
// the C locale.
double TextToNumber(const std::string& text);

// Period of the backup timer for an interval in hours: 0 (stopped) for a text
// without a number, a negative interval, or one that does not fit a positive
// signed 32-bit millisecond count.
int BackupPeriodMs(const std::string& intervalText);
