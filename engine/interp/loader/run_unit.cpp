/*
 * Holds the process-wide run unit, whose two list heads are initialised once on first use, and
 * answers the current program's name or an empty string.
 */
#include "engine/interp/loader/program.h"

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

const char* CurrentProgramName() {
  const ProgramEntry* current = TheRunUnit().current;
  return current != nullptr && current->nameArea != nullptr ? current->NameText() : "";
}

}  // namespace zep::engine
