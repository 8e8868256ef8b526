/*
 * Looks up the run unit's current program and answers its name, or an empty string.
 */
#include "engine/interp/rsa.h"

#include "engine/interp/program.h"

namespace zep::engine {

const char* CurrentProgramName() {
  const ProgramEntry* current = TheRunUnit().current;
  return current != nullptr && current->nameArea != nullptr ? current->NameText() : "";
}

}  // namespace zep::engine
