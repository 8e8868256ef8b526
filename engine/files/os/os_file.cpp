#include "engine/files/os/os_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/base/diagnostic_log.h"
#include "engine/base/os_services.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/os/write_faults.h"

namespace zep::engine {

namespace {

constexpr const char* kModule = "os_file.cpp";

const std::vector<DeviceRecord>& BuiltInDevices() {
  static const std::vector<DeviceRecord> table = [] {
    std::vector<DeviceRecord> devices;
    devices.push_back({"PRINTER", "<DEFLT>", kDeviceKindPlain, 0});
    for (int n = 1; n <= 9; ++n)
      devices.push_back({"PRINTER" + std::to_string(n), ",LPT" + std::to_string(n), kDeviceKindPlain, 0});
    devices.push_back({"PRINTER?", "<DYNLP>", kDeviceKindPlain, 0});
    devices.push_back({"REMOTEPRINTER?", "<DYNRP>", kDeviceKindPlain, 0x08000000u});
    return devices;
  }();
  return table;
}

const std::vector<DeviceRecord>* deviceTable = nullptr;

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A plain device whose path names a printer rather than a file: the special paths and the
// "name,port,font,size" form.
bool PathNamesPrinter(const DeviceRecord& device) {
  return device.kind == kDeviceKindPlain &&
         (device.path.empty() || device.path[0] == '<' || device.path.find(',') != std::string::npos);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Looks one component up case-insensitively in a directory; empty when none matches.
std::string MatchInDirectory(const std::string& directory, const std::string& component) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (!dir) return {};
  std::string found;
  while (struct dirent* entry = ::readdir(dir)) {
    if (strcasecmp(entry->d_name, component.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

uint8_t ClassifyDescriptor(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return kOsKindCharacterDevice;
  struct statfs fs;
  if (::fstatfs(fd, &fs) == 0) {
    switch (static_cast<unsigned long>(fs.f_type)) {
      case 0x6969:      // NFS
      case 0x517B:      // SMB
      case 0xFF534D42:  // CIFS
      case 0xFE534D42:  // SMB2
      case 0x65735546:  // FUSE
        return kOsKindOtherDisk;
      default:
        break;
    }
  }
  return kOsKindLocalDisk;
}

// After every open and create: the storage kind and whether a commit flushes the file.
void Classify(OsFileParms* file) {
  file->options &= ~kOsFlushOnCommit;
  file->kind = ClassifyDescriptor(file->fd);
  bool disk = file->kind == kOsKindLocalDisk || file->kind == kOsKindRemovable || file->kind == kOsKindOtherDisk;
  if (disk && file->AccessCode() != kOsAccessRead) file->options |= kOsFlushOnCommit;
}

int OpenFlagsFor(uint8_t access) {
  switch (access & 7) {
    case kOsAccessRead:
      return O_RDONLY;
    case kOsAccessWrite:
      return O_WRONLY;
    default:
      return O_RDWR;
  }
}

void MarkOpen(OsFileParms* file, int fd) {
  file->readMapping.Release();
  file->fd = fd;
  file->state |= kOsStateOpen;
  file->position = 0;
  file->heldLocks.clear();
  file->lockRoad = LockRoad::kUndecided;
  file->lockTable = LockTableUse();
}

// "COM1" to "COM4", with or without a colon.
int SerialPortNumber(std::string_view name) {
  if (name.size() < 4 || name.size() > 5) return 0;
  if (!EqualsIgnoringCase(name.substr(0, 3), "COM")) return 0;
  if (name[3] < '1' || name[3] > '4') return 0;
  if (name.size() == 5 && name[4] != ':') return 0;
  return name[3] - '0';
}

// ---- The read mapping ----

uint64_t mappedReads = 0;
uint64_t mappedReadsInPlace = 0;
uint64_t mappedWrites = 0;

// The statfs magic numbers of the file systems whose files are mapped.
constexpr uint64_t kExtMagic = 0xEF53;  // ext2, ext3, ext4
constexpr uint64_t kTmpfsMagic = 0x01021994;
constexpr uint64_t kRamfsMagic = 0x858458F6;
constexpr uint64_t kXfsMagic = 0x58465342;
constexpr uint64_t kBtrfsMagic = 0x9123683E;
constexpr uint64_t kF2fsMagic = 0xF2F52010;

// Where the first hole of the file `st` describes starts (its size when it has none), with the
// descriptor's offset put back; 0 when either fails, or when the file holds fewer blocks than
// its size and SEEK_HOLE finds no hole (a file system that reports every file as data).
uint64_t FirstHole(int fd, const struct stat& st) {
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const off_t offset = ::lseek(fd, 0, SEEK_CUR);
  if (offset < 0) return 0;
  const off_t hole = ::lseek(fd, 0, SEEK_HOLE);
  if (::lseek(fd, offset, SEEK_SET) != offset || hole < 0) return 0;
  if (static_cast<uint64_t>(hole) >= size) return static_cast<uint64_t>(st.st_blocks) * 512 < size ? 0 : size;
  return static_cast<uint64_t>(hole);
}

// The system's page size: a copy into the mapping faults in whole pages.
uint64_t PageSize() {
  static const uint64_t size = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

// What a mapping of a file of `size` bytes reserves: twice the size, at least 1 MiB, in whole
// pages, so that a growing file is remapped only now and then. Pages beyond the end of the file
// are never touched (they would raise SIGBUS): reads stay below the known size.
uint64_t MappingReserveFor(uint64_t size) {
  constexpr uint64_t kMinimum = uint64_t{1} << 20;
  const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const uint64_t wanted = size < kMinimum / 2 ? kMinimum : size * 2;
  return (wanted + page - 1) / page * page;
}

// Larger files than this are read as before (the reservation must fit the address space).
constexpr uint64_t kMappingLargestFile = uint64_t{1} << 44;

// The first read of a record that may be mapped: maps the file when it is a regular file on
// a coherent local file system; any failure leaves reads to pread.
void MapForReading(OsFileParms* file) {
  OsReadMapping& map = file->readMapping;
  map.probed = true;
  if (sizeof(void*) < 8 || file->fd < 0 || file->kind != kOsKindLocalDisk || file->AccessCode() == kOsAccessWrite)
    return;
  struct stat st;
  if (::fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return;
  struct statfs fs;
  if (::fstatfs(file->fd, &fs) != 0 || !OsMappingCoherent(static_cast<unsigned long>(fs.f_type))) return;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > kMappingLargestFile) return;
  const uint64_t reserve = MappingReserveFor(size);
  // Writable for a file open for update, unless its writes must reach the disk at once; read
  // only when a writable mapping is refused.
  bool writable = file->AccessCode() == kOsAccessReadWrite && !(file->options & kOsWriteThrough) &&
                  OsMappedWritesSafe(static_cast<unsigned long>(fs.f_type));
  void* base = ::mmap(nullptr, reserve, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, file->fd, 0);
  if (base == MAP_FAILED && writable) {
    writable = false;
    base = ::mmap(nullptr, reserve, PROT_READ, MAP_SHARED, file->fd, 0);
  }
  if (base == MAP_FAILED) return;
  map.base = static_cast<const uint8_t*>(base);
  map.reserved = reserve;
  if (size > map.known) map.known = size;
  if (writable) map.dense = FirstHole(file->fd, st);
}

// Enlarges the mapping to cover `end` bytes; false (the mapping unchanged) when it cannot.
bool GrowMapping(OsReadMapping* map, uint64_t end) {
  if (end > kMappingLargestFile) return false;
  const uint64_t reserve = MappingReserveFor(end);
  void* base = ::mremap(const_cast<uint8_t*>(map->base), map->reserved, reserve, MREMAP_MAYMOVE);
  if (base == MAP_FAILED) return false;
  map->base = static_cast<const uint8_t*>(base);
  map->reserved = reserve;
  return true;
}

// MappedRange for a file not yet mapped, or a range past what is known or reserved of it.
[[gnu::noinline]] const uint8_t* MappedRangeFirstOrBeyond(OsFileParms* file, uint64_t position, uint32_t wanted) {
  OsReadMapping& map = file->readMapping;
  if (!map.probed) MapForReading(file);
  if (!map.base) return nullptr;
  const uint64_t end = position + wanted;
  if (end > map.known) {
    // Beyond what is known of the file: another process may have grown it.
    struct stat st;
    if (::fstat(file->fd, &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) < end) return nullptr;
    map.known = static_cast<uint64_t>(st.st_size);
  }
  if (end > map.reserved && !GrowMapping(&map, map.known)) return nullptr;
  return map.base + position;
}

// The mapped bytes at `position`, when all `wanted` of them lie in the known part of the file.
inline const uint8_t* MappedRange(OsFileParms* file, uint64_t position, uint32_t wanted) {
  if (!(file->options & kOsMapReads)) return nullptr;
  const OsReadMapping& map = file->readMapping;
  const uint64_t end = position + wanted;
  if (map.probed && map.base && end <= map.known && end <= map.reserved) return map.base + position;
  return MappedRangeFirstOrBeyond(file, position, wanted);
}

// Serves a read from the mapping when the whole range lies in the known part of the file.
// A read served from the mapping (null: it cannot be), counted: the mapped bytes, ordered as the
// read it replaces, so that nothing earlier is read after them.
const uint8_t* TakeMappedRead(OsFileParms* file, uint64_t position, uint32_t wanted) {
  const uint8_t* bytes = MappedRange(file, position, wanted);
  if (!bytes) return nullptr;
  std::atomic_thread_fence(std::memory_order_acquire);
  ++mappedReads;
  return bytes;
}

bool ReadFromMapping(OsFileParms* file, uint64_t position, void* buffer, uint32_t wanted) {
  const uint8_t* bytes = TakeMappedRead(file, position, wanted);
  if (!bytes) return false;
  std::memcpy(buffer, bytes, wanted);
  // Nothing later is read before the copy.
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

// This process wrote or read `count` bytes at `position`, so the file reaches their end: files
// the engine maps never shrink while open, so later reads up to there may use the mapping. A
// read of nothing (at or past the end) shows nothing of the file's size.
void NoteFileReaches(OsFileParms* file, uint64_t position, uint32_t count) {
  if (count > 0 && position + count > file->readMapping.known) file->readMapping.known = position + count;
}

// Where a write of `wanted` bytes at `position` is copied into the writable mapping: when the
// pages it touches lie wholly below the file's first hole (a page's fault reaches all of it)
// and inside the mapping, and its page is written often (HotPages). Null: it is written.
inline uint8_t* MappedWriteRange(OsFileParms* file, uint64_t position, uint64_t wanted) {
  OsReadMapping& map = file->readMapping;
  const uint64_t denseInPages = map.dense & ~(PageSize() - 1);
  if (!(file->options & kOsMapReads) || wanted > denseInPages || position > denseInPages - wanted ||
      position + wanted > map.reserved || !map.hotPages.CopyInto(position / PageSize()))
    return nullptr;
  map.copiedSinceStamp = true;
  ++mappedWrites;
  return const_cast<uint8_t*>(map.base) + position;
}

// The copy of a write into the mapping (MappedWriteRange), ordered as the write it replaces:
// nothing written earlier is seen after its bytes.
void CopyIntoMapping(uint8_t* to, const OsWritePiece* pieces, uint32_t count) {
  std::atomic_thread_fence(std::memory_order_release);
  for (uint32_t i = 0; i < count; ++i) {
    if (pieces[i].length) std::memcpy(to, pieces[i].bytes, pieces[i].length);
    to += pieces[i].length;
  }
  std::atomic_thread_fence(std::memory_order_release);
}

// `count` bytes written at `position` reached the file: it holds no hole up to their end when
// it held none up to their start.
void NoteWrittenThrough(OsFileParms* file, uint64_t position, uint32_t count) {
  OsReadMapping& map = file->readMapping;
  if (map.dense > 0 && position <= map.dense && position + count > map.dense) map.dense = position + count;
}

// Bytes copied into the mapping set the file's modification time only when they first change a
// page after its write-back: the file's times are set at each barrier and at the close of a
// file copied into.
void StampCopiedFile(OsFileParms* file) {
  if (!file->readMapping.copiedSinceStamp) return;
  file->readMapping.copiedSinceStamp = false;
  // Both times to now: a process that may write the file may do that, where setting the
  // modification time alone asks for its owner.
  ::futimens(file->fd, nullptr);  // a time not set fails neither the barrier nor the close
}

}  // namespace

void OsReadMapping::Release() {
  if (base) ::munmap(const_cast<uint8_t*>(base), reserved);
  base = nullptr;
  reserved = known = dense = 0;
  hotPages.Reset();
  probed = copiedSinceStamp = false;
}

bool OsMappedWritesSafe(uint64_t fileSystemType) {
  switch (fileSystemType) {
    case kExtMagic:
    case kTmpfsMagic:
    case kRamfsMagic:
      return true;
    default:
      return false;
  }
}

bool OsMappingCoherent(uint64_t fileSystemType) {
  switch (fileSystemType) {
    case kXfsMagic:
    case kBtrfsMagic:
    case kF2fsMagic:
      return true;
    default:
      return OsMappedWritesSafe(fileSystemType);
  }
}

uint64_t OsMappedReads() { return mappedReads; }
uint64_t OsMappedReadsInPlace() { return mappedReadsInPlace; }
uint64_t OsMappedWrites() { return mappedWrites; }

uint32_t OsSetSerialLine(int fd) {
  struct termios line {};
  if (::tcgetattr(fd, &line) != 0) return CLibraryFailure("tcgetattr", errno, kModule, __LINE__);
  // Bytes pass unchanged (no echo, no line editing, no translation); the line's speed and
  // character format stay as the port is set up. A read waits at most 100 ms for data.
  ::cfmakeraw(&line);
  line.c_cflag |= CLOCAL | CREAD;
  line.c_cc[VMIN] = 0;
  line.c_cc[VTIME] = 1;
  if (::tcsetattr(fd, TCSANOW, &line) != 0) return CLibraryFailure("tcsetattr", errno, kModule, __LINE__);
  return 0;
}

namespace {

uint32_t OpenSerialPort(OsFileParms* file, int port) {
  std::string path = "/dev/ttyS" + std::to_string(port - 1);
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return OsMapOpenError(CLibraryFailure("open", errno, kModule, __LINE__));
  if (uint32_t status = OsSetSerialLine(fd)) {
    ::close(fd);
    return status;
  }
  MarkOpen(file, fd);
  file->access = static_cast<uint8_t>((file->access & ~7) | kOsAccessReadWrite);
  file->kind = kOsKindSerialPort;
  return 0;
}

// Opens with the requested access; on failure the mapped status. Not found (35) leaves the
// record closed with status 0; the caller creates the file or reports it missing.
uint32_t OpenWithProbing(OsFileParms* file) {
  uint8_t requested = file->AccessCode();
  uint32_t status = OsMapOpenError(OsOpenFile(file));
  if (status == 0 || status == kOsNotFound) return 0;
  if ((status & 0xFF) == 0x93 || file->kind == kOsKindPrinter || file->kind == kOsKindRemotePrinter) return status;
  if (requested == kOsAccessRead) return status;
  uint8_t higher = file->access & ~7;
  file->access = static_cast<uint8_t>(higher | kOsAccessRead);
  if (OsOpenFile(file) == 0) return 0;
  if (requested == kOsAccessReadWrite) {
    file->access = static_cast<uint8_t>(higher | kOsAccessWrite);
    if (OsOpenFile(file) == 0) return 0;
  }
  file->access = static_cast<uint8_t>(higher | requested);
  return status;
}

PrinterFileHooks printerHooks;

uint32_t OpenPrinter(const DeviceRecord& device, OsFileParms* file) {
  file->kind = kOsKindPrinter;
  if (!printerHooks.open) return kOsDeviceUnavailable;
  uint32_t handle = 0;
  uint8_t deviceClass = kOsKindPrinter;
  PrinterOpenAnswer answer;
  answer.deviceKind = device.kind;
  if (uint32_t status = printerHooks.open(device, &handle, &deviceClass, &answer)) return status;
  file->kind = deviceClass;
  file->printerHandle = handle;
  if (!answer.name.empty()) file->name = answer.name;
  file->printerDeviceKind = answer.deviceKind;
  file->printerDialogResult = answer.dialogResult;
  file->fd = -1;
  file->state |= kOsStateOpen;
  file->position = 0;
  file->heldLocks.clear();
  return 0;
}

bool IsPrinter(const OsFileParms* file) { return file->kind == kOsKindPrinter || file->kind == kOsKindRemotePrinter; }

// A descriptor read and written as a stream: FIFOs, terminals, sockets, serial ports.
bool IsStreamDevice(const OsFileParms* file) {
  return file->fd >= 0 && (file->kind == kOsKindCharacterDevice || file->kind == kOsKindSerialPort);
}

constexpr int kDevicePollMilliseconds = 250;

// Waits until the descriptor is ready for the events, a user break or the time-out.
bool WaitForDevice(int fd, short events) {
  struct pollfd p = {fd, events, 0};
  return ::poll(&p, 1, kDevicePollMilliseconds) > 0;
}

uint32_t DeviceRead(OsFileParms* file, void* buffer, uint32_t* length) {
  const uint32_t wanted = *length;
  *length = 0;
  if (wanted == 0) return 0;
  struct stat st;
  const bool regular = ::fstat(file->fd, &st) == 0 && S_ISREG(st.st_mode);
  // Only a terminal or a serial port goes on after a read of 0 bytes; for FIFOs, sockets
  // and other devices it is the end of the data.
  const bool waits = file->kind == kOsKindSerialPort || ::isatty(file->fd);
  for (;;) {
    if (OsBreakRequested()) return kOsDeviceBreak;
    if (!regular && !WaitForDevice(file->fd, POLLIN)) continue;
    ssize_t n = ::read(file->fd, buffer, wanted);
    if (n > 0) {
      *length = static_cast<uint32_t>(n);
      return 0;
    }
    if (n == 0 && !waits) return 0;
    if (n < 0 && errno != EINTR && errno != EAGAIN) return CLibraryFailure("read", errno, kModule, __LINE__);
    // A terminal or serial port without data: wait before the next attempt.
    if (n == 0) ::poll(nullptr, 0, kDevicePollMilliseconds);
  }
}

uint32_t DeviceWrite(OsFileParms* file, const void* buffer, uint32_t* length) {
  const uint32_t wanted = *length;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  uint32_t done = 0;
  while (done < wanted) {
    ssize_t n = ::write(file->fd, bytes + done, wanted - done);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n < 0 && errno != EINTR && errno != EAGAIN) {
      *length = done;
      return CLibraryFailure("write", errno, kModule, __LINE__);
    }
    if (OsBreakRequested()) {
      *length = done;
      return kOsDeviceBreak;
    }
    WaitForDevice(file->fd, POLLOUT);
  }
  *length = done;
  return 0;
}

uint32_t OpenDevice(const DeviceRecord& device, OsFileParms* file, bool* isDevice) {
  file->device = &device;
  if (device.kind == kDeviceKindPipe) {
    *isDevice = true;
    return 0;
  }
  if (device.kind == kDeviceKindPlain && PathNamesPrinter(device)) {
    *isDevice = true;
    return OpenPrinter(device, file);
  }
  if (device.path.size() >= kOsNameMax) return kOsNotFound;
  file->name = device.path;
  uint32_t status = OpenWithProbing(file);
  if (device.kind == kDeviceKindTape) return file->IsOpen() ? 0 : kOsNotFound;
  if (status == 0 && !file->IsOpen()) status = OsMapOpenError(OsCreateFile(file));
  return status;
}

void UpcaseInPlace(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Cuts a component to eight characters before its first '.' and three after it, upper-cased.
std::string OldDosComponent(const std::string& component) {
  std::string base = component, extension;
  size_t dot = component.find('.');
  if (dot != std::string::npos) {
    base = component.substr(0, dot);
    extension = component.substr(dot + 1, 3);
  }
  std::string result = base.substr(0, 8);
  if (dot != std::string::npos) result += "." + extension;
  UpcaseInPlace(result);
  return result;
}

}  // namespace

void SetDeviceTable(const std::vector<DeviceRecord>* table) { deviceTable = table; }

void SetPrinterFileHooks(const PrinterFileHooks& hooks) { printerHooks = hooks; }

const DeviceRecord* FindDevice(std::string_view name) {
  if (name.empty()) return nullptr;
  const std::vector<DeviceRecord>& table = deviceTable ? *deviceTable : BuiltInDevices();
  for (const DeviceRecord& device : table)
    if (EqualsIgnoringCase(device.name, name) || (!device.path.empty() && EqualsIgnoringCase(device.path, name)))
      return &device;
  return nullptr;
}

uint32_t OsMapOpenError(uint32_t status) {
  if ((status & 0xFF) != 0x30) return status;
  uint32_t code = status >> 16;
  uint32_t errorClass = (status >> 8) & 0xFF;
  if (errorClass == 0x0B) {
    switch (code) {
      case ENOENT:
      case ENOTDIR:
      case ENAMETOOLONG:
        return kOsNotFound;
      case EACCES:
      case EPERM:
      case EROFS:
      case EISDIR:
        return kOsNoPermission;
      case ENFILE:
      case EMFILE:
        return kOsTooManyFiles;
      default:
        return status;
    }
  }
  if (errorClass == 0x0C) {
    switch (code) {
      case 2:
      case 3:
      case 15:
      case 53:
      case 67:
      case 161:
        return kOsNotFound;
      case 4:
        return kOsTooManyFiles;
      case 5:
      case 65:
        return kOsNoPermission;
      case 32:
        return kOsSharingViolation;
      default:
        return status;
    }
  }
  return status;
}

std::string OsLocalName(std::string_view name) {
  std::string path(name);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || Exists(path)) return path;
  std::string resolved = path[0] == '/' ? "/" : "";
  size_t start = path[0] == '/' ? 1 : 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    bool last = end >= path.size();
    if (!component.empty()) {
      std::string candidate = resolved + component;
      if (!Exists(candidate)) {
        std::string match =
            component == "." || component == ".." ? std::string() : MatchInDirectory(resolved, component);
        if (match.empty()) return resolved + path.substr(start);  // the rest does not exist
        candidate = resolved + match;
      }
      resolved = candidate;
      if (!last) resolved += '/';
    } else if (!last) {
      // An empty component ("a//b"): keep a single separator.
    }
    start = end + 1;
  }
  return resolved;
}

bool OsIsSimpleName(std::string_view name) { return name.find_first_of("\\/:") == std::string_view::npos; }

uint32_t OsFullPathName(std::string_view name, std::string* path, bool upperCase) {
  std::string cleaned;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) continue;
    cleaned += c == '\\' ? '/' : c;
  }
  if (cleaned.find_first_not_of(' ') == std::string::npos) return kOsNotFound;
  std::string absolute;
  if (cleaned[0] != '/') {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof(cwd))) return kOsNotFound;
    absolute = cwd;
    absolute += '/';
  }
  absolute += cleaned;
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= absolute.size()) {
    size_t end = absolute.find('/', start);
    if (end == std::string::npos) end = absolute.size();
    std::string component = absolute.substr(start, end - start);
    if (component == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.push_back(TheFileSettings().oldDosFileNames ? OldDosComponent(component) : component);
    }
    start = end + 1;
  }
  std::string result;
  for (const std::string& component : components) result += "/" + component;
  if (result.empty()) result = "/";
  if (upperCase) UpcaseInPlace(result);
  if (result.size() >= kOsNameMax) return kOsNotFound;
  *path = result;
  return 0;
}

