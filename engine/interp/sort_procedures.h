#pragma once
// What RELEASE, RETURN and the ends of the INPUT and OUTPUT PROCEDUREs reach of the SORT or
// MERGE that runs: the sort installs its hooks while the statement runs and removes them when
// it ends. A hook takes the record or delivers the next one, or ends the statement, and leaves
// the interpreter where the program goes on; it answers true then. A hook that answers false
// has not done so (internal error 35).
#include <cstdint>

namespace zep::engine {

struct ProgramEntry;

struct SortProcedureHooks {
  bool (*release)(uint32_t argument) = nullptr;  // RELEASE (0), end of the INPUT PROCEDURE (0xFFFF)
  bool (*ret)(uint32_t argument) = nullptr;      // RETURN (0), end of the OUTPUT PROCEDURE (0xFFFF)
};

// The hooks of the running SORT or MERGE; null when none runs (sort-merge error 306).
void SetCurrentSortProcedures(const SortProcedureHooks* hooks);
const SortProcedureHooks* CurrentSortProcedures();

// The exit of a program (EXIT PROGRAM, STOP RUN, cancellation): a SORT or MERGE whose
// procedures run in it is abandoned, its work files removed.
void SortOnProgramExit(ProgramEntry* entry);
// The end of the run: a SORT or MERGE still running is abandoned.
void AbandonSortMerge();

}  // namespace zep::engine
