#include "engine/interp/rsa.h"

#include "engine/interp/program.h"

namespace zep::engine {

Rsa& TheRsa() {
  static Rsa rsa;
  return rsa;
}

const char* CurrentProgramName() {
  const ProgramEntry* current = TheRunUnit().current;
  return current != nullptr && current->nameArea != nullptr ? current->NameText() : "";
}

}  // namespace zep::engine
