#pragma once
// The interactive debugger: stops the running program at statements (steps, breakpoints, data
// traps, a request from the host), and runs its command loop on the terminal's debugger line or
// through the editor/debugger link. Runtime thread only, but for the host's request of a stop
// at the next statement, an atomic flag (engine/core/debugger_flags.h) folded in at the check.
#include <cstdint>

namespace zep::engine {

// Stop-reason bits.
namespace DbgStop {
inline constexpr uint32_t kStepX = 0x001;
inline constexpr uint32_t kStepP = 0x002;
inline constexpr uint32_t kStepAll = 0x004;
inline constexpr uint32_t kStepDone = 0x008;
inline constexpr uint32_t kTrap = 0x010;
inline constexpr uint32_t kBreakpoint = 0x020;
inline constexpr uint32_t kErrorExit = 0x040;
inline constexpr uint32_t kStopRun = 0x080;
inline constexpr uint32_t kBadResume = 0x100;
inline constexpr uint32_t kHostBreak = 0x200;
}  // namespace DbgStop

// Sets the debugger up (at the start of the main program, and when the terminal asked for it
// during input): it stops at the next statement that runs.
void DbgInitialize();
// The statement hook of the debugging statement opcodes.
void DbgStatementHook(unsigned stepMask, char kindLetter, uint32_t line, unsigned statement);
// A program is left while STOP RUN (or an error report) is under way.
void DbgNotifyProgramExit();
void DbgNotifyErrorExit();
// Switches the debugger off and frees its lists and symbol buffers.
void DbgDeactivate();
// Frees what the debugger holds at the end of the run.
void DbgEndOfRun();

// The operator asked for the debugger during terminal input: debug from the next statement.
void DbgEnterFromTerminal();

// Installs the debugger's hooks in the interpreter (the statement hook, the terminal's request,
// the program exits). The host calls it when it wires the engine.
void InstallDebuggerHooks();

// What the instrumentation takes of each statement (its kind letter) and its flush at the
// run's end; installed by the instrumentation when it is built in.
struct DbgInstrumentationHooks {
  void (*statement)(char kindLetter) = nullptr;
  void (*flush)() = nullptr;
};
void SetDbgInstrumentationHooks(const DbgInstrumentationHooks& hooks);

// For tests: the stop-reason word and the step count.
uint32_t DbgStopReasons();
uint32_t DbgStepCount();

}  // namespace zep::engine
