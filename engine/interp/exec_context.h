#pragma once
// What the interpreter keeps of the executing program besides the runtime state record: the
// views of its tables that activation and the segment switch set, checked against the areas
// that hold them, and the registers of the control-flow opcodes.
#include <cstdint>

#include "engine/interp/descriptors.h"
#include "engine/interp/loader/program.h"

namespace zep::engine {

// A PERFORM return table: 8-byte slots (slot k at byte 8k; slot 0 is never used) and, when
// the program has one, the parallel array of the saved lines' high halves.
struct PerformArea {
  uint8_t* slots = nullptr;
  uint32_t size = 0;         // bytes
  uint8_t* lines = nullptr;  // 2 bytes per slot, or null
  uint32_t linesSize = 0;
};

struct ExecContext {
  LoadedProgram* program = nullptr;  // the executing program
  LoadedProgram* nest = nullptr;     // its outermost program (itself when separate)
  const uint8_t* residentCode = nullptr;
  uint32_t residentCodeSize = 0;
  const uint8_t* procedureTable = nullptr;
  uint32_t procedureCount = 0;
  const uint8_t* segmentTable = nullptr;
  uint32_t segmentCount = 0;
  PerformArea residentPerform;
  PerformArea independentPerform;
  PerformArea* perform = &residentPerform;  // the current one
  DopeTable table0;
  DopeTable table1;
  uint32_t returnMarker = 0;        // where a CALL or a foreign procedure returns
  uint32_t statementExitPoint = 0;  // segment << 24 | offset after the next file statement
  int32_t jumpCounter = 0;          // counted jumps; polls at 0, then restarts at -1000
};

ExecContext& TheExecContext();

// ---- Procedure table and segments ----

inline constexpr uint32_t kSegmentShift = 24;
inline constexpr uint32_t kOffsetMask = 0xFFFFFF;

// Entry n of the procedure table; a number beyond the table is internal error 10.
uint32_t ProcedureEntry(uint32_t n);

// Makes the target's segment current (mode 0 transfer, 1 PERFORM return, other CALL return).
void ChangeSegment(uint32_t target, unsigned mode);
// True for segment 0 and for the executing program's resident segments.
bool IsResidentSegment(uint16_t segment);
// The current segment's literal area and item table 1 (none for segment 255).
void SetSegmentBases(uint8_t segment);

// ---- Control transfers ----

// One counted jump: polls window messages and the user break once every 1,001 of them.
void CountJump();
// GO TO target entry n (used by CALL to enter procedure 0).
void GoToProcedure(uint32_t n);
// PERFORM target entry n with its return recorded in slot `slot`, returning to ReturnMarker.
void PerformProcedure(uint32_t n, uint32_t slot);

// Hook of the SORT layer: the end of a USE procedure that a SORT or MERGE performed; null
// when no sort is current.
using SortDeclarativeEndHook = void (*)(int);
void SetSortDeclarativeEndHook(SortDeclarativeEndHook hook);

}  // namespace zep::engine