uint32_t OsCanonicalName(std::string_view name, std::string* canonical) {
  size_t first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) first = name.size();
  const FileSettings& settings = TheFileSettings();
  std::string result;
  for (char c : name.substr(first)) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) continue;
    if (c == ' ' && settings.oldDosFileNames) continue;
    if (u >= 0x80 && !settings.allowExtendedCharsInFileNames) continue;
    result += c == '\\' ? '/' : c;
  }
  if (settings.oldDosFileNames) {
    std::string cut;
    size_t start = 0;
    while (start <= result.size()) {
      size_t end = result.find('/', start);
      if (end == std::string::npos) end = result.size();
      std::string component = result.substr(start, end - start);
      cut += component.empty() || component == "." || component == ".." ? component : OldDosComponent(component);
      if (end < result.size()) cut += '/';
      start = end + 1;
    }
    result = cut;
  }
  if (result.size() >= kOsNameMax) return kOsNotFound;
  *canonical = result;
  return 0;
}

namespace {
thread_local bool regularFilesOnly = false;
}  // namespace

RegularFilesOnlyScope::RegularFilesOnlyScope() : saved_(regularFilesOnly) { regularFilesOnly = true; }
RegularFilesOnlyScope::~RegularFilesOnlyScope() { regularFilesOnly = saved_; }

