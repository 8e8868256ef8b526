#pragma once
// What RELEASE, RETURN and the ends of the INPUT and OUTPUT PROCEDUREs reach of the SORT or
// MERGE that runs: the sort installs its hooks while the statement runs and removes them when
// it ends. A hook continues the run inside the sort and does not return to the opcode.
#include <cstdint>

namespace zep::engine {

struct SortProcedureHooks {
  void (*release)(uint32_t argument) = nullptr;  // RELEASE (0), end of the INPUT PROCEDURE (0xFFFF)
  void (*ret)(uint32_t argument) = nullptr;      // RETURN (0), end of the OUTPUT PROCEDURE (0xFFFF)
};

// The hooks of the running SORT or MERGE; null when none runs (sort-merge error 306).
void SetCurrentSortProcedures(const SortProcedureHooks* hooks);
const SortProcedureHooks* CurrentSortProcedures();

}  // namespace zep::engine
