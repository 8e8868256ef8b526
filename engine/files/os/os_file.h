#pragma once
// The lowest layer of file management: turns a file name into an open descriptor and reads,
// writes, truncates, flushes and closes it. Names given by programs use '\' or '/' as
// separators; a name that does not exist as given is looked up case-insensitively, component
// by component. The identity of a file (its unique name) is its device and inode.
// Every descriptor is opened with O_CLOEXEC. Runtime thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/os/hot_pages.h"
#include "engine/files/os/lock_table/lock_table.h"

namespace zep::engine {

// Statuses of this layer.
inline constexpr uint32_t kOsNotFound = 53;              // 35: not found, name too long
inline constexpr uint32_t kOsNoPermission = 1847;        // 37,07
inline constexpr uint32_t kOsBeyondLimit = 548;          // 24,02
inline constexpr uint32_t kOsDiskFull = 36;              // 24
inline constexpr uint32_t kOsDeviceUnavailable = 25748;  // 94,100
inline constexpr uint32_t kOsReadInconsistent = 13208;   // 98,51
inline constexpr uint32_t kOsSharingViolation = 0x293;   // 93,02
inline constexpr uint32_t kOsTooManyFiles = 0x6694;      // 94,102
inline constexpr uint32_t kOsDeviceBreak = 65840;        // 30: the user broke off a device wait

inline constexpr size_t kOsNameMax = 260;

// OsFileParms options.
inline constexpr uint32_t kOsWrittenSinceFlush = 0x1;
inline constexpr uint32_t kOsFlushOnCommit = 0x2;
inline constexpr uint32_t kOsWriteThrough = 0x4;
inline constexpr uint32_t kOsFlushBeforeWrite = 0x8;
// Only a regular file may be opened (program and configuration files): a FIFO, a device or a
// directory in its place is refused at once, without waiting for a writer.
inline constexpr uint32_t kOsRegularOnly = 0x10;
// Reads of the disk file may be served from a read-only shared mapping of it (OsDskRead).
inline constexpr uint32_t kOsMapReads = 0x20;
// OsFileParms state.
inline constexpr uint32_t kOsStateOpen = 0x1;

// Access codes (low 3 bits of `access`).
inline constexpr uint8_t kOsAccessRead = 0;
inline constexpr uint8_t kOsAccessWrite = 1;
inline constexpr uint8_t kOsAccessReadWrite = 2;

// Storage kinds.
inline constexpr uint8_t kOsKindLocalDisk = 1;
inline constexpr uint8_t kOsKindRemovable = 2;
inline constexpr uint8_t kOsKindCharacterDevice = 5;
inline constexpr uint8_t kOsKindOtherDisk = 6;
inline constexpr uint8_t kOsKindPrinter = 8;
inline constexpr uint8_t kOsKindSerialPort = 9;
inline constexpr uint8_t kOsKindRemotePrinter = 10;

// Device definitions (DEFINE-DEVICE): kind 1 plain device, 2 pipe, 3 tape.
inline constexpr uint32_t kDeviceKindPlain = 1;
inline constexpr uint32_t kDeviceKindPipe = 2;
inline constexpr uint32_t kDeviceKindTape = 3;
struct DeviceRecord {
  std::string name;
  std::string path;
  uint32_t kind = kDeviceKindPlain;
  uint32_t flags = 0x80000000u;
};
// Replaces the device table (null restores the built-in table of printers).
void SetDeviceTable(const std::vector<DeviceRecord>* table);
// The record whose device name or path equals the name (case-insensitively), or null.
const DeviceRecord* FindDevice(std::string_view name);

// The printer device, which lies above the file layers: the host installs it. Without it a
// printer is not available (94,100).
// What the printer's side answers to an OPEN besides its handle: a printer of the thin client
// may give the file another name, another device kind and the result of its print dialog.
struct PrinterOpenAnswer {
  std::string name;  // "": the file keeps its name
  uint32_t deviceKind = 0;
  uint32_t dialogResult = 0;  // 1 confirmed, 2 cancelled, 0 no dialog
};
struct PrinterFileHooks {
  // Opens the printer of a device definition: 0 with its handle and device class (8, or 10
  // for a printer of the thin client), else a status.
  uint32_t (*open)(const DeviceRecord& device, uint32_t* handle, uint8_t* deviceClass,
                   PrinterOpenAnswer* answer) = nullptr;
  // Writes bytes to the printer: 0, else a status.
  uint32_t (*write)(uint32_t handle, uint8_t deviceClass, const void* buffer, uint32_t* length) = nullptr;
  // Ends the print job: 0, else a status.
  uint32_t (*close)(uint32_t handle, uint8_t deviceClass) = nullptr;
};
void SetPrinterFileHooks(const PrinterFileHooks& hooks);

// One byte range that a descriptor holds locked (the table of its open-file-description locks).
struct HeldLockRange {
  uint64_t offset;
  uint64_t length;
  bool shared;
};

// A shared mapping of an open disk file, which OsDskRead copies from instead of reading: the
// same page-cache bytes a read gives, without a system call (and, for a file open for update,
// which OsDskWrite may copy into instead of writing). It is made at the
// first read of a record with kOsMapReads, only for regular files on local file systems whose
// page cache is coherent between writes and mappings (OsMappingCoherent), and released with
// the file. A copy of a record starts without one: only the record that made it releases it.
struct OsReadMapping {
  const uint8_t* base = nullptr;
  uint64_t reserved = 0;  // bytes mapped, possibly beyond the end of the file
  uint64_t known = 0;     // bytes known to lie inside the file: only these are read
  // A file open for update (and not written through) is mapped writable: a write lying wholly
  // below `dense`, where the file is known to hold no hole, may be copied into the mapping
  // (HotPages chooses which). A hole's page would need a block of the disk at the copy, and a
  // full disk would then end the process. 0 while the mapping is not writable.
  uint64_t dense = 0;
  HotPages hotPages;
  bool probed = false;            // the mapping was tried (a failure is not tried again)
  bool copiedSinceStamp = false;  // a write was copied since the file's modification time was set

