// The entries served by the ActiveX controls.
#include "windowing/entry_registry.h"

namespace zep::kaz {

BuiltEntries ActiveXEntries() { return {nullptr, 0}; }

}  // namespace zep::kaz
