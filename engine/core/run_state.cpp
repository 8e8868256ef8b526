#include "engine/core/run_state.h"

namespace zep::engine {

RunState& CurrentRun() {
  static RunState state;
  return state;
}

}  // namespace zep::engine
