// The protected call of a non-COBOL routine (see native_call.h).
#include "engine/interp/native_call.h"

#include <chrono>

#include "engine/base/diagnostic_log.h"
#include "engine/base/fault_guard.h"
#include "engine/core/run_state.h"
#include "engine/interp/loader/loader.h"

namespace zep::engine {
namespace {

// A library routine's call, made under the fault guard.
struct RoutineCall {
  NativeEntryFunction routine;
  const char* name;
  uint16_t count;
  CobolDescriptor* arguments;
  int32_t initial;
  uint32_t mainWindow;
  const void* table;
  int32_t result;
};

// Has the void pointer shape the guard calls: arguments go in and the result comes out through one
// RoutineCall on the caller's stack.
void CallRoutine(void* context) {
  auto* c = static_cast<RoutineCall*>(context);
  c->result = c->routine(c->name, c->count, c->arguments, c->initial, c->mainWindow, c->table);
}

}  // namespace

int32_t CallNonCobolEntry(ProgramEntry* routine, uint16_t argumentCount, CobolDescriptor* arguments, int32_t initial,
                          uint32_t mainWindow, const void* callBackTable) {
  // A null module takes this branch even with the library flag set. Built-in routines get four
  // arguments and run without guard or timing.
  if (!(routine->libraryFlags & kLibraryNative) || routine->module == nullptr) {
    // A routine of a built-in table.
    auto f = reinterpret_cast<EntryFunction>(routine->entryFunction);
    return f != nullptr ? f(routine->NameText(), argumentCount, arguments, initial) : -1;
  }
  void* address = routine->entryFunction;
  if (address == nullptr) address = LibraryOrdinalOneRoutine(routine->module);
  if (address == nullptr) return -1;
  auto f = reinterpret_cast<NativeEntryFunction>(address);
  const auto started = std::chrono::steady_clock::now();
  int32_t result = -1;
  if (!FaultProtectionOn()) {
    result = f(routine->NameText(), argumentCount, arguments, initial, mainWindow, callBackTable);
  } else {
    bool failed = false;
    try {
      RoutineCall call{f, routine->NameText(), argumentCount, arguments, initial, mainWindow, callBackTable, -1};
      // A nonzero answer means a fault was caught; C++ exceptions arrive at the handlers below
      // instead.
      failed = CallGuarded(CallRoutine, &call) != 0;
      result = call.result;
    } catch (const RuntimeThreadExit&) {
      // Must stand before the catch-all, which would turn this orderly end of the run into a fatal
      // exception.
      throw;  // the run ends through a call-back of the routine
    } catch (...) {
      failed = true;
    }
    // Called outside the try block, so that an exception thrown to end the run would not be
    // swallowed by the catch-all.
    if (failed) EndWithFatalException();
  }
  // Reached when the routine has come back; the log gets whole milliseconds and any nonzero result
  // as 1.
  const auto elapsed = std::chrono::steady_clock::now() - started;
  LogCallTiming(routine->NameText(),
                static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
                result != 0 ? 1 : 0);
  return result;
}

}  // namespace zep::engine
