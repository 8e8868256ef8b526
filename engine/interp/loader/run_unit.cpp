#include "engine/interp/program.h"

namespace zep::engine {

RunUnit& TheRunUnit() {
  static RunUnit unit = [] {
    RunUnit u;
    ListInitHead(&u.programs);
    return u;
  }();
  return unit;
}

}  // namespace zep::engine
