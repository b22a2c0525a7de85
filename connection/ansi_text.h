// Walking ANSI (code page 936) text one character at a time.
#pragma once

// A byte of 0x80 or above starts a double-byte character with the byte after it.
inline bool IsLeadByte(unsigned char b) { return b >= 0x80; }
