#pragma once
// The flag records programs pass for window styles, extended styles, message-box styles and
// directory-list file types: one byte per constant, 'Y' for set, turned into the bits the
// window layer takes. (Only these four of the runtime's structure conversions live here; the
// form builder's conversions of the other records are its own.)
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zep::kaz {

// Each reads as many bytes of its record as it is given, at most the record's size.
uint32_t StyleFlagsToWindowStyle(std::string_view record);      // 47 bytes
uint32_t ExStyleFlagsToWindowExStyle(std::string_view record);  // 5 bytes
uint32_t MessageBoxFlagsToStyle(std::string_view record);       // 18 bytes
uint32_t DirListFlagsToFileType(std::string_view record);       // 9 bytes; 'y' sets a flag too
uint32_t MenuFlagsToFlagBits(std::string_view record);          // 30 bytes
// Marks 'Y' in a menu flag record (filled with 'N' by the caller) for the state bits of a
// menu item's state; a pop-up item's high byte is its item count, not MF_SEPARATOR.
void MenuStateToMenuFlags(uint32_t state, char* record, size_t length);

}  // namespace zep::kaz
