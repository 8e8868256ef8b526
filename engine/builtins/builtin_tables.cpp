// Start-up's view of the built-in routines: their tables for the loader and their state over
// a run.
#include "engine/builtins/builtin_tables.h"

#include "engine/base/pattern_engine.h"
#include "engine/builtins/bridge.h"
#include "engine/builtins/c_file.h"
#include "engine/builtins/c_routines.h"
#include "engine/builtins/p_routines.h"
#include "engine/builtins/routine_library.h"
#include "engine/builtins/system_routines.h"
#include "engine/builtins/z_routines.h"
#include "engine/interp/loader/loader.h"
#include "engine/interp/opcodes_file.h"

namespace zep::engine {

// Puts the built-in routines into their starting state and passes their four tables to the loader,
// while its counterpart releases what a run left behind. A pattern compiler must be installed
// beforehand, since CRoutineTable otherwise leaves its row out.
void InstallBuiltInRoutines() {
  BridgeState& bridge = TheBridgeState();
  bridge.diagnosticLevel = 0;
  bridge.decimalPoint = '.';
  bridge.thousandsSeparator = ',';
  ForgetLastFileOperation();
  BuiltInTables tables;
  tables.tables[0] = SystemRoutineTable();
  tables.tables[1] = CRoutineTable();
  tables.tables[2] = PrinterRoutineTable();
  tables.tables[3] = ZRoutineTable();
  ResetPrinterRoutines();
  SetBuiltInTables(tables);
}

// The user memory freed here includes compiled patterns, which sit in the same block list.
void EndBuiltInRoutines() {
  EndRoutineConversion();
  FreeUserMemory();
  FreePatternBuffers();
  CloseCFiles();
}

}  // namespace zep::engine