uint32_t OsOpenFile(OsFileParms* file) {
  ArmWriteFaultFromEnvironment();
  if (regularFilesOnly) file->options |= kOsRegularOnly;
  const bool regularOnly = file->options & kOsRegularOnly;
  const DeviceRecord* device = regularOnly ? nullptr : FindDevice(file->name);
  if (device && PathNamesPrinter(*device)) {
    file->device = device;
    return OpenPrinter(*device, file);
  }
  if (int port = regularOnly ? 0 : SerialPortNumber(file->name)) return OpenSerialPort(file, port);
  std::string name = file->name;
  bool printerPort = (name.size() == 4 || name.size() == 5) && name.back() == ':' &&
                     (EqualsIgnoringCase(name.substr(0, 3), "LPT") || EqualsIgnoringCase(name.substr(0, 3), "PRN"));
  if (printerPort) name.pop_back();
  std::string local = OsLocalName(name);
  int flags = OpenFlagsFor(file->access) | O_CLOEXEC | O_NOCTTY;
  if (file->options & kOsWriteThrough) flags |= O_DSYNC;
  if (regularOnly) flags |= O_NONBLOCK;  // a FIFO must not wait for its writer
  int fd = ::open(local.c_str(), flags);
  if (fd < 0) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) return CLibraryStatus(error);  // not found: no log entry
    if (regularOnly && error == ENXIO) return kOsNoPermission;              // a FIFO without a reader
    return CLibraryFailure("open", error, kModule, __LINE__);
  }
  struct stat st;
  bool statted = ::fstat(fd, &st) == 0;
  if ((statted && S_ISDIR(st.st_mode)) || (regularOnly && (!statted || !S_ISREG(st.st_mode)))) {
    ::close(fd);
    return kOsNoPermission;
  }
  if (regularOnly) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  MarkOpen(file, fd);
  Classify(file);
  return 0;
}

