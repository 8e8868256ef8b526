#pragma once
// The exported functions of a shared object, read from its file: the function symbols of the
// ELF dynamic symbol table that the object defines and exports (global or weak binding,
// default or protected visibility), in the order of the table. This is what a library offers
// by name when it has no entry table of its own; the position of a name in this list,
// counted from 1, stands for the export's ordinal.
//
// The file is outside input: every offset, size and count it holds is checked against the
// file before it is read. A damaged file gives false with the reason, never a read outside
// it. ELF files of either class (32 or 64 bits) and either byte order are read.
#include <cstdint>
#include <string>
#include <vector>

namespace zep::platform {

// Names longer than this are not taken.
inline constexpr size_t kElfExportNameMax = 255;

// Reads the exported function names of the file. False, with *why set, when the file is not a
// well-formed ELF shared object; a shared object without a dynamic symbol table has no
// exports (true, empty list).
bool ReadElfFunctionExports(const std::string& path, std::vector<std::string>* names, std::string* why);
// The same for a file's bytes already in memory.
bool ParseElfFunctionExports(const uint8_t* data, size_t size, std::vector<std::string>* names, std::string* why);

// Checks an ELF file against its own headers before a loader maps it: the program header
// table and the file part of every segment lie inside the file. A loader maps the segments of
// a cut file past its end and faults when it touches them. False, with *why set, for a file
// that is not ELF or whose headers reach beyond it.
bool CheckElfSegments(const std::string& path, std::string* why);

}  // namespace zep::platform
