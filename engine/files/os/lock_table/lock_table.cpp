#include "engine/files/os/lock_table/lock_table.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "engine/files/os/os_file.h"

namespace zep::engine {

namespace {

constexpr uint32_t kTableMagic = 0x4B4C505A;  // "ZPLK"
constexpr uint32_t kTableVersion = 1;
constexpr uint32_t kTableCapacity = 16384;

// One range held by one owner. The owner: the process (pid, start time in clock ticks since
// boot, pid namespace) and the descriptor's number in it.
struct Entry {
  uint64_t offset;
  uint64_t length;
  uint64_t start;
  uint32_t pid;
  uint32_t serial;
  uint32_t pidNamespace;
  uint32_t shared;
};

struct Table {
  uint32_t magic;
  uint32_t version;
  uint32_t capacity;
  uint32_t count;  // entries [0, count) are in use
  pthread_mutex_t mutex;
  Entry entries[kTableCapacity];
};

constexpr size_t kTableBytes = sizeof(Table);

// This process as an owner; made again in a forked child.
struct Self {
  bool known = false;
  uint32_t pid = 0;
  uint64_t start = 0;
  uint32_t pidNamespace = 0;
};
Self self;
uint32_t nextSerial = 0;
int forcedState = -1;  // -1: as ZEP_FILE_LOCKS says

void ForgetSelfInChild() { self.known = false; }

// The start time and state of a process from /proc/PID/stat; false when it cannot be read.
bool ReadProcessStat(uint32_t pid, uint64_t* start, char* state) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  ssize_t got;
  while ((got = ::read(fd, text, sizeof text - 1)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  // The command name in parentheses may hold anything: the fields follow the last ')'.
  const char* at = std::strrchr(text, ')');
  if (!at) return false;
  ++at;
  // Field 3 is the state, field 22 the start time.
  int field = 2;
  const char* p = at;
  while (*p && field < 22) {
    while (*p == ' ') ++p;
    ++field;
    if (field == 3) *state = *p;
    if (field == 22) break;
    while (*p && *p != ' ') ++p;
  }
  if (field != 22) return false;
  *start = std::strtoull(p, nullptr, 10);
  return true;
}

const Self& Me() {
  if (!self.known) {
    static bool registered = false;
    if (!registered) {
      ::pthread_atfork(nullptr, nullptr, ForgetSelfInChild);
      registered = true;
    }
    self.pid = static_cast<uint32_t>(::getpid());
    char state = 0;
    if (!ReadProcessStat(self.pid, &self.start, &state)) self.start = 0;
    struct stat ns;
    self.pidNamespace = ::stat("/proc/self/ns/pid", &ns) == 0 ? static_cast<uint32_t>(ns.st_ino) : 0;
    self.known = true;
  }
  return self;
}

// Whether the owner of an entry may still hold it: a process of another pid namespace is never
// judged from here; an ended process, a zombie and a pid now naming a process started at
// another time are gone.
bool OwnerAlive(const Entry& entry) {
  const Self& me = Me();
  if (entry.pidNamespace != me.pidNamespace) return true;
  if (::kill(static_cast<pid_t>(entry.pid), 0) != 0 && errno == ESRCH) return false;
  uint64_t start = 0;
  char state = 0;
  if (!ReadProcessStat(entry.pid, &start, &state)) return ::kill(static_cast<pid_t>(entry.pid), 0) == 0 || errno != ESRCH;
  return state != 'Z' && state != 'X' && start == entry.start;
}

bool Overlaps(const Entry& entry, uint64_t offset, uint64_t length) {
  return entry.offset < offset + length && offset < entry.offset + entry.length;
}

bool SameProcess(const Entry& a, const Entry& b) {
  return a.pid == b.pid && a.start == b.start && a.pidNamespace == b.pidNamespace;
}

// The one byte of a marker.
struct flock MarkerRange(short type, uint64_t at) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(at);
  lock.l_len = 1;
  return lock;
}

// One open-file-description lock attempt on a marker byte: 0, EAGAIN or the errno.
int MarkerLock(int fd, short type, uint64_t at) {
  struct flock lock = MarkerRange(type, at);
  while (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
    if (errno == EINTR) continue;
    return errno == EACCES ? EAGAIN : errno;
  }
  return 0;
}

// Whether another descriptor holds the marker byte (in either mode).
bool MarkerHeldElsewhere(int fd, uint64_t at) {
  struct flock lock = MarkerRange(F_WRLCK, at);
  while (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
    if (errno != EINTR) return true;  // unknown: as if held, the safe side
  }
  return lock.l_type != F_UNLCK;
}

// The choice between the roads, made by one descriptor at a time: flock on the file, which
// neither meets the byte-range locks nor needs a write access.
class ChoiceScope {
 public:
  explicit ChoiceScope(int fd) : fd_(fd) {
    while ((error_ = ::flock(fd, LOCK_EX) == 0 ? 0 : errno) == EINTR) {
    }
  }
  ~ChoiceScope() {
    if (error_ == 0) ::flock(fd_, LOCK_UN);
  }
  ChoiceScope(const ChoiceScope&) = delete;
  ChoiceScope& operator=(const ChoiceScope&) = delete;
  int error() const { return error_; }

