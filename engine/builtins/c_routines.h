#pragma once
// The C$ routine table and the services its routines need from modules that install them.
#include <cstdint>

#include "engine/interp/loader/loader.h"

namespace zep::engine {

// The C$ table as it is registered: every row whose routine exists, in the table's order.
// Rows whose routine is not built (or whose service is not installed) are left out, so that
// a CALL of them fails as the CALL of a missing program.
const EntryTableRow* CRoutineTable();
// Number of rows of the full table (registered or not) and the name of row i.
unsigned CRoutineRowCount();
const char* CRoutineRowName(unsigned i);

// The pattern compiler behind C$COMPILEPATTERN: compiles the text; 0 and the compiled bytes
// (valid until the next compilation), or an error code with the two 1-based positions.
struct PatternCompilation {
  const uint8_t* pattern = nullptr;
  uint32_t length = 0;
  uint32_t errorPosition = 0;
  uint32_t startPosition = 0;
};
using PatternCompiler = int (*)(const char* text, uint32_t length, PatternCompilation* result);
void SetPatternCompiler(PatternCompiler compiler);

// The registry synonyms behind C$SETSYN and C$GETSYN (program null: the defaults).
struct SynonymServices {
  const char* (*get)(const char* program, const char* name) = nullptr;              // null when not found
  void (*set)(const char* program, const char* name, const char* value) = nullptr;  // null value deletes
  void (*closeKeys)() = nullptr;
};
void SetSynonymServices(const SynonymServices& services);

// The user memory blocks handed to programs: freed at the end of the run (a damaged block is
// reported on the message line).
void FreeUserMemory();
// Blocks on the list (tests).
unsigned UserMemoryBlockCount();

}  // namespace zep::engine
