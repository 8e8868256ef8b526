#pragma once
// Invariant checks. ZEP_INVARIANT(id, condition) states, where it must hold, an invariant that
// the header comment of its module numbers (the block pool's "P3", ...). The sanitizer and fuzz
// builds (ZEP_SANITIZED_BUILD) check it there: a broken invariant writes its number, the
// condition and the place on standard error and aborts, so that a fuzz target, a crash test or
// the sanitizers' report stops where the invariant breaks, not where the damage shows later.
// Other builds compile the condition without evaluating it. (ZEP_ASSERT, of
// engine/base/internal_failure.h, is the check that every build makes: the run then ends as an
// internal failure.)
#include <cstdio>
#include <cstdlib>

namespace zep::engine {

[[noreturn]] inline void InvariantBroken(const char* id, const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant %s broken: %s\n", file, line, id, condition);
  std::abort();
}

}  // namespace zep::engine

#ifdef ZEP_SANITIZED_BUILD
#define ZEP_INVARIANT_CHECKS 1
#define ZEP_INVARIANT(id, condition) \
  ((condition) ? static_cast<void>(0) : ::zep::engine::InvariantBroken(id, #condition, __FILE__, __LINE__))
#else
#define ZEP_INVARIANT_CHECKS 0
#define ZEP_INVARIANT(id, condition) static_cast<void>(sizeof((condition) ? 1 : 0))
#endif
