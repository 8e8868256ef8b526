#include "engine/interp/program.h"

namespace zep::engine {

RunUnit& TheRunUnit() {
  static RunUnit unit;
  static const bool initialised = [] {
    ListInitHead(&unit.programs);
    ListInitHead(&unit.externals);
    return true;
  }();
  (void)initialised;
  return unit;
}

}  // namespace zep::engine