 private:
  int fd_;
  int error_;
};

// The descriptor that holds a descriptor's marker: itself when it may read (a marker is a shared
// lock), else one opened for reading on the same file; -1 when there is none.
int MarkerDescriptor(int fd, bool* own) {
  *own = false;
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) != O_WRONLY) return fd;
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int reading = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (reading < 0) return -1;
  *own = true;
  return reading;
}

}  // namespace

// A file's segment as this process maps it (one for all its descriptors of the file).
class LockTableSegment {
 public:
  LockTableSegment(std::string name, Table* table) : name_(std::move(name)), table_(table) {}
  ~LockTableSegment() { ::munmap(table_, kTableBytes); }
  LockTableSegment(const LockTableSegment&) = delete;
  LockTableSegment& operator=(const LockTableSegment&) = delete;

  Table* table() const { return table_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  Table* table_;
};

namespace {

// The segments this process maps, by device and inode.
std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<LockTableSegment>>& Segments() {
  static auto* segments = new std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<LockTableSegment>>();
  return *segments;
}

void InitialiseTable(Table* table) {
  std::memset(static_cast<void*>(table), 0, offsetof(Table, entries));
  pthread_mutexattr_t attributes;
  ::pthread_mutexattr_init(&attributes);
  ::pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  ::pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  ::pthread_mutex_init(&table->mutex, &attributes);
  ::pthread_mutexattr_destroy(&attributes);
  table->capacity = kTableCapacity;
  table->version = kTableVersion;
  table->magic = kTableMagic;
}

void RemoveAt(Table* table, uint32_t at) {
  table->entries[at] = table->entries[table->count - 1];
  --table->count;
}

// A process that died holding the mutex may have been between the copy and the count of a
// removal: the last entry is then there twice.
void RepairAfterDeath(Table* table) {
  if (table->count > table->capacity) table->count = table->capacity;
  for (uint32_t i = 0; i < table->count; ++i) {
    for (uint32_t j = i + 1; j < table->count;) {
      if (std::memcmp(&table->entries[i], &table->entries[j], sizeof(Entry)) == 0)
        RemoveAt(table, j);
      else
        ++j;
    }
  }
}

// The table's mutex for the life of a scope.
class TableScope {
 public:
  explicit TableScope(Table* table) : table_(table) {
    int error = ::pthread_mutex_lock(&table->mutex);
    if (error == EOWNERDEAD) {
      RepairAfterDeath(table);
      ::pthread_mutex_consistent(&table->mutex);
    }
  }
  ~TableScope() { ::pthread_mutex_unlock(&table_->mutex); }
  TableScope(const TableScope&) = delete;
  TableScope& operator=(const TableScope&) = delete;

