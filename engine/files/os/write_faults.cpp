/*
 * Simulates a process crash at a chosen file write and records writes and barriers for tests to
 * replay. Arming a plan or starting the recorder changes the shared state and recomputes the
 * switch that the header's inline hooks test. A hooked write is first recorded, then counted
 * against the plan; when its turn comes, the process dies before the real system call is made. The
 * state has no lock.
 */
#include "engine/files/os/write_faults.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/base/os_services.h"
#include "engine/files/os/os_file.h"

namespace zep::engine {

namespace fault_detail {
bool hooksOn = false;
}  // namespace fault_detail

namespace {

struct FaultState {
  uint64_t killAtWrite = 0;
  WriteFaultMode mode = WriteFaultMode::kBeforeWrite;
  uint64_t writesSeen = 0;
  bool recording = false;
  std::vector<RecordedFileEvent> events;
  bool environmentRead = false;
};
FaultState state;

// Must run after each change to the plan or the recorder, because the inline hooks skip everything
// while the switch is false.
void UpdateSwitch() { fault_detail::hooksOn = state.killAtWrite != 0 || state.recording; }

// SIGKILL cannot be caught, so no exit handler or stream flush tidies up the files first.
[[noreturn]] void KillSelf() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);  // not reached
}

}  // namespace

void ArmWriteFault(uint64_t killAtWrite, WriteFaultMode mode) {
  state.killAtWrite = killAtWrite;
  state.mode = mode;
  state.writesSeen = 0;
  UpdateSwitch();
}

void DisarmWriteFault() { ArmWriteFault(0, WriteFaultMode::kBeforeWrite); }

uint64_t WriteFaultWritesSeen() { return state.writesSeen; }

void ArmWriteFaultFromEnvironment() {
  if (state.environmentRead) return;
  // Set before parsing, so a later call neither retries a rejected value nor restarts the count of
  // an armed plan.
  state.environmentRead = true;
  const char* value = nullptr;
  if (OsGetEnv("ZEP_FAULT_WRITE", &value) < 0) return;
  uint64_t k = 0;
  WriteFaultMode mode = WriteFaultMode::kBeforeWrite;
  if (ParseWriteFaultSetting(value, &k, &mode)) ArmWriteFault(k, mode);
}

bool ParseWriteFaultSetting(const char* text, uint64_t* killAtWrite, WriteFaultMode* mode) {
  // strtoull would accept leading blanks and signs, so the first character must be a digit.
  // "3,torn" gives 3 and a torn write; "0" and "3,x" are refused with the outputs untouched.
  if (!text || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long k = std::strtoull(text, &end, 10);
  if (errno != 0 || k == 0) return false;
  WriteFaultMode parsed = WriteFaultMode::kBeforeWrite;
  if (*end == ',') {
    if (std::strcmp(end + 1, "torn") == 0)
      parsed = WriteFaultMode::kTornWrite;
    else if (std::strcmp(end + 1, "before") != 0)
      return false;
  } else if (*end != '\0') {
    return false;
  }
  *killAtWrite = k;
  *mode = parsed;
  return true;
}

void StartWriteRecording() {
  state.events.clear();
  state.recording = true;
  UpdateSwitch();
}

std::vector<RecordedFileEvent> StopWriteRecording() {
  state.recording = false;
  UpdateSwitch();
  return std::move(state.events);
}

size_t RecordedWriteEvents() { return state.events.size(); }

namespace fault_detail {

namespace {

void WriteBytes(const OsFileParms& file, uint64_t position, const uint8_t* in, uint32_t length) {
  for (uint32_t done = 0; done < length;) {
    // pwrite may take fewer bytes than asked, so the loop resumes after those written.
    ssize_t n = ::pwrite(file.fd, in + done, length - done, static_cast<off_t>(position + done));
    if (n <= 0) break;
    done += static_cast<uint32_t>(n);
  }
}

// Records one write; true when the plan's crash falls on it.
bool CountWrite(const OsFileParms& file, uint64_t position, const uint8_t* in, uint32_t length, bool gathered) {
  if (state.recording)
    state.events.push_back({false, file.name, position, std::vector<uint8_t>(in, in + length), gathered});
  return state.killAtWrite != 0 && ++state.writesSeen >= state.killAtWrite;
}

[[noreturn]] void CrashAt(const OsFileParms& file, uint64_t position, const uint8_t* in, uint32_t length) {
  // The half rounds down: of 4097 bytes, 2048 are written.
  if (state.mode == WriteFaultMode::kTornWrite) WriteBytes(file, position, in, length / 2);
  KillSelf();
}

}  // namespace

void OnWrite(const OsFileParms& file, uint64_t position, const void* bytes, uint32_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  if (CountWrite(file, position, in, length, false)) CrashAt(file, position, in, length);
}

void OnGatheredWrite(const OsFileParms& file, uint64_t position, const OsWritePiece* pieces, uint32_t count) {
  uint64_t at = position;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* in = static_cast<const uint8_t*>(pieces[i].bytes);
    if (CountWrite(file, at, in, pieces[i].length, true)) {
      // The pieces before this one were written as separate writes would have been.
      uint64_t from = position;
      // The hook runs before the gathered call, so earlier pieces are not yet in the file. With
      // pieces of 100 and 50 bytes at 4096, they go to 4096 and 4196, and a crash on the third
      // falls at 4246.
      for (uint32_t k = 0; k < i; ++k) {
        WriteBytes(file, from, static_cast<const uint8_t*>(pieces[k].bytes), pieces[k].length);
        from += pieces[k].length;
      }
      CrashAt(file, at, in, pieces[i].length);
    }
    at += pieces[i].length;
  }
}

void OnBarrier(const OsFileParms& file) {
  if (state.recording) state.events.push_back({true, file.name, 0, {}});
}

}  // namespace fault_detail

}  // namespace zep::engine