uint32_t OsCreateFile(OsFileParms* file) {
  ArmWriteFaultFromEnvironment();
  std::string local = OsLocalName(file->name);
  uint8_t access = file->AccessCode() == kOsAccessWrite ? kOsAccessWrite : kOsAccessReadWrite;
  int flags = OpenFlagsFor(access) | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY;
  if (file->options & kOsWriteThrough) flags |= O_DSYNC;
  int fd = ::open(local.c_str(), flags, 0666);
  if (fd < 0) return CLibraryFailure("open", errno, kModule, __LINE__);
  MarkOpen(file, fd);
  Classify(file);
  return 0;
}

uint32_t OsCreateNewFile(OsFileParms* file) {
  std::string local = OsLocalName(file->name);
  uint8_t access = file->AccessCode() == kOsAccessWrite ? kOsAccessWrite : kOsAccessReadWrite;
  int flags = OpenFlagsFor(access) | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;
  if (file->options & kOsWriteThrough) flags |= O_DSYNC;
  int fd = ::open(local.c_str(), flags, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return CLibraryStatus(EEXIST);
    return CLibraryFailure("open", errno, kModule, __LINE__);
  }
  file->access = static_cast<uint8_t>((file->access & ~7) | access);
  MarkOpen(file, fd);
  Classify(file);
  return 0;
}

