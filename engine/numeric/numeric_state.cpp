#include "engine/numeric/numeric_state.h"

namespace zep::engine {

NumericProgramState& TheNumericState() {
  static NumericProgramState state;
  return state;
}

}  // namespace zep::engine
