#include "engine/files/os/lock_table/lock_table.h"

#include <dirent.h>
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
constexpr uint32_t kTableVersion = 2;
constexpr uint32_t kTableCapacity = 16384;
constexpr uint32_t kUserCapacity = 16384;  // descriptors on the table (the largest FILE-PROCESS-COUNT)
// The segments a sweep looks at, at most (one sweep per process, at its first new segment).
constexpr int kSweepLimit = 256;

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

// One descriptor on the table (the owner fields of an entry).
struct User {
  uint64_t start;
  uint32_t pid;
  uint32_t serial;
  uint32_t pidNamespace;
  uint32_t unused;
};

struct Table {
  uint32_t magic;
  uint32_t version;
  uint32_t capacity;
  uint32_t count;      // entries [0, count) are in use
  uint32_t userCount;  // users [0, userCount) are on the table
  uint32_t removed;    // the segment's name is gone: a joiner opens the file's segment anew
  pthread_mutex_t mutex;
  User users[kUserCapacity];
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

bool swept = false;  // this process looked for segments left behind

void ForgetSelfInChild() {
  self.known = false;
  swept = false;
}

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
  std::memset(static_cast<void*>(table), 0, offsetof(Table, users));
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

void RemoveUserAt(Table* table, uint32_t at) {
  table->users[at] = table->users[table->userCount - 1];
  --table->userCount;
}

// A process that died holding the mutex may have been between the copy and the count of a
// removal: the last entry is then there twice.
void RepairAfterDeath(Table* table) {
  if (table->count > table->capacity) table->count = table->capacity;
  if (table->userCount > kUserCapacity) table->userCount = kUserCapacity;
  for (uint32_t i = 0; i < table->userCount; ++i) {
    for (uint32_t j = i + 1; j < table->userCount;) {
      if (std::memcmp(&table->users[i], &table->users[j], sizeof(User)) == 0)
        RemoveUserAt(table, j);
      else
        ++j;
    }
  }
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

// Maps the segment of a name: 0, or the errno.
int MapByName(const std::string& name, int flags, mode_t mode, bool make, Table** out) {
  int fd = ::shm_open(name.c_str(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) return errno;
  struct stat st;
  int error = 0;
  if (make) {
    if (::ftruncate(fd, static_cast<off_t>(kTableBytes)) != 0) error = errno;
    ::fchmod(fd, mode);  // not narrowed by the umask
  } else if (::fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) != kTableBytes) {
    error = ENOLCK;
  }
  void* at = error ? MAP_FAILED : ::mmap(nullptr, kTableBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (!error && at == MAP_FAILED) error = errno;
  ::close(fd);
  if (error) {
    if (make) ::shm_unlink(name.c_str());
    return error;
  }
  *out = static_cast<Table*>(at);
  if (make) InitialiseTable(*out);
  if ((*out)->magic != kTableMagic || (*out)->version != kTableVersion || (*out)->capacity != kTableCapacity) {
    ::munmap(at, kTableBytes);
    return ENOLCK;
  }
  return 0;
}

User UserOf(const Entry& owner) { return {owner.start, owner.pid, owner.serial, owner.pidNamespace, 0}; }
Entry OwnerOf(const User& user) { return {0, 0, user.start, user.pid, user.serial, user.pidNamespace, 0}; }

// Removes the segments whose users have all ended (left by processes killed while they were
// the last on their file), at most kSweepLimit of them, `own` excepted.
void SweepLeftSegments(const std::string& own) {
  DIR* dir = ::opendir("/dev/shm");
  if (!dir) return;
  int looked = 0;
  while (struct dirent* item = ::readdir(dir)) {
    if (std::strncmp(item->d_name, "zep-locks-", 10) != 0) continue;
    std::string name = std::string("/") + item->d_name;
    if (name == own) continue;
    if (++looked > kSweepLimit) break;
    Table* table = nullptr;
    if (MapByName(name, 0, 0, false, &table) != 0) continue;
    {
      TableScope scope(table);
      bool used = false;
      for (uint32_t i = 0; i < table->userCount && !used; ++i) used = OwnerAlive(OwnerOf(table->users[i]));
      if (!used && !table->removed) {
        table->removed = 1;
        ::shm_unlink(name.c_str());
      }
    }
    ::munmap(table, kTableBytes);
  }
  ::closedir(dir);
}

// Opens (or makes) the segment of the file with the given identity and puts the descriptor on
// it as a user. Under the choice; `alone`: no descriptor holds the table marker, so a segment of
// that name is stale (its users all ended): it is made anew.
int JoinSegment(uint64_t device, uint64_t inode, mode_t fileMode, bool alone, const Entry& owner,
                std::shared_ptr<LockTableSegment>* out) {
  auto key = std::make_pair(device, inode);
  auto& segments = Segments();
  std::string name = LockTableSegmentName(device, inode);
  // Whoever may open the file may lock it: the segment is readable and writable by each class
  // that may read or write the file.
  mode_t mode = S_IRUSR | S_IWUSR;
  if (fileMode & (S_IRGRP | S_IWGRP)) mode |= S_IRGRP | S_IWGRP;
  if (fileMode & (S_IROTH | S_IWOTH)) mode |= S_IROTH | S_IWOTH;
  // A sweep of another process may remove a segment made here before its first user is on it:
  // it is made again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::shared_ptr<LockTableSegment> segment;
    auto known = segments.find(key);
    // While a descriptor holds the table marker the segment keeps its name: this process's
    // mapping is the one.
    if (known != segments.end() && !alone) segment = known->second.lock();
    if (!segment) {
      Table* table = nullptr;
      if (alone) ::shm_unlink(name.c_str());
      int error = MapByName(name, alone ? O_CREAT | O_EXCL : 0, mode, alone, &table);
      // Others on the table, yet no table of theirs here: they see another /dev/shm.
      if (error == ENOENT) error = ENOLCK;
      if (error != 0) return error;
      segment = std::make_shared<LockTableSegment>(name, table);
      segments[key] = segment;
      if (alone && !swept) {
        swept = true;
        SweepLeftSegments(name);
      }
    }
    Table* table = segment->table();
    TableScope scope(table);
    if (table->removed) {
      segments.erase(key);
      if (!alone) return ENOLCK;
      continue;
    }
    if (table->userCount >= kUserCapacity) return ENOLCK;
    table->users[table->userCount] = UserOf(owner);
    ++table->userCount;
    *out = std::move(segment);
    return 0;
  }
  return ENOLCK;
}

bool LocalFileSystem(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && OsMappingCoherent(static_cast<unsigned long>(fs.f_type));
}

// Takes the descriptor's ranges and its user record off its segment.
void DropUser(LockTableUse* use) {
  Table* table = use->segment->table();
  Entry mine = OwnerEntry(*use, 0, 0, false);
  TableScope scope(table);
  for (uint32_t i = 0; i < table->count;) {
    const Entry& entry = table->entries[i];
    if (SameProcess(entry, mine) && entry.serial == mine.serial)
      RemoveAt(table, i);
    else
      ++i;
  }
  for (uint32_t i = 0; i < table->userCount; ++i) {
    if (SameProcess(OwnerOf(table->users[i]), mine) && table->users[i].serial == mine.serial) {
      RemoveUserAt(table, i);
      break;
    }
  }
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
    use->serial = ++nextSerial;
    Entry owner = OwnerEntry(*use, 0, 0, false);
    std::shared_ptr<LockTableSegment> segment;
    int error = JoinSegment(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), st.st_mode,
                            !tableInUse, owner, &segment);
    if (error == 0) {
      use->segment = std::move(segment);
      error = MarkerLock(marker, F_RDLCK, kMarkerTable);
      if (error == 0) {
        use->markerFd = own ? marker : -1;
        *road = LockRoad::kTable;
        return 0;
      }
      DropUser(use);
    }
    use->serial = 0;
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
    DropUser(use);
    MarkerLock(marker, F_UNLCK, kMarkerTable);
    // The last descriptor on the table removes its name; the next opener makes it anew.
    if (choice.error() == 0 && !MarkerHeldElsewhere(marker, kMarkerTable)) {
      TableScope scope(table);
      table->removed = 1;
      ::shm_unlink(use->segment->name().c_str());
    }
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
