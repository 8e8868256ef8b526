#pragma once
// The flag records programs pass for window styles, extended styles, message-box styles and
// directory-list file types: one byte per constant, 'Y' for set, turned into the bits the
// window layer takes. (Only these four of the runtime's structure conversions live here; the
// form builder's conversions of the other records are its own.)
#include <cstdint>
#include <string_view>

namespace zep::kaz {

// Each reads as many bytes of its record as it is given, at most the record's size.
uint32_t StyleFlagsToWindowStyle(std::string_view record);      // 47 bytes
uint32_t ExStyleFlagsToWindowExStyle(std::string_view record);  // 5 bytes
uint32_t MessageBoxFlagsToStyle(std::string_view record);       // 18 bytes
uint32_t DirListFlagsToFileType(std::string_view record);       // 9 bytes; 'y' sets a flag too

}  // namespace zep::kaz
