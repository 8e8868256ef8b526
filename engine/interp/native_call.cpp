// The protected call of a non-COBOL routine (see native_call.h).
#include "engine/interp/native_call.h"

#include <link.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/base/diagnostic_log.h"
#include "engine/base/os_services.h"
#include "engine/base/runtime_errors.h"
#include "engine/config/config_settings.h"
#include "engine/core/run_state.h"
#include "engine/interp/loader/loader.h"

namespace zep::engine {
namespace {

constexpr uint16_t kExceptionHandlingNone = 2;
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr size_t kFaultSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
constexpr size_t kAlternateStackSize = 64 * 1024;

// One protected call in progress on the thread that made it. Calls nest (a routine may reach
// the engine, which may call further routines); each level keeps the dispositions it replaced.
struct Protection {
  sigjmp_buf jump;
  pthread_t thread;
  struct sigaction previous[kFaultSignalCount];
  Protection* outer;
};

Protection* volatile current = nullptr;

// The executable ranges of the engine's own image, found once outside any signal handler.
struct ImageRange {
  uintptr_t start;
  uintptr_t end;
};
ImageRange engineRanges[16];
size_t engineRangeCount = 0;
bool engineRangesKnown = false;

int CollectEngineRanges(struct dl_phdr_info* info, size_t, void* data) {
  const auto self = reinterpret_cast<uintptr_t>(data);
  ImageRange found[16];
  size_t count = 0;
  bool holdsSelf = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
    const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    const uintptr_t end = start + segment.p_memsz;
    if (self >= start && self < end) holdsSelf = true;
    if (count < 16) found[count++] = {start, end};
  }
  if (!holdsSelf) return 0;
  std::memcpy(engineRanges, found, sizeof(ImageRange) * count);
  engineRangeCount = count;
  return 1;
}

void FindEngineRanges() {
  if (engineRangesKnown) return;
  engineRangesKnown = true;
  dl_iterate_phdr(CollectEngineRanges, reinterpret_cast<void*>(&FindEngineRanges));
}

bool InEngineImage(uintptr_t pc) {
  for (size_t i = 0; i < engineRangeCount; ++i) {
    if (pc >= engineRanges[i].start && pc < engineRanges[i].end) return true;
  }
  return false;
}

uintptr_t FaultingInstruction(void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

size_t SignalIndex(int signal) {
  for (size_t i = 0; i < kFaultSignalCount; ++i) {
    if (kFaultSignals[i] == signal) return i;
  }
  return 0;
}

void FaultHandler(int signal, siginfo_t* info, void* context) {
  Protection* p = current;
  const bool sent = info != nullptr && info->si_code <= 0;
  if (p != nullptr && !sent && pthread_equal(pthread_self(), p->thread) &&
      !InEngineImage(FaultingInstruction(context))) {
    siglongjmp(p->jump, signal);
  }
  // Not a fault of a protected routine: the disposition in force before takes it. A fault
  // happens again when the instruction is retried; a signal that was sent is raised again.
  if (p != nullptr) {
    sigaction(signal, &p->previous[SignalIndex(signal)], nullptr);
  } else {
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
  }
  if (sent) raise(signal);
}

// The thread's alternate signal stack, made when the thread has none, so that a routine that
// overran its stack still reaches the handler.
struct AlternateStack {
  std::vector<uint8_t> memory;
  bool ours = false;
  ~AlternateStack() {
    if (!ours) return;
    stack_t off;
    std::memset(&off, 0, sizeof off);
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  void Ensure() {
    if (ours) return;
    stack_t existing;
    if (sigaltstack(nullptr, &existing) == 0 && !(existing.ss_flags & SS_DISABLE)) return;
    memory.resize(kAlternateStackSize);
    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    stack.ss_sp = memory.data();
    stack.ss_size = memory.size();
    ours = sigaltstack(&stack, nullptr) == 0;
  }
};

// Arms the protection for the routine's call and disarms it however the call ends.
class ProtectionScope {
 public:
  ProtectionScope() {
    static thread_local AlternateStack stack;
    stack.Ensure();
    FindEngineRanges();
    level_.thread = pthread_self();
    level_.outer = current;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = FaultHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], &action, &level_.previous[i]);
    current = &level_;
  }
  ~ProtectionScope() {
    current = level_.outer;
    for (size_t i = 0; i < kFaultSignalCount; ++i) sigaction(kFaultSignals[i], &level_.previous[i], nullptr);
  }
  ProtectionScope(const ProtectionScope&) = delete;
  ProtectionScope& operator=(const ProtectionScope&) = delete;

  Protection& Level() { return level_; }

 private:
  Protection level_;
};

// The routine's call under the jump point: the signal number of a fault, else 0 with the
// result stored. Nothing here has a destructor, so the jump back skips only the routine.
int CallUnderJumpPoint(Protection& level, NativeEntryFunction routine, const char* name, uint16_t count,
                       CobolDescriptor* arguments, int32_t initial, uint32_t mainWindow, const void* table,
                       int32_t* result) {
  const int fault = sigsetjmp(level.jump, 1);
  if (fault != 0) return fault;
  *result = routine(name, count, arguments, initial, mainWindow, table);
  return 0;
}

[[noreturn]] void EndWithFatalException() {
  OsRaiseBreak();
  RaiseRuntimeError(kStatusFatalException);
}

}  // namespace

int32_t CallNonCobolEntry(ProgramEntry* routine, uint16_t argumentCount, CobolDescriptor* arguments, int32_t initial,
                          uint32_t mainWindow, const void* callBackTable) {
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
  if (TheRunConfigSettings().exceptionHandling == kExceptionHandlingNone) {
    result = f(routine->NameText(), argumentCount, arguments, initial, mainWindow, callBackTable);
  } else {
    bool failed = false;
    try {
      ProtectionScope scope;
      failed = CallUnderJumpPoint(scope.Level(), f, routine->NameText(), argumentCount, arguments, initial, mainWindow,
                                  callBackTable, &result) != 0;
    } catch (const RuntimeThreadExit&) {
      throw;  // the run ends through a call-back of the routine
    } catch (...) {
      failed = true;
    }
    if (failed) EndWithFatalException();
  }
  const auto elapsed = std::chrono::steady_clock::now() - started;
  LogCallTiming(routine->NameText(),
                static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()),
                result != 0 ? 1 : 0);
  return result;
}

}  // namespace zep::engine
