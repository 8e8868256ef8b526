#pragma once
// Bits of the run's execution flags (TheRsa().ExecFlags) that the command line sets.
#include <cstdint>

#include "engine/base/runtime_errors.h"

namespace zep::engine {

inline constexpr uint32_t kExecFlagI = 0x00000001;         // option I
inline constexpr uint32_t kExecFlagM = 0x00000080;         // option M: DISPLAY field sizing
inline constexpr uint32_t kExecFlagNoBanner = 0x00000800;  // option K
// option D: the debugger at start, the same bit that marks the debugger active
inline constexpr uint32_t kExecFlagDebugger = kExecDebuggerActive;
inline constexpr uint32_t kExecFlagVerbose = 0x02000000;  // option V

}  // namespace zep::engine