uint32_t OsCreateTempFile(OsFileParms* file) {
  std::string directory;
  size_t cut = file->name.find_last_of(":\\/");
  if (cut != std::string::npos) directory = file->name.substr(0, cut + 1);
  if (directory.size() + 7 >= kOsNameMax) return kOsNotFound;
  std::string localDirectory = OsLocalName(directory);
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    uint32_t random = 0;
    if (::getrandom(&random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random)))
      random = static_cast<uint32_t>(::getpid()) * 2654435761u + static_cast<uint32_t>(attempt);
    char leaf[8];
    std::snprintf(leaf, sizeof(leaf), "%06uA", random % 1000000u);
    std::string path = localDirectory + leaf;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return CLibraryFailure("open", errno, kModule, __LINE__);
    }
    file->access = static_cast<uint8_t>((file->access & ~7) | kOsAccessReadWrite);
    MarkOpen(file, fd);
    Classify(file);
    std::string full;
    file->name = OsFullPathName(path, &full, false) == 0 ? full : path;
    return 0;
  }
  return CLibraryFailure("open", EEXIST, kModule, __LINE__);
}

uint32_t OsOpenPipe(OsFileParms* file, bool writing) {
  if (file->device == nullptr || file->IsOpen()) return kOsDeviceUnavailable;
  std::vector<std::string> words;
  const std::string& command = file->device->path;
  for (size_t at = 0; at < command.size();) {
    size_t end = command.find_first_of(" \t", at);
    if (end == std::string::npos) end = command.size();
    if (end > at) words.push_back(command.substr(at, end - at));
    at = end + 1;
  }
  if (words.empty()) return kOsNotFound;
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return CLibraryFailure("pipe2", errno, kModule, __LINE__);
  const int mine = writing ? fds[1] : fds[0];
  const int theirs = writing ? fds[0] : fds[1];
  // A command that stops reading must not end the run: its pipe answers EPIPE instead.
  struct sigaction current {};
  if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) ::signal(SIGPIPE, SIG_IGN);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, writing ? STDIN_FILENO : STDOUT_FILENO);
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int error = ::posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(theirs);
  if (error != 0) {
    ::close(mine);
    return CLibraryFailure("posix_spawnp", error, kModule, __LINE__);
  }
  file->fd = mine;
  file->pipeProcess = child;
  file->kind = kOsKindCharacterDevice;
  file->state |= kOsStateOpen;
  return 0;
}

