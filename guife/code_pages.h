#pragma once
// The two single-byte code pages of the terminal: ANSI (Windows-1252) and OEM (code page 437),
// their Unicode values, and the conversions between them that the front end applies before it
// draws or copies text. The tables pair every byte with one of the other page, so the two
// conversions are inverse; the euro pair (ANSI 0x80, OEM 0xD5 unless the terminal names
// others) is taken once after start and after each switch to the full tables.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/code_pages.h"

namespace zep::guife {

using platform::code_pages::AnsiToUnicode;
using platform::code_pages::OemToUnicode;
// The ANSI byte of a Unicode character, or -1.
using platform::code_pages::UnicodeToAnsi;

void AnsiToOem(const char* source, char* destination, size_t length);
void OemToAnsi(const char* source, char* destination, size_t length);
uint8_t AnsiToOemByte(uint8_t c);
uint8_t OemToAnsiByte(uint8_t c);

void SetFullOemAnsiConversion(bool full);
// A code of -1 is "none": the euro sign's place in that page.
void SetEuroCodePair(bool enable, int ansiCode, int oemCode);

// UTF-8 of ANSI bytes (the window layer's texts are UTF-8).
std::string AnsiToUtf8(const char* text, size_t length);

}  // namespace zep::guife
