#pragma once
// The interactive debugger's flag word. Hosts set bits in it from their own threads while the
// engine runs (_rtcom_RtDebugBreakAtNextStatement), so it is an atomic word.
#include <atomic>
#include <cstdint>

namespace zep::engine {

// Stop at the next statement.
inline constexpr uint32_t kDebugStopAtNextStatement = 0x200;

inline std::atomic<uint32_t>& DebuggerFlagWord() {
  static std::atomic<uint32_t> word{0};
  return word;
}

}  // namespace zep::engine