uint32_t OsClose(OsFileParms* file) {
  uint32_t status = 0;
  if (file->IsOpen() && IsPrinter(file) && file->printerHandle != 0) {
    if (printerHooks.close) status = printerHooks.close(file->printerHandle, file->kind);
    file->printerHandle = 0;
  }
  if (file->IsOpen() && file->fd >= 0) {
    StampCopiedFile(file);
    // The lock table's ranges go first; closing the open file description drops every
    // byte-range lock it holds in the kernel.
    if (file->lockRoad != LockRoad::kUndecided) LockTableLeave(file->fd, &file->lockTable);
    file->lockRoad = LockRoad::kUndecided;
    if (::close(file->fd) != 0) status = CLibraryFailure("close", errno, kModule, __LINE__);
  }
  if (file->pipeProcess > 0) {
    // The command of a pipe ends once its input is closed (or its output is no longer read).
    int ignored = 0;
    while (::waitpid(file->pipeProcess, &ignored, 0) < 0 && errno == EINTR) {
    }
    file->pipeProcess = 0;
  }
  file->heldLocks.clear();
  file->readMapping.Release();
  file->fd = -1;
  file->state &= ~kOsStateOpen;
  return status;
}

namespace {

// OsDskRead of a disk file by system calls, with `wanted` bytes asked for and none read yet.
[[gnu::noinline]] uint32_t ReadBySystemCalls(OsFileParms* file, uint64_t position, void* buffer, uint32_t wanted,
                                             uint32_t* length) {
  auto readAll = [&](uint32_t count, uint32_t* got) -> uint32_t {
    *got = 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    while (*got < count) {
      ssize_t n = ::pread(file->fd, out + *got, count - *got, static_cast<off_t>(position + *got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return CLibraryFailure("read", errno, kModule, __LINE__);
      }
      if (n == 0) break;
      *got += static_cast<uint32_t>(n);
    }
    NoteFileReaches(file, position, *got);
    return 0;
  };
  uint32_t got = 0;
  if (uint32_t status = readAll(wanted, &got)) return status;
  file->position = position + got;
  *length = got;
  if (got == wanted) return 0;
  struct stat st;
  if (::fstat(file->fd, &st) != 0) return CLibraryFailure("FP_EOF", errno, kModule, __LINE__);
  uint64_t end = static_cast<uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode) || end <= position) return 0;
  uint32_t expected = end < position + wanted ? static_cast<uint32_t>(end - position) : wanted;
  if (got >= expected) return 0;
  for (int retry = 0; retry < 2; ++retry) {
    if (retry == 1 && (!(file->options & kOsFlushOnCommit) || OsCommitFile(file) != 0)) break;
    if (uint32_t status = readAll(expected, &got)) return status;
    file->position = position + got;
    *length = got;
    if (got >= expected) return 0;
  }
  return kOsReadInconsistent;
}

}  // namespace

const uint8_t* OsDskReadInPlace(OsFileParms* file, uint64_t position, uint32_t length) {
  if (!file->IsOpen() || IsStreamDevice(file) || position > static_cast<uint64_t>(INT64_MAX)) return nullptr;
  const uint8_t* bytes = TakeMappedRead(file, position, length);
  if (!bytes) return nullptr;
  ++mappedReadsInPlace;
  file->position = position + length;
  return bytes;
}

uint32_t OsDskRead(OsFileParms* file, uint64_t position, void* buffer, uint32_t* length) {
  uint32_t wanted = *length;
  *length = 0;
  if (!file->IsOpen()) return CLibraryStatus(EBADF);
  if (IsStreamDevice(file)) {
    *length = wanted;
    uint32_t status = DeviceRead(file, buffer, length);
    file->position = position + *length;
    return status;
  }
  if (position > static_cast<uint64_t>(INT64_MAX)) {
    file->position = UINT64_MAX;
    return CLibraryFailure("FP_SEEK", EINVAL, kModule, __LINE__);
  }
  if (ReadFromMapping(file, position, buffer, wanted)) {
    file->position = position + wanted;
    *length = wanted;
    return 0;
  }
  return ReadBySystemCalls(file, position, buffer, wanted, length);
}

bool OsDskBytesEqual(OsFileParms* file, uint64_t position, const void* expected, uint32_t length, void* room) {
  if (!file->IsOpen() || IsStreamDevice(file) || position > static_cast<uint64_t>(INT64_MAX)) return false;
  if (const uint8_t* bytes = MappedRange(file, position, length)) {
    // Ordered as a read of the bytes would be.
    std::atomic_thread_fence(std::memory_order_acquire);
    const bool equal = std::memcmp(bytes, expected, length) == 0;
    std::atomic_thread_fence(std::memory_order_acquire);
    return equal;
  }
  uint32_t got = length;
  return OsDskRead(file, position, room, &got) == 0 && got == length && std::memcmp(room, expected, length) == 0;
}