 private:
  Table* table_;
};

Entry OwnerEntry(const LockTableUse& use, uint64_t offset, uint64_t length, bool shared) {
  const Self& me = Me();
  return {offset, length, me.start, me.pid, use.serial, me.pidNamespace, shared ? 1u : 0u};
}

// The index of an entry of another owner that conflicts with `wanted`, after dropping the
// ranges of ended processes that stood in the way; table->count when there is none.
uint32_t FindConflict(Table* table, const Entry& wanted) {
  for (uint32_t i = 0; i < table->count;) {
    const Entry& entry = table->entries[i];
    bool other = !SameProcess(entry, wanted) || entry.serial != wanted.serial;
    if (!other || !Overlaps(entry, wanted.offset, wanted.length) || (entry.shared && wanted.shared)) {
      ++i;
      continue;
    }
    if (OwnerAlive(entry)) return i;
    // The process has ended: every range of it goes, and the scan starts again.
    Entry gone = entry;
    for (uint32_t j = 0; j < table->count;) {
      if (SameProcess(table->entries[j], gone))
        RemoveAt(table, j);
      else
        ++j;
    }
    i = 0;
  }
  return table->count;
}

// Opens (or makes) the segment of the file with the given identity, mapped. Under the choice
// marker; `alone`: no descriptor holds the table marker, so the segment's content is stale.
int MapSegment(uint64_t device, uint64_t inode, mode_t fileMode, bool alone, std::shared_ptr<LockTableSegment>* out) {
  auto key = std::make_pair(device, inode);
  auto& segments = Segments();
  auto known = segments.find(key);
  if (known != segments.end()) {
    // While a descriptor holds the table marker the segment keeps its name: this process's
    // mapping is the one. Alone, the name may have gone with the last leaver: it is opened anew.
    auto segment = known->second.lock();
    if (segment && !alone) {
      *out = std::move(segment);
      return 0;
    }
    segments.erase(known);
  }
  std::string name = LockTableSegmentName(device, inode);
  // Whoever may open the file may lock it: the segment is readable and writable by each class
  // that may read or write the file.
  mode_t mode = S_IRUSR | S_IWUSR;
  if (fileMode & (S_IRGRP | S_IWGRP)) mode |= S_IRGRP | S_IWGRP;
  if (fileMode & (S_IROTH | S_IWOTH)) mode |= S_IROTH | S_IWOTH;
  int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return errno;
  struct stat st;
  bool fresh = false;
  if (::fstat(fd, &st) != 0) {
    int error = errno;
    ::close(fd);
    return error;
  }
  if (static_cast<size_t>(st.st_size) < kTableBytes) {
    // Others on the table, yet no table here: they see another /dev/shm.
    if (!alone || ::ftruncate(fd, static_cast<off_t>(kTableBytes)) != 0) {
      if (st.st_size == 0) ::shm_unlink(name.c_str());
      ::close(fd);
      return ENOLCK;
    }
    ::fchmod(fd, mode);
    fresh = true;
  }
  void* at = ::mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (at == MAP_FAILED) return errno;
  auto* table = static_cast<Table*>(at);
  if (fresh || alone) {
    InitialiseTable(table);
  } else if (table->magic != kTableMagic || table->version != kTableVersion || table->capacity != kTableCapacity) {
    ::munmap(at, kTableBytes);
    return ENOLCK;
  }
  auto segment = std::make_shared<LockTableSegment>(name, table);
  segments[key] = segment;
  *out = std::move(segment);
  return 0;
}

bool LocalFileSystem(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && OsMappingCoherent(static_cast<unsigned long>(fs.f_type));
}

}  // namespace

void SetOfdLocksForced(bool forced) { forcedState = forced ? 1 : 0; }

bool OfdLocksForced() {
  if (forcedState >= 0) return forcedState == 1;
  // Read at every choice (one per descriptor): a process may set it for the ones it forks.
  const char* value = std::getenv("ZEP_FILE_LOCKS");
  return value && (std::strcmp(value, "ofd") == 0 || std::strcmp(value, "OFD") == 0);
}

std::string LockTableSegmentName(uint64_t device, uint64_t inode) {
  char name[64];
  std::snprintf(name, sizeof name, "/zep-locks-%llx-%llx", static_cast<unsigned long long>(device),
                static_cast<unsigned long long>(inode));
  return name;
}

int LockTableJoin(int fd, LockRoad* road, LockTableUse* use) {
  *road = LockRoad::kKernel;
  struct stat st;
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || !LocalFileSystem(fd)) return 0;
  bool own = false;
  int marker = MarkerDescriptor(fd, &own);
  // A descriptor for writing only, of a file this process may not read: no marker can be held
  // for it, and it keeps to the kernel's locks unannounced.
  if (marker < 0) return 0;
  ChoiceScope choice(marker);
  if (choice.error() != 0) {
    if (own) ::close(marker);
    return choice.error();
  }
  bool tableInUse = MarkerHeldElsewhere(marker, kMarkerTable);
  bool kernelInUse = !tableInUse && MarkerHeldElsewhere(marker, kMarkerKernel);
  bool wantTable = tableInUse || (!kernelInUse && !OfdLocksForced());
  if (wantTable) {
    std::shared_ptr<LockTableSegment> segment;
    int error = MapSegment(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), st.st_mode,
                           !tableInUse, &segment);
    if (error == 0) error = MarkerLock(marker, F_RDLCK, kMarkerTable);
    if (error == 0) {
      use->segment = std::move(segment);
      use->serial = ++nextSerial;
      use->markerFd = own ? marker : -1;
      *road = LockRoad::kTable;
      return 0;
    }
    // The others' table out of reach (another /dev/shm, a segment this user may not open):
    // nothing this descriptor locked would be seen.
    if (tableInUse) {
      if (own) ::close(marker);
      return ENOLCK;
    }
    // No table can be made here (no /dev/shm, a segment of another user left behind): the
    // kernel's locks, which the next openers then take too.
  }
  if (int error = MarkerLock(marker, F_RDLCK, kMarkerKernel); error != 0) {
    if (own) ::close(marker);
    return error;
  }
  use->markerFd = own ? marker : -1;
  return 0;
}

