#pragma once
// Program activation: making a loaded program the executing one (every base and table view of
// the interpreter from its ProgramHeader, each checked against the area that holds it), the
// return from a USE procedure of another program, and the ItemAddressTable set-up of a CALL.
#include <cstdint>

#include "engine/interp/program.h"

namespace zep::engine {

struct ReportedProgram;

// Makes the entry (a loaded COBOL program) the executing program.
void ActivateProgram(ProgramEntry* entry);

// Leaves a USE procedure of another program: the procedure frame of program `number`
// (internal error 38 when there is none).
void ReturnFromDeclaringProgram(uint16_t number);

// ItemAddressTable of the executing program: clear n rows from the RETURNING row on, or fill
// them from the caller's arguments; both forget the based Dopes.
void ResetItemAddressTable(uint32_t n);
void LoadParameterAddresses();

// What the error report shows of a loaded program (kept while the program is loaded).
const ReportedProgram* ReportedProgramOf(const ProgramEntry* entry);

// Installs activation into the loader's program services.
void InstallProgramServices();

}  // namespace zep::engine