uint32_t OsDeviceRead(OsFileParms* file, void* buffer, uint32_t* length) {
  if (!file->IsOpen()) {
    *length = 0;
    return CLibraryStatus(EBADF);
  }
  if (IsPrinter(file)) {
    *length = 0;
    return kOsDeviceUnavailable;  // a printer is written only
  }
  if (IsStreamDevice(file)) return DeviceRead(file, buffer, length);
  return OsDskRead(file, file->position, buffer, length);
}

uint32_t OsDeviceWrite(OsFileParms* file, const void* buffer, uint32_t* length) {
  if (!file->IsOpen()) {
    *length = 0;
    return CLibraryStatus(EBADF);
  }
  if (!IsPrinter(file) && IsStreamDevice(file)) {
    if (*length == 0) return 0;
    if (!buffer) return CLibraryStatus(EFAULT);
    return DeviceWrite(file, buffer, length);
  }
  return OsDskWrite(file, file->position, buffer, length);
}

namespace {

// A disk write that failed after `done` bytes: the position and length say how far it got.
uint32_t FailedDiskWrite(OsFileParms* file, uint64_t position, uint32_t done, uint32_t* length, int error) {
  file->position = position + done;
  *length = done;
  if (error == ENOSPC || error == EDQUOT) return kOsDiskFull;
  return CLibraryFailure("write", error, kModule, __LINE__);
}

// The end of a disk write of `done` of `wanted` bytes: a short one is a full disk.
uint32_t EndDiskWrite(OsFileParms* file, uint64_t position, uint32_t done, uint32_t wanted, uint32_t* length) {
  NoteFileReaches(file, position, done);
  NoteWrittenThrough(file, position, done);
  file->position = position + done;
  *length = done;
  if (done < wanted) return kOsDiskFull;
  if (!(file->options & kOsWriteThrough)) file->options |= kOsWrittenSinceFlush;
  return 0;
}

}  // namespace