  OsReadMapping() = default;
  OsReadMapping(const OsReadMapping&) {}
  OsReadMapping& operator=(const OsReadMapping& other) {
    if (this != &other) Release();
    return *this;
  }
  ~OsReadMapping() { Release(); }
  // Unmaps, and forgets the probe.
  void Release();
};

// True for the file systems (by their statfs f_type) whose page cache keeps a shared mapping
// coherent with every process's writes on this machine: local disk and memory file systems.
// Network, FUSE, overlay and unknown file systems are not.
bool OsMappingCoherent(uint64_t fileSystemType);
// True for the file systems (of those) where a write copied into a shared mapping, inside the
// file and off its holes, never needs a block of the disk at its page fault: ext2/3/4, whose
// blocks stay where they are, and the memory file systems. Copy-on-write file systems (btrfs,
// reflinked xfs files, f2fs) allocate at the fault, and a full disk there ends the process.
// (A file system shut down after a fault of its own answers a copy's fault with SIGBUS too,
// where a write would fail with EIO or EROFS.)
bool OsMappedWritesSafe(uint64_t fileSystemType);
// The number of reads served from a mapping so far in this process (for tests).
uint64_t OsMappedReads();
// Of those, the reads served in place (OsDskReadInPlace), which copied nothing.
uint64_t OsMappedReadsInPlace();
// The number of writes copied into a mapping so far in this process (for tests).
uint64_t OsMappedWrites();

struct OsFileParms {
  uint32_t options = 0;
  uint32_t state = 0;
  int fd = -1;
  std::string uniqueName;          // the identity (device and inode, or the full path of a missing file)
  std::string name;                // the name as opened; the full path once opened
  uint8_t access = kOsAccessRead;  // low 3 bits: the access; the higher bits are the caller's
  uint8_t kind = 0;
  uint64_t sizeLimit = UINT64_MAX;  // a write that would reach past it fails with 548
  uint64_t position = 0;            // all ones after a failed seek
  const DeviceRecord* device = nullptr;
  uint32_t printerHandle = 0;        // a printer (kind 8 or 10): its device handle
  uint32_t printerDeviceKind = 0;    // a printer: the device kind its OPEN answered
  uint32_t printerDialogResult = 0;  // a printer: the result of the print dialog of its OPEN
  int pipeProcess = 0;               // a pipe device: the command's process, waited for at close

  // Lock context of the file (the descriptors and locks layers keep it here).
  uint8_t openMode = 0;    // sharing part (bits 4-6) and access part (bits 0-2)
  uint64_t lockLimit = 0;  // F
  uint64_t recordLockLimit = 0;
  uint64_t lockBase = 0;
  uint64_t shareSlotPosition = 0;  // 0: no sharing slot held
  uint64_t fileLockPosition = 0;
  uint64_t fileLockGuardPosition = 0;  // 0: the guard is not in use
  std::vector<HeldLockRange> heldLocks;
  // Where the locks of the descriptor are kept: chosen at its first lock, left at its close.
  LockRoad lockRoad = LockRoad::kUndecided;
  LockTableUse lockTable;
  OsReadMapping readMapping;

