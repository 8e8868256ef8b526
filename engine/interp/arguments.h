#pragma once
// The argument block of a CALL: who called, where to return, and one CobolDescriptor per
// argument with the RETURNING descriptor just before them. Each CALL allocates its own block,
// sized for its arguments; the chain of previous blocks is the call stack.
#include <cstdint>

#include "engine/core/dope.h"

namespace zep::engine {

struct ProgramEntry;

struct ArgumentList {
  ProgramEntry* caller = nullptr;
  ArgumentList* previous = nullptr;  // the caller's own block, null in the main program
  uint32_t returnMarker = 0;         // segment << 24 | code offset after the CALL
  uint32_t statementLine = 0;
  uint16_t statementIndex = 0;
  uint16_t count = 0;
  CobolDescriptor returning{};   // entry -1
  CobolDescriptor arguments[1];  // `count` entries (at least one is always allocated)

  CobolDescriptor* Descriptors() { return arguments; }
};

// A block with room for n arguments; null when memory is short. Freed with FreeArgumentList.
ArgumentList* AllocateArgumentList(uint32_t n);
void FreeArgumentList(ArgumentList* list);

inline constexpr uint16_t kOmittedWorkCode = 32;

inline void OmitDescriptor(CobolDescriptor& d) { d = CobolDescriptor{nullptr, 0, kOmittedWorkCode, 0, 0, nullptr}; }

}  // namespace zep::engine
