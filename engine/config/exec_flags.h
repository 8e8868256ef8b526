#pragma once
// Bits of the run's execution flags (TheRsa().ExecFlags) that the command line sets.
#include <cstdint>

namespace zep::engine {

inline constexpr uint32_t kExecFlagI = 0x00000001;        // option I
inline constexpr uint32_t kExecFlagM = 0x00000080;        // option M: DISPLAY field sizing
inline constexpr uint32_t kExecFlagNoBanner = 0x00000800; // option K
inline constexpr uint32_t kExecFlagDebugger = 0x00002000; // option D: debugger at start
inline constexpr uint32_t kExecFlagVerbose = 0x02000000;  // option V

}  // namespace zep::engine