  bool IsOpen() const { return (state & kOsStateOpen) != 0; }
  uint8_t AccessCode() const { return access & 7; }
};

// The C library failure status: (errno << 16) | 0x0B30.
constexpr uint32_t CLibraryStatus(int error) { return (static_cast<uint32_t>(error) << 16) | 0x0B30u; }

// Maps the status of a failed open to a file status (applied to file-status-30 words only).
uint32_t OsMapOpenError(uint32_t status);

// The line settings of a serial port (COM1 to COM4, /dev/ttyS0 to /dev/ttyS3): raw bytes,
// reads that wait at most 100 ms; the port's speed and character format are kept.
uint32_t OsSetSerialLine(int fd);

// Starts the command of a pipe device (its path: the program and its arguments, separated
// by blanks; no shell) with the file's descriptor as the command's standard input (`writing`)
// or standard output. Not found: 35; a command that cannot be started: its errno status.
uint32_t OsOpenPipe(OsFileParms* file, bool writing);

// The OPEN entry of the common open: opens the name (a device, or a file with access probing)
// and leaves its full path in the record. *isDevice is set for pipes and printers.
uint32_t OsOpenByName(std::string_view name, OsFileParms* file, bool* isDevice);
// While one lives, every file the thread opens must be a regular file (kOsRegularOnly): the
// configuration reader opens its files under one.
class RegularFilesOnlyScope {
 public:
  RegularFilesOnlyScope();
  ~RegularFilesOnlyScope();
  RegularFilesOnlyScope(const RegularFilesOnlyScope&) = delete;
  RegularFilesOnlyScope& operator=(const RegularFilesOnlyScope&) = delete;

