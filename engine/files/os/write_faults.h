#pragma once
// Fault injection for crash tests of the file layer, off unless a test or an operator turns it
// on. Two facilities, both fed by the OS layer's block writes (OsDskWrite) and durability
// barriers (OsDataBarrier):
// - a planned crash: the process kills itself with SIGKILL at its k-th write from the moment the
//   plan is armed (each piece of a gathered write counts as one write, and the pieces before the
//   k-th reach the file), either before the write or after the first half of its bytes (a torn write);
//   ZEP_FAULT_WRITE=k[,torn], read when a file is first opened, arms it for a whole process;
// - a recorder of every write (file, offset, bytes) and barrier, in order, from which a test
//   builds the images a power loss could leave.
// When neither is on, the OS layer pays one predictable branch per write.
#include <cstdint>
#include <string>
#include <vector>

namespace zep::engine {

struct OsFileParms;
struct OsWritePiece;

enum class WriteFaultMode : uint8_t {
  kBeforeWrite,  // the k-th write does not happen
  kTornWrite,    // the first half of the k-th write's bytes reach the file
};

// Arms the planned crash at the `killAtWrite`-th write from now (1 is the next; 0 disarms).
void ArmWriteFault(uint64_t killAtWrite, WriteFaultMode mode);
void DisarmWriteFault();
// Writes seen since the plan was armed (counted while a plan or the recorder is on).
uint64_t WriteFaultWritesSeen();
// Reads ZEP_FAULT_WRITE once per process (through the engine's environment) and arms the plan.
void ArmWriteFaultFromEnvironment();
// "k" or "k,before" or "k,torn" with k > 0; false for anything else.
bool ParseWriteFaultSetting(const char* text, uint64_t* killAtWrite, WriteFaultMode* mode);

struct RecordedFileEvent {
  bool barrier = false;  // a durability barrier of `file`, else a write
  std::string file;      // the file's path as opened
  uint64_t offset = 0;
  std::vector<uint8_t> bytes;
  bool gathered = false;  // a piece of a gathered write
};
void StartWriteRecording();
// The events since StartWriteRecording, in order; the recorder is off afterwards.
std::vector<RecordedFileEvent> StopWriteRecording();
// Events recorded so far (a position in the recording, for marks such as acknowledgements).
size_t RecordedWriteEvents();

namespace fault_detail {
extern bool hooksOn;
void OnWrite(const OsFileParms& file, uint64_t position, const void* bytes, uint32_t length);
void OnGatheredWrite(const OsFileParms& file, uint64_t position, const OsWritePiece* pieces, uint32_t count);
void OnBarrier(const OsFileParms& file);
}  // namespace fault_detail

// The OS layer's calls: before each write is made, and at each barrier.
inline void WriteFaultBeforeWrite(const OsFileParms& file, uint64_t position, const void* bytes, uint32_t length) {
  if (__builtin_expect(fault_detail::hooksOn, 0)) fault_detail::OnWrite(file, position, bytes, length);
}
// Before a gathered write: each piece is recorded as a write of its own.
inline void WriteFaultBeforeGatheredWrite(const OsFileParms& file, uint64_t position, const OsWritePiece* pieces,
                                          uint32_t count) {
  if (__builtin_expect(fault_detail::hooksOn, 0)) fault_detail::OnGatheredWrite(file, position, pieces, count);
}
inline void WriteFaultAtBarrier(const OsFileParms& file) {
  if (__builtin_expect(fault_detail::hooksOn, 0)) fault_detail::OnBarrier(file);
}

}  // namespace zep::engine
