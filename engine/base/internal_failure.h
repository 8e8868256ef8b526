#pragma once
// Internal failures: a broken invariant of the engine ends the runtime thread with 255 after
// one console line naming the module and the line.

namespace zep::engine {

[[noreturn]] void ReportInternalFailure(const char* sourceFile, int line);

}  // namespace zep::engine

// Checks an invariant of the engine; a failure ends the run as an internal failure.
#define ZEP_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : ::zep::engine::ReportInternalFailure(__FILE__, __LINE__))
