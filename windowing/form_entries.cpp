// The entries served by the part of the runtime that builds forms from form definitions, with the form and event functions.
#include "windowing/entry_registry.h"

namespace zep::kaz {

BuiltEntries FormEntries() { return {nullptr, 0}; }

}  // namespace zep::kaz
