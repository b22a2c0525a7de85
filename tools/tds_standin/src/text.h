// Text helpers: UCS-2/UTF-16LE on the wire, UTF-8 everywhere inside the server.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace standin {

// Decodes UTF-16LE. Unpaired surrogates become "\uXXXX" when mark_lone is set
// (the statement log must keep every code unit), else U+FFFD.
std::string utf16le_to_utf8(const uint8_t* data, size_t bytes, bool mark_lone = false);
std::string utf16le_to_utf8(const std::string& bytes, bool mark_lone = false);
// Encodes UTF-8 as UTF-16LE bytes; invalid sequences become U+FFFD.
std::string utf8_to_utf16le(const std::string& text);
// Number of UTF-16 code units of the UTF-8 text.
size_t utf16_units(const std::string& text);

std::string ascii_upper(std::string s);
bool iequals(const std::string& a, const std::string& b);  // ASCII letters folded

// Escapes \\ \t \r \n (and other control bytes as \xNN) for one-line logs.
std::string escape_line(const std::string& s);

}  // namespace standin
