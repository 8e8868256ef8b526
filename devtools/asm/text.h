// Text helpers of the assembler: words, operands, numbers and quoted literals of a source line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devtools/objfmt/bytes.h"

namespace kvasm::assembly {

std::string Upper(std::string s);
std::string Trim(const std::string& s);

// Drops a comment (";" outside quotes).
std::string StripComment(const std::string& line);

// Whitespace-separated words; quoted text stays one word with its quotes.
std::vector<std::string> SplitWords(const std::string& s);

// Comma-separated operands (commas inside quotes or parentheses do not split).
std::vector<std::string> SplitOperands(const std::string& s);

// A decimal or 0x-hexadecimal integer with an optional sign and "_" separators, at most 48 bits.
bool ParseInt(const std::string& text, int64_t* v);

// "text", 'text' or X"hex".
bool IsQuoted(const std::string& w);

// The bytes of a quoted literal (doubled quotes stand for one).
Bytes QuotedValue(const std::string& w);

}  // namespace kvasm::assembly
