#pragma once
// Statuses of the interpreter's runtime errors, by the numbers the error report shows:
// data reference errors 1NN, procedure errors 2NN, internal errors n, operator termination.
#include <cstdint>

#include "engine/base/runtime_errors.h"

namespace zep::engine {

constexpr uint32_t DataReferenceError(uint32_t shown) { return (shown - 100) << 8 | kErrorTypeDataReference; }
constexpr uint32_t ProcedureError(uint32_t shown) { return (shown - 200) << 8 | kErrorTypeProcedure; }
inline constexpr uint32_t kStatusNoMemoryCell = 65840;                      // memory exhausted or a damaged cell
inline constexpr uint32_t kStatusOperatorTermination = kErrorTypeOperator;  // number 0

[[noreturn]] inline void RaiseDataReferenceError(uint32_t shown) { RaiseRuntimeError(DataReferenceError(shown)); }
[[noreturn]] inline void RaiseProcedureError(uint32_t shown) { RaiseRuntimeError(ProcedureError(shown)); }

// Internal error numbers of the interpreter.
inline constexpr uint32_t kInternalMalformedDescriptor = 8;
inline constexpr uint32_t kInternalBadSegmentTable = 9;
inline constexpr uint32_t kInternalInconsistentProgram = 10;
inline constexpr uint32_t kInternalNoProcedureFrame = 38;

}  // namespace zep::engine
