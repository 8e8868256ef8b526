#include "engine/interp/rsa.h"

namespace zep::engine {

Rsa& TheRsa() {
  static Rsa rsa;
  return rsa;
}

}  // namespace zep::engine

namespace zep::engine {

const char* CurrentProgramName() { return ""; }

}  // namespace zep::engine
