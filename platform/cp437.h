// CP437, the PC's character set, and its Unicode look-alikes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The UTF-8 look-alike of a CP437 byte, as a PC screen shows it (control codes
// included: 0x01 is a smiling face, 0x1F a down triangle).
std::string_view cp437ToUtf8(std::uint8_t ch);
void appendCp437AsUtf8(std::string& out, std::uint8_t ch);
// The CP437 byte of a Unicode code point, when CP437 has one.
std::optional<std::uint8_t> unicodeToCp437(char32_t codePoint);
