// Feeds each input to the loader as an object file found along RUNPATH, then as a library,
// through the real file session. Any status is fine; a crash or a sanitizer report is not.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/base/memory_cells.h"
#include "engine/base/os_services.h"
#include "engine/core/rsa.h"
#include "engine/core/run_state.h"
#include "engine/host/runtime_init.h"
#include "engine/interp/loader/loader.h"

namespace {

std::string& Directory() {
  static std::string directory;
  return directory;
}

void StartRun() {
  using namespace zep::engine;
  InitMemoryCells();
  if (StartFileSession(4096) != 0) std::abort();
  OsSetEnv("RUNPATH", Directory().c_str());
}

void LoadInput(const std::string& path) {
  using namespace zep::engine;
  SetCurrentProgramName("FUZZ", 4);
  ProgramEntry* entry = nullptr;
  if (LoadCalledProgram(0, &entry) == 0 && entry != nullptr) {
    // Reach the overlay segments too.
    TheRsa().CurrentSegment = 1;
    IgnoreStatus(ReloadProgramSegment());
  }
  CancelRunUnit();
  SetCurrentProgramName(path.data(), path.size());
  IgnoreStatus(LoadLibraryByName(true));
  CancelRunUnit();
}

}  // namespace

// A program may ask for EXTERNAL items and areas of up to 256 MiB each, and a few kilobytes of
// input can ask for many: the run's cells are capped well under the fuzzer's memory limit, and
// freed blocks are held back for use-after-free checks only up to a share of it.
constexpr uint64_t kRunMemoryBudget = uint64_t{128} << 20;

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zep::engine::SetMemoryCellBudget(kRunMemoryBudget);
  char pattern[] = "/tmp/zep-loader-fuzz-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  Directory() = pattern;
  StartRun();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zep::engine;
  const std::string path = Directory() + "/FUZZ.COB";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size != 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  try {
    LoadInput(path);
  } catch (const RuntimeThreadExit&) {
    // An inconsistent program header ends the run (activation's internal errors); the run's
    // resources are released by then, so a new run is set up.
    StartRun();
  }
  return 0;
}
