#include "engine/numeric/numeric_state.h"

namespace zep::engine {

NumericProgramState& TheNumericState() {
  static NumericProgramState state;
  return state;
}

namespace {
constexpr uint32_t kSignBFlag = 0x4000;
constexpr uint32_t kSignBNibbleFFlag = 0x0004;
}  // namespace

void ApplyProgramSignCodes(NumericProgramState& state, unsigned object_version, uint32_t object_flags) {
  if (object_version < 6) return;
  if (object_flags & kSignBFlag) {
    state.positive_sign_byte = 0x0B;
    state.positive_sign_nibble = 0x0B;
  } else if (object_flags & kSignBNibbleFFlag) {
    state.positive_sign_byte = 0x0B;
    state.positive_sign_nibble = 0x0F;
  }
}

}  // namespace zep::engine