 private:
  bool saved_;
};
// Opens an existing file by the record's name with the record's access.
uint32_t OsOpenFile(OsFileParms* file);
// Creates (or empties) a disk file by the record's name.
uint32_t OsCreateFile(OsFileParms* file);
// Creates a file that must not exist yet (O_EXCL): CLibraryStatus(EEXIST) when it does.
uint32_t OsCreateNewFile(OsFileParms* file);
// Creates a new file with a generated name in the directory of the record's name
// (O_CREAT|O_EXCL with a random suffix, retried); the record's name becomes its path.
uint32_t OsCreateTempFile(OsFileParms* file);
// Releases the descriptor's byte-range locks and closes it; the record is closed in any case.
uint32_t OsClose(OsFileParms* file);

// Reads and writes at a position. On a device that is not a disk file (a FIFO, terminal,
// socket or serial port) the position is not used: a read returns what the device delivers,
// at least one byte, or 0 bytes at the end of a FIFO or a closed socket; a terminal or socket
// is polled with a time-out between attempts, and a user break ends the wait (65840).
uint32_t OsDskRead(OsFileParms* file, uint64_t position, void* buffer, uint32_t* length);
// A read of `length` bytes at `position` of a disk file served from its read mapping as
// OsDskRead would serve it, but in place: the address of the bytes in the mapping, or null when
// OsDskRead would not take them from the mapping (the caller then reads them with OsDskRead).
// The bytes there are the file's until it is written, and the address stays valid until the
// file's next read or close (a read may move the mapping).
const uint8_t* OsDskReadInPlace(OsFileParms* file, uint64_t position, uint32_t length);
// Whether the file's reads are served from its mapping (made at the first read of a record
// with kOsMapReads).
inline bool OsReadsMapped(const OsFileParms& file) { return (file.options & kOsMapReads) && file.readMapping.base; }
// What OsPrefetchBytes asks the processor to bring into its caches.
enum class OsPrefetch : uint8_t {
  kTranslation,  // the address translation of each page (one line of it): a prefetch waits for
                 // its translation and holds up the instructions behind it meanwhile
  kBytes,        // every line
};
// The pages whose translations OsPrefetch::kTranslation asks for lie this far apart.
inline constexpr uint32_t kOsPrefetchPage = 4096;
// Where the `length` bytes at `position` of a disk file lie in its read mapping, for a hint
// that they are to be read soon (OsPrefetchBytes): null unless the file's reads are served from
// its mapping and the mapping reserves those bytes.
inline const uint8_t* OsMappedToPrefetch(const OsFileParms& file, uint64_t position, uint32_t length) {
  const OsReadMapping& map = file.readMapping;
  if (!OsReadsMapped(file) || position >= map.reserved || length > map.reserved - position) return nullptr;
  return map.base + position;
}
// A hint that the `length` bytes at `bytes`, inside a read mapping (OsMappedToPrefetch), are to
// be read soon: the processor is asked to bring them in, so that the read copies them from its
// caches. Nothing is read, mapped or faulted in (a prefetch of a page the file does not reach is
// dropped).
inline void OsPrefetchBytes(const uint8_t* bytes, uint32_t length, OsPrefetch what) {
  // GCC takes code whose only effects are prefetches for code without effects, and drops it
  // where it is inlined: the empty statement, which it must keep, keeps them (no instruction).
  asm volatile("");
  // The mapping starts on a page: the lines and pages of the range lie inside it.
  constexpr uintptr_t kLine = 64;
  const uintptr_t start = reinterpret_cast<uintptr_t>(bytes);
  const uintptr_t end = start + length;
  if (what == OsPrefetch::kBytes) {
    // Two lines a turn, as fast as one and at fewer instructions: a prefetch of every other
    // line is slower, and so are longer bursts, which hide less of the copy.
    uintptr_t at = start & ~(kLine - 1);
#pragma GCC unroll 1
    for (; at + kLine < end; at += 2 * kLine) {
      __builtin_prefetch(reinterpret_cast<const void*>(at));
      __builtin_prefetch(reinterpret_cast<const void*>(at + kLine));
    }
    if (at < end) __builtin_prefetch(reinterpret_cast<const void*>(at));
    return;
  }
#pragma GCC unroll 1
  for (uintptr_t at = start & ~uintptr_t{kOsPrefetchPage - 1}; at < end; at += kOsPrefetchPage)
    __builtin_prefetch(reinterpret_cast<const void*>(at));
}
// Writes `*length` bytes at `position`. A write of a file mapped writable may instead be copied
// into the mapping (HotPages): the page cache then holds the same bytes, which OsDataBarrier
// makes durable as it does written ones.
uint32_t OsDskWrite(OsFileParms* file, uint64_t position, const void* buffer, uint32_t* length);
// Whether the `length` bytes of the disk file at `position` equal `expected`: compared in the
// file's read mapping where it covers them, else read into `room` (`length` bytes) first.
// False also when they cannot all be read.
bool OsDskBytesEqual(OsFileParms* file, uint64_t position, const void* expected, uint32_t length, void* room);
// One piece of a gathered write.
struct OsWritePiece {
  const void* bytes = nullptr;
  uint32_t length = 0;
};
// Writes the pieces one after another from `position` in as few system calls as it can
// (pwritev), as OsDskWrite would write them one by one: the size limit applies to the whole
// run, and a device that is not a disk file gets each piece by OsDskWrite. `length` receives
// the bytes written (on a failure, those before it).
uint32_t OsDskWriteGathered(OsFileParms* file, uint64_t position, const OsWritePiece* pieces, uint32_t count,
                            uint32_t* length);
uint32_t OsTruncate(OsFileParms* file, uint64_t position);
// The device services of device files (pipes, printers, terminals, serial ports): a read
// delivers what the device has, at least one byte, or 0 bytes at the end of its data (a user
// break: 65840 with the bytes so far); a write sends every byte (a printer's through the
// printing work; a break: 65840 with the count sent). A handle that is a disk file is read
// and written at its current position.
uint32_t OsDeviceRead(OsFileParms* file, void* buffer, uint32_t* length);
uint32_t OsDeviceWrite(OsFileParms* file, const void* buffer, uint32_t* length);
// Clears the flush-before-write option; a file with flush-on-commit is synced to disk.
uint32_t OsCommitFile(OsFileParms* file);
// A durability barrier: the file's data written so far reaches the disk (fdatasync).
uint32_t OsDataBarrier(OsFileParms* file);
uint32_t OsFileSize(OsFileParms* file, uint64_t* size);
// Deletes the record's file: 0, 1847 when access is denied, else the C library status.
uint32_t OsDeleteFile(const OsFileParms* file);

// The bytes per sector of the storage the file lies on (the file system's block size), 0
// when it cannot be told.
uint32_t OsGetSectorSize(const OsFileParms* file, uint16_t* size);

// Computes the record's identity from its open descriptor, or from its name.
uint32_t OsGetUniqueName(OsFileParms* file);
// True when both identities are non-empty and equal ignoring case.
bool OsSameUniqueName(const OsFileParms& a, const OsFileParms& b);
bool OsSameUniqueName(std::string_view a, std::string_view b);
// The identity of a file name: device and inode when it exists, else its full path.
uint32_t OsIdentityOfName(std::string_view name, std::string* identity);

// The full path of a name (at most 260 characters; control characters dropped; "." and ".."
// resolved); 53 for an empty or blank name or a result that is too long.
uint32_t OsFullPathName(std::string_view name, std::string* path, bool upperCase);
// The name cleaned of control characters (and of characters of 128 and above unless allowed).
uint32_t OsCanonicalName(std::string_view name, std::string* canonical);
// True when the name has no '\', '/' or ':'.
bool OsIsSimpleName(std::string_view name);
// The name as the local file system holds it: separators made '/', each missing component
// matched case-insensitively in its directory.
std::string OsLocalName(std::string_view name);

}  // namespace zep::engine
