#pragma once
// The lock table: byte-range locks between the processes of one machine kept in shared memory
// (a segment per file, named by the file's device and inode), instead of the kernel's
// open-file-description locks, so that taking and releasing a range costs no system call.
//
// It gives the same answers as open-file-description locks: every open descriptor is an owner
// of its own (two descriptors of one file in one process conflict); shared ranges go together,
// an exclusive range with nothing that overlaps it; a descriptor's locks go with its close. The
// owners are recorded by process, the process's start time and its pid namespace: a waiter that
// meets the range of a process that has ended (or whose pid now names another process) drops
// that process's ranges, as the kernel drops the locks of a process that ends. The table's
// mutex is robust: a process that dies holding it leaves the table usable.
//
// Which road a descriptor takes is chosen at its first lock (LockTableJoin) and kept until its
// close:
//   - files on file systems other than local disk and memory file systems (network, FUSE,
//     overlay: whatever OsMappingCoherent does not list) stay on open-file-description locks,
//     as processes of other machines share them;
//   - a process with ZEP_FILE_LOCKS=ofd in its environment (or SetOfdLocksForced) prefers the
//     kernel's locks;
//   - processes of both kinds on one file: the road of the file's first opener holds while any
//     opener has it open. Two marker bytes at the top of the file's lock space, held shared with
//     open-file-description locks, say which: every descriptor on the table holds kMarkerTable,
//     every descriptor on the kernel's locks kMarkerKernel; the choice is made under an
//     exclusive flock of the file (which byte-range locks do not meet). A newcomer preferring the kernel's locks joins the
//     table while a descriptor holds kMarkerTable; a newcomer preferring the table takes the
//     kernel's locks while one holds kMarkerKernel.
// The segment is removed by the last descriptor on the table to close; a segment left by
// processes that all ended is made anew by the next to join, and removed by the first new
// segment of any process (which looks at the segments' users, once per process).
//
// Processes that share a file must share /dev/shm (a container with its own /dev/shm sharing
// files with others must set ZEP_FILE_LOCKS=ofd). Runtime thread only.
#include <cstdint>
#include <memory>
#include <string>

namespace zep::engine {

// The bytes of the marker locks (near the last bytes a lock range may cover).
inline constexpr uint64_t kMarkerTable = 0x7FFFFFFFFFFFFFF1ull;
inline constexpr uint64_t kMarkerKernel = kMarkerTable + 1;

// Forces (or releases) the kernel's locks for descriptors that choose their road from now on.
// Until it is called, ZEP_FILE_LOCKS says ("ofd": forced).
void SetOfdLocksForced(bool forced);
bool OfdLocksForced();

enum class LockRoad : uint8_t { kUndecided, kKernel, kTable };

class LockTableSegment;

// A descriptor's place on the table: its segment and its owner number in this process (none on
// the kernel's locks), and the descriptor that holds its marker when it is not the descriptor
// itself (one opened for reading, for a descriptor that may only write).
struct LockTableUse {
  std::shared_ptr<LockTableSegment> segment;
  uint32_t serial = 0;
  int markerFd = -1;
};

// Chooses the road of the descriptor `fd` (a regular file). kTable fills *use. 0, or the errno
// of a failure (ENOLCK: the file's table is in use by others and cannot be opened here).
int LockTableJoin(int fd, LockRoad* road, LockTableUse* use);
// Leaves the road before the descriptor closes: drops the descriptor's ranges and its marker,
// and removes the segment when no descriptor is left on the table.
void LockTableLeave(int fd, LockTableUse* use);

// 0 granted; EAGAIN another owner holds a conflicting range; ENOLCK the table is full.
int LockTableLock(const LockTableUse& use, uint64_t offset, uint64_t length, bool shared);
// Drops the owner's range [offset, offset + length) (nothing when it holds no such range).
void LockTableUnlock(const LockTableUse& use, uint64_t offset, uint64_t length);
// *free: no other owner holds a range that conflicts with such a lock.
void LockTableTest(const LockTableUse& use, uint64_t offset, uint64_t length, bool shared, bool* free);

// The name of the segment of a file (for tests): "/zep-locks-DEV-INO" in hexadecimal.
std::string LockTableSegmentName(uint64_t device, uint64_t inode);

}  // namespace zep::engine
