// The entries served by the API wrappers, the window and control functions and the standard properties.
#include "windowing/entry_registry.h"

namespace zep::kaz {

BuiltEntries FunctionEntries() { return {nullptr, 0}; }

}  // namespace zep::kaz