uint32_t OsDskWrite(OsFileParms* file, uint64_t position, const void* buffer, uint32_t* length) {
  uint32_t wanted = *length;
  *length = 0;
  if (!file->IsOpen()) return CLibraryStatus(EBADF);
  if (IsPrinter(file)) {
    if (!printerHooks.write || file->printerHandle == 0) return kOsDeviceUnavailable;
    *length = wanted;
    uint32_t status = printerHooks.write(file->printerHandle, file->kind, buffer, length);
    file->position = position + *length;
    return status;
  }
  // A write that would reach the size limit is refused as a whole, wherever it starts.
  if (position >= file->sizeLimit || wanted > file->sizeLimit - position) return kOsBeyondLimit;
  if (wanted == 0) return 0;  // truncation is explicit (OsTruncate)
  if (!buffer) return CLibraryStatus(EFAULT);
  if (IsStreamDevice(file)) {
    *length = wanted;
    uint32_t status = DeviceWrite(file, buffer, length);
    file->position = position + *length;
    return status;
  }
  if (position > static_cast<uint64_t>(INT64_MAX) - wanted) {
    file->position = UINT64_MAX;
    return CLibraryFailure("FP_SEEK", EINVAL, kModule, __LINE__);
  }
  if (file->options & kOsFlushBeforeWrite) {
    if (uint32_t status = OsCommitFile(file)) return status;
  }
  const unsigned char* in = static_cast<const unsigned char*>(buffer);
  WriteFaultBeforeWrite(*file, position, in, wanted);
  if (uint8_t* to = MappedWriteRange(file, position, wanted)) {
    const OsWritePiece piece{in, wanted};
    CopyIntoMapping(to, &piece, 1);
    return EndDiskWrite(file, position, wanted, wanted, length);
  }
  uint32_t done = 0;
  while (done < wanted) {
    ssize_t n = ::pwrite(file->fd, in + done, wanted - done, static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailedDiskWrite(file, position, done, length, errno);
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  return EndDiskWrite(file, position, done, wanted, length);
}

uint32_t OsDskWriteGathered(OsFileParms* file, uint64_t position, const OsWritePiece* pieces, uint32_t count,
                            uint32_t* length) {
  *length = 0;
  if (!file->IsOpen()) return CLibraryStatus(EBADF);
  uint64_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (pieces[i].length != 0 && !pieces[i].bytes) return CLibraryStatus(EFAULT);
    total += pieces[i].length;
  }
  if (IsPrinter(file) || IsStreamDevice(file) || count < 2) {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t written = pieces[i].length;
      uint32_t status = OsDskWrite(file, position + *length, pieces[i].bytes, &written);
      *length += written;
      if (status) return status;
    }
    return 0;
  }
  if (total > UINT32_MAX || position >= file->sizeLimit || total > file->sizeLimit - position) return kOsBeyondLimit;
  if (total == 0) return 0;
  if (position > static_cast<uint64_t>(INT64_MAX) - total) {
    file->position = UINT64_MAX;
    return CLibraryFailure("FP_SEEK", EINVAL, kModule, __LINE__);
  }
  if (file->options & kOsFlushBeforeWrite) {
    if (uint32_t status = OsCommitFile(file)) return status;
  }
  WriteFaultBeforeGatheredWrite(*file, position, pieces, count);
  if (uint8_t* to = MappedWriteRange(file, position, total)) {
    CopyIntoMapping(to, pieces, count);
    return EndDiskWrite(file, position, static_cast<uint32_t>(total), static_cast<uint32_t>(total), length);
  }
  // The pieces left to write, IOV_MAX at a time; a short write continues inside its piece.
  std::vector<struct iovec> vector(count);
  for (uint32_t i = 0; i < count; ++i)
    vector[i] = {const_cast<void*>(pieces[i].bytes), static_cast<size_t>(pieces[i].length)};
  const uint32_t wanted = static_cast<uint32_t>(total);
  uint32_t done = 0;
  size_t next = 0;
  while (done < wanted) {
    while (next < vector.size() && vector[next].iov_len == 0) ++next;
    int pieceCount = static_cast<int>(std::min<size_t>(vector.size() - next, IOV_MAX));
    ssize_t n = ::pwritev(file->fd, vector.data() + next, pieceCount, static_cast<off_t>(position + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailedDiskWrite(file, position, done, length, errno);
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
    for (size_t left = static_cast<size_t>(n); left > 0;) {
      size_t step = std::min(left, vector[next].iov_len);
      vector[next].iov_base = static_cast<unsigned char*>(vector[next].iov_base) + step;
      vector[next].iov_len -= step;
      left -= step;
      if (vector[next].iov_len == 0) ++next;
    }
  }
  return EndDiskWrite(file, position, done, wanted, length);
}

uint32_t OsTruncate(OsFileParms* file, uint64_t position) {
  if (!file->IsOpen()) return CLibraryStatus(EBADF);
  if (position > static_cast<uint64_t>(INT64_MAX)) return CLibraryFailure("FP_SEEK", EINVAL, kModule, __LINE__);
  if (::ftruncate(file->fd, static_cast<off_t>(position)) != 0)
    return CLibraryFailure("ftruncate", errno, kModule, __LINE__);
  if (file->readMapping.known > position) file->readMapping.known = position;
  if (file->readMapping.dense > position) file->readMapping.dense = position;
  file->position = position;
  return 0;
}

uint32_t OsCommitFile(OsFileParms* file) {
  file->options &= ~kOsFlushBeforeWrite;
  if (!file->IsOpen() || !(file->options & kOsFlushOnCommit)) return 0;
  return OsDataBarrier(file);
}

uint32_t OsDataBarrier(OsFileParms* file) {
  if (!file->IsOpen()) return CLibraryStatus(EBADF);
  WriteFaultAtBarrier(*file);
  if (::fdatasync(file->fd) != 0) return CLibraryFailure("fdatasync", errno, kModule, __LINE__);
  file->options &= ~kOsWrittenSinceFlush;
  // The barrier wrote back and write-protected every page copied into.
  file->readMapping.hotPages.StartInterval();
  StampCopiedFile(file);
  return 0;
}

uint32_t OsFileSize(OsFileParms* file, uint64_t* size) {
  *size = 0;
  struct stat st;
  if (!file->IsOpen() || ::fstat(file->fd, &st) != 0)
    return CLibraryFailure("fstat", file->IsOpen() ? errno : EBADF, kModule, __LINE__);
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

uint32_t OsGetSectorSize(const OsFileParms* file, uint16_t* size) {
  *size = 0;
  struct statvfs fs;
  if (file->IsOpen() && ::fstatvfs(file->fd, &fs) == 0 && fs.f_frsize <= 0xFFFF)
    *size = static_cast<uint16_t>(fs.f_frsize);
  return 0;
}

uint32_t OsDeleteFile(const OsFileParms* file) {
  std::string local = OsLocalName(file->name);
  if (::unlink(local.c_str()) == 0) return 0;
  int error = errno;
  if (error == EACCES || error == EPERM || error == EBUSY) return kOsNoPermission;
  return CLibraryFailure("unlink", error, kModule, __LINE__);
}

namespace {
std::string IdentityText(const struct stat& st) {
  char text[64];
  std::snprintf(text, sizeof(text), "@%llx:%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return text;
}
}  // namespace

uint32_t OsIdentityOfName(std::string_view name, std::string* identity) {
  std::string local = OsLocalName(name);
  struct stat st;
  if (::stat(local.c_str(), &st) == 0) {
    *identity = IdentityText(st);
    return 0;
  }
  return OsFullPathName(local, identity, false);
}

uint32_t OsGetUniqueName(OsFileParms* file) {
  if (file->device && (file->device->kind == kDeviceKindPipe || file->device->kind == kDeviceKindTape)) {
    // A device definition is identified by its place in the device table.
    char text[32];
    std::snprintf(text, sizeof(text), "#%p", static_cast<const void*>(file->device));
    file->uniqueName = text;
    return 0;
  }
  struct stat st;
  if (file->IsOpen() && ::fstat(file->fd, &st) == 0) {
    file->uniqueName = IdentityText(st);
    return 0;
  }
  return OsIdentityOfName(file->name, &file->uniqueName);
}

bool OsSameUniqueName(std::string_view a, std::string_view b) { return !a.empty() && EqualsIgnoringCase(a, b); }

bool OsSameUniqueName(const OsFileParms& a, const OsFileParms& b) {
  return OsSameUniqueName(a.uniqueName, b.uniqueName);
}

uint32_t OsOpenByName(std::string_view givenName, OsFileParms* file, bool* isDevice) {
  *isDevice = false;
  if (givenName.size() > kOsNameMax) return kOsNotFound;
  const std::string name(givenName);  // the caller's view may be the record's own name
  file->name = name;
  file->device = nullptr;
  const DeviceRecord* device = nullptr;
  const bool regularOnly = (file->options & kOsRegularOnly) || regularFilesOnly;  // no device names then
  if (!regularOnly && name.size() > 3 && name.back() == ':')
    device = FindDevice(std::string_view(name).substr(0, name.size() - 1));
  if (!regularOnly && !device) device = FindDevice(name);
  if (device) return OsMapOpenError(OpenDevice(*device, file, isDevice));
  uint32_t status = OpenWithProbing(file);
  if (file->kind != kOsKindSerialPort) {
    std::string full;
    if (OsFullPathName(OsLocalName(file->name), &full, false) == 0) file->name = full;
  }
  return status;
}

}  // namespace zep::engine
