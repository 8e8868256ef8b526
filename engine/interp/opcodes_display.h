#pragma once
// ACCEPT and DISPLAY of single fields through the terminal dispatcher.
#include <cstdint>
#include <string>

#include "engine/interp/operands.h"

#include "engine/terminal/lvio.h"

namespace zep::engine {

// The statement request block of ACCEPT and DISPLAY (one per run).
LvioReg& StatementRequestBlock();
// The screen-input flag: set while a numeric-edited screen field is accepted.
void SetScreenInput(bool on);
// The prompt character of ACCEPT fields (RUN-ATTR ACCEPT-PROMPT-CHAR, "_" by default).
uint8_t AcceptPromptCharacter();
// Field services of screen items on the statement block: CONTROL text, the DISPLAY of one
// field, the read of one field (the text entered before, then prompt characters) and the
// store of what was read.
void ApplyControlText(const uint8_t* text, uint32_t length);
void DisplayScreenField(const OperandRegister& op);
void AcceptScreenField(const OperandRegister& op, const std::string& entered = {});
std::string ScreenInputText();
void StoreScreenInput(const OperandRegister& op);
// Gives console files (the file statement layer) their terminal line services.
void InstallConsoleFileServices();
// Forgets the statement block and the output buffer (a new run in the process).
void ResetDisplayState();

// The interactive debugger's entry when the terminal reports that the operator asked for it
// during input; without one the request is dropped.
using TerminalDebuggerRequestHook = void (*)();
void SetTerminalDebuggerRequestHook(TerminalDebuggerRequestHook hook);

}  // namespace zep::engine
