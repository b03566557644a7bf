// Code page 1251, the 8-bit encoding of every text the instruments' programs stored on disk
// and passed across the serlink boundary. Inside the programs texts are UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Every byte decodes (0x98, unassigned in the code page, maps to U+0098), so any file
// survives a decode/encode round trip unchanged.
std::string Cp1251ToUtf8(std::string_view bytes);

// Empty optional when the text holds a character the code page cannot represent or is not
// valid UTF-8.
std::optional<std::string> Utf8ToCp1251(std::string_view utf8);

// True when every character of the UTF-8 text has a CP1251 byte.
bool IsCp1251Representable(std::string_view utf8);

// Case folding of one CP1251 byte (Latin and Cyrillic letters to lower case).
unsigned char Cp1251ToLower(unsigned char c);

}  // namespace platform
