#pragma once
// Program activation: making a loaded program the executing one (every base and table view of
// the interpreter from its ProgramHeader, each checked against the area that holds it), the
// return from a USE procedure of another program, and the ItemAddressTable set-up of a CALL.
#include <cstdint>

#include "engine/interp/loader/program.h"

namespace zep::engine {

struct ReportedProgram;

// Makes the entry (a loaded COBOL program) the executing program.
void ActivateProgram(ProgramEntry* entry);

// Enters the program that declares the USE procedure of a file statement: saves what the
// executing program needs back in a procedure frame, marks the statement's resume address
// (control block bytes 26-29) as a return to it and makes the declaring program current.
// Answers the procedure number to perform there.
uint16_t EnterDeclaringProgram(ProgramEntry* declaring, uint8_t* controlBlock, uint16_t procedure);

// Leaves a USE procedure of another program: the procedure frame of program `number`
// (internal error 38 when there is none).
void ReturnFromDeclaringProgram(uint16_t number);
// The program number of the latest procedure frame whose USE or SORT procedure `declaring`
// runs now (the program that left for it), or -1 when it runs none.
int PendingProcedureFrame(const ProgramEntry* declaring);

// ItemAddressTable of the executing program: clear n rows from the RETURNING row on, or fill
// them from the caller's arguments; both forget the based Dopes.
void ResetItemAddressTable(uint32_t n);
void LoadParameterAddresses();

// What the error report shows of a loaded program (kept while the program is loaded).
const ReportedProgram* ReportedProgramOf(const ProgramEntry* entry);

// Installs activation into the loader's program services.
void InstallProgramServices();

}  // namespace zep::engine
