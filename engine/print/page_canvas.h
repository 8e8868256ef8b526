#pragma once
// The print stack as the printer device sees it: the canvas and face types of the module, and
// the module itself, loaded on first use.
#include <string>

#include "engine/print/stack/print_stack.h"

namespace zep::engine {

// The print stack, loaded from libzepprint.so beside the engine at the first call; null with the reason when it cannot be loaded. Later calls answer
// the first one's result.
const PrintStack* ThePrintStack(std::string* error = nullptr);

}  // namespace zep::engine
