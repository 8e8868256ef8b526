// The guard of calls into code that is not the engine's own (see fault_guard.h).
#include "engine/base/fault_guard.h"

#include <link.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "engine/base/os_services.h"
#include "engine/base/runtime_errors.h"

namespace zep::engine {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kFaultSignalCount = sizeof kFaultSignals / sizeof kFaultSignals[0];
constexpr size_t kAlternateStackSize = 64 * 1024;

// One guarded call in progress on the thread that made it; each level keeps the dispositions
// it replaced.
struct Protection {
  sigjmp_buf jump;
  pthread_t thread;
  struct sigaction previous[kFaultSignalCount];
  Protection* outer;
};

Protection* volatile current = nullptr;
bool (*protectionQuery)() = nullptr;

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

// Whether the signal is one the guarded call raised: a fault of its own instructions, or an
// abort() of the guarded thread (a SIGABRT this process sent to itself; the thread check
// below makes it the guarded thread's).
bool RaisedByTheCall(int signal, const siginfo_t* info, void* context) {
  if (info == nullptr) return false;
  if (signal == SIGABRT) return info->si_code == SI_TKILL && info->si_pid == getpid();
  return info->si_code > 0 && !InEngineImage(FaultingInstruction(context));
}

void FaultHandler(int signal, siginfo_t* info, void* context) {
  Protection* p = current;
  const bool sent = info != nullptr && info->si_code <= 0;
  if (p != nullptr && pthread_equal(pthread_self(), p->thread) && RaisedByTheCall(signal, info, context)) {
    siglongjmp(p->jump, signal);
  }
  // Not a fault of a guarded call: the disposition in force before takes it. A fault happens
  // again when the instruction is retried; a signal that was sent is raised again.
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

// The thread's alternate signal stack, made when the thread has none, so that code that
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

// Arms the guard for one call and disarms it however the call ends.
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

// The call under the jump point. Nothing here has a destructor, so the jump back skips only
// the called code.
int CallUnderJumpPoint(Protection& level, void (*call)(void*), void* context) {
  const int fault = sigsetjmp(level.jump, 1);
  if (fault != 0) return fault;
  call(context);
  return 0;
}

}  // namespace

int CallGuarded(void (*call)(void* context), void* context) {
  ProtectionScope scope;
  return CallUnderJumpPoint(scope.Level(), call, context);
}

void SetFaultProtectionQuery(bool (*protectionOn)()) { protectionQuery = protectionOn; }
bool FaultProtectionOn() { return protectionQuery == nullptr || protectionQuery(); }

void EndWithFatalException() {
  OsRaiseBreak();
  RaiseRuntimeError(kStatusFatalException);
}

}  // namespace zep::engine
