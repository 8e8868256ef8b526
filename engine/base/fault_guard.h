#pragma once
// The protection of calls into code that is not the engine's own: the routines of native
// libraries and the external access methods. While a guarded call runs, a SIGSEGV, SIGBUS,
// SIGFPE or SIGILL raised by the called code (a stack overrun too, on an alternate signal
// stack), or a SIGABRT that the calling thread raised itself (abort()), is caught and control
// jumps back to the guard, which answers the signal number. The jump crosses only the called
// code's frames: the guard holds nothing with a destructor between its jump point and the
// call. A fault whose instruction lies in the engine's own image (a call-back of the called
// code that failed inside the engine) is not caught but left to the disposition that was in
// force before; so is a signal sent by another process.
#include <cstdint>

namespace zep::engine {

// The runtime error status of a fault inside a protected call ("fatal exception occurred").
inline constexpr uint32_t kStatusFatalException = 232;

// Calls call(context) under the guard: 0 when it returned, else the signal that ended it.
// Guards nest (the called code may reach the engine, which may make further guarded calls).
int CallGuarded(void (*call)(void* context), void* context);

// Whether calls are protected: EXCEPTION-HANDLING other than NONE. The configuration layer
// installs the question; until then calls are protected.
void SetFaultProtectionQuery(bool (*protectionOn)());
bool FaultProtectionOn();

// A fault in a protected call: marks a user break and ends the run with the fatal exception.
[[noreturn]] void EndWithFatalException();

}  // namespace zep::engine
