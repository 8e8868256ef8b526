// kvobjdump: lists an object file or library: header fields, load entries, tables, items with
// their descriptors, and a disassembly of every segment.
#pragma once

#include <string>

#include "devtools/objfmt/bytes.h"

namespace kvasm {

// Disassembles code[start, end) whose offsets print relative to start.
std::string Disassemble(const Bytes& code, size_t start, size_t end);

// The whole listing; throws FormatError when the file cannot be read safely.
std::string DumpObject(const Bytes& file);

}  // namespace kvasm
