#pragma once
// The settings of SORT and MERGE: the T= option and the RUN-SORT configuration record write
// them, the sort reads them.
#include <cstdint>

namespace zep::engine {

inline constexpr uint32_t kSortSizeGiven = 0x80000000u;  // memory size set by the T= option
inline constexpr uint32_t kDefaultSortMemorySize = 256000;
inline constexpr uint16_t kDefaultSortWorkFiles = 5;

struct SortSettings {
  // MEMORY-SIZE in bytes. While the configuration is read, bit 31 marks a value of the T=
  // option (configuration values are then ignored) or of the configuration; start-up then
  // clears the bit, or sets the default when neither gave one.
  uint32_t memorySize = 0;
  uint16_t intermediateFiles = 0;  // INTERMEDIATE-FILES, 3 to 9 (0: not set, start-up makes it 5)
};
SortSettings& TheSortSettings();

}  // namespace zep::engine