void LockTableLeave(int fd, LockTableUse* use) {
  if (use->segment) {
    int marker = use->markerFd >= 0 ? use->markerFd : fd;
    ChoiceScope choice(marker);
    Table* table = use->segment->table();
    {
      Entry mine = OwnerEntry(*use, 0, 0, false);
      TableScope scope(table);
      for (uint32_t i = 0; i < table->count;) {
        const Entry& entry = table->entries[i];
        if (SameProcess(entry, mine) && entry.serial == mine.serial)
          RemoveAt(table, i);
        else
          ++i;
      }
    }
    MarkerLock(marker, F_UNLCK, kMarkerTable);
    // The last descriptor on the table removes its name; the next opener makes it anew.
    if (choice.error() == 0 && !MarkerHeldElsewhere(marker, kMarkerTable)) ::shm_unlink(use->segment->name().c_str());
  }
  if (use->markerFd >= 0) ::close(use->markerFd);
  *use = LockTableUse();
}

int LockTableLock(const LockTableUse& use, uint64_t offset, uint64_t length, bool shared) {
  Table* table = use.segment->table();
  Entry wanted = OwnerEntry(use, offset, length, shared);
  TableScope scope(table);
  if (FindConflict(table, wanted) != table->count) return EAGAIN;
  if (table->count >= table->capacity) return ENOLCK;
  table->entries[table->count] = wanted;
  ++table->count;
  return 0;
}

void LockTableUnlock(const LockTableUse& use, uint64_t offset, uint64_t length) {
  Table* table = use.segment->table();
  Entry mine = OwnerEntry(use, offset, length, false);
  TableScope scope(table);
  for (uint32_t i = 0; i < table->count; ++i) {
    const Entry& entry = table->entries[i];
    if (SameProcess(entry, mine) && entry.serial == mine.serial && entry.offset == offset && entry.length == length) {
      RemoveAt(table, i);
      return;
    }
  }
}

void LockTableTest(const LockTableUse& use, uint64_t offset, uint64_t length, bool shared, bool* free) {
  Table* table = use.segment->table();
  Entry wanted = OwnerEntry(use, offset, length, shared);
  TableScope scope(table);
  *free = FindConflict(table, wanted) == table->count;
}

}  // namespace zep::engine
