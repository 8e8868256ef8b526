#pragma once
// The P$ routines: programs drive the printer device by CALL "P$..." with their arguments.
// Runtime thread only.
#include "engine/interp/loader/loader.h"

namespace zep::engine {

// The P$ table (46 rows and the zero row).
const EntryTableRow* PrinterRoutineTable();
// Forgets the shared request block and the default alignment, units and mode (a new run).
void ResetPrinterRoutines();

}  // namespace zep::engine
