#include "engine/files/indexed/tree/connector.h"

#include "engine/files/trace/io_trace.h"

namespace zep::engine {

namespace {
uint32_t inxTraceMask = 0;
}  // namespace

// The trace set is opened on first use, by whichever part of the indexed organisation traces
// first (the block format's checks lie below the request handlers).
IoTraceSet* InxTrace(uint32_t mask) {
  static bool opened = false;
  static IoTraceSet* set = nullptr;
  if (!opened) {
    opened = true;
    set = IoTraceOpen("INX", &inxTraceMask);
  }
  return set && (inxTraceMask & mask) ? set : nullptr;
}

uint32_t InxTraceMask() {
  InxTrace(0);
  return inxTraceMask;
}

}  // namespace zep::engine
