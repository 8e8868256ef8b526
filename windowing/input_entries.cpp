// The entries served by the part of the runtime for keyboard handling, focus changes, modal forms and colours.
#include "windowing/entry_registry.h"

namespace zep::kaz {

BuiltEntries InputEntries() { return {nullptr, 0}; }

}  // namespace zep::kaz
