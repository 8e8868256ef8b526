/*
 * Holds the numeric core's one shared settings object and derives from it what depends on the
 * running program. Sign codes are written into the shared state, while the editing characters are
 * returned to the caller and leave the state unchanged.
 */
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
  // 0x4000 wins when both flags are set. With neither, the codes set earlier stay in force.
  if (object_flags & kSignBFlag) {
    state.positive_sign_byte = 0x0B;
    state.positive_sign_nibble = 0x0B;
  } else if (object_flags & kSignBNibbleFFlag) {
    state.positive_sign_byte = 0x0B;
    state.positive_sign_nibble = 0x0F;
  }
}

EditCharacters ProgramEditCharacters(const NumericProgramState& state, const uint8_t own[3], uint32_t exec_flags) {
  EditCharacters e;
  e.decimal_point = (exec_flags & kExecEditDecimal) ? state.run_options.decimal_point : static_cast<char>(own[0]);
  e.comma = (exec_flags & kExecEditComma) ? state.run_options.comma : static_cast<char>(own[1]);
  e.third = (exec_flags & kExecEditCurrency) ? state.run_options.third : static_cast<char>(own[2]);
  e.currency = (exec_flags & kExecEditDollar) ? state.run_options.currency : '$';
  return e;
}

}  // namespace zep::engine
