// The remote file and directory methods of the host service, confined to the configured roots:
// every name is resolved to a directory inside a root (its real path checked, then the
// directory opened and checked again through its descriptor) and the file is reached from that
// descriptor without following a link.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "web/monitor/monitor_services.h"

namespace zep::web::monitor {

using platform::E_ACCESSDENIED;
using platform::E_HANDLE;
using platform::E_INVALIDARG;
using platform::E_UNEXPECTED;
using platform::S_OK;

namespace {

constexpr uint32_t kMarkBit = 0x80000000u;
constexpr uint32_t kReadCap = 1u << 20;          // a longer read is answered short
constexpr uint32_t kZeroFillCap = 16u << 20;     // the most zero bytes one write appends
constexpr size_t kOpenFilesCap = 64;             // per connection
// These codes carry a Win32 error in the low half under the 0x8007 prefix: 0xA1 is 161, a bad path
// name.
constexpr HRESULT kBadPathName = platform::MakeHresult(0x800700A1);
constexpr HRESULT kPathNotFound = platform::MakeHresult(0x80070003);
constexpr HRESULT kTooManyOpenFiles = platform::MakeHresult(0x80070004);

constexpr HRESULT kSharingViolation = platform::MakeHresult(0x80070020);

// Reads errno, so it must be evaluated before another system call can overwrite it.
HRESULT LastError() { return HresultFromErrno(errno); }

std::string Slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string DescriptorPath(int fd) {
  char link[64], target[PATH_MAX + 1];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink adds no NUL, so the string is built from the returned count. A failure gives an empty
  // string.
  ssize_t n = ::readlink(link, target, PATH_MAX);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Windows-style attributes of a file: read-only, hidden (a dot name), directory, archive.
uint32_t Attributes(const struct stat& st, const std::string& name) {
  uint32_t attributes = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
  // The owner's write bit alone decides. A regular file ".x" with mode 0444 gets 0x20 | 0x1 | 0x2
  // = 0x23.
  if (!(st.st_mode & S_IWUSR)) attributes |= 0x1;
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= 0x2;
  return attributes;
}

// Seconds since 1970 of the local time, as the IDE reads file times.
int64_t LocalSeconds(time_t t) {
  struct tm local {};
  // tm_year counts from 1900, so an earlier time, like one that cannot be converted, is answered
  // as 0.
  if (!::localtime_r(&t, &local) || local.tm_year < 0) return 0;
  // The zone's offset is added to the seconds: at one hour east of UTC, 1000 becomes 4600.
  return static_cast<int64_t>(t) + local.tm_gmtoff;
}

OpenFileEntry* FindEntry(CZEPDapoSession& connection, uint32_t id) {
  // Id 0 stands for no file: OpenFile answers it on failure and never hands it out. The caller
  // holds the session lock, and the returned pointer is good until the entry leaves the list.
  if (id == 0) return nullptr;
  for (OpenFileEntry& e : connection.openFiles)
    if (e.id == id) return &e;
  return nullptr;
}

HRESULT Seek(int fd, uint32_t distance, uint32_t mode) {
  // An unknown mode is refused before lseek, so the file's position stays where it was.
  if (mode > 2) return E_INVALIDARG;
  int whence = mode == 0 ? SEEK_SET : mode == 1 ? SEEK_CUR : SEEK_END;
  return ::lseek(fd, static_cast<off_t>(distance), whence) < 0 ? LastError() : S_OK;
}

// The time a file was made, where its file system keeps it (else its last change of status):
// of the path at a directory, or of the descriptor itself for an empty path.
time_t CreationTime(int directory, const char* path, const struct stat& st) {
  struct statx sx {};
  int flags = *path ? AT_SYMLINK_NOFOLLOW : AT_EMPTY_PATH;
  // statx can succeed on a file system that keeps no creation time; the mask bit tells whether the
  // field was filled.
  if (::statx(directory, path, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
    return static_cast<time_t>(sx.stx_btime.tv_sec);
  return st.st_ctime;
}

// Also called with a zeroed stat to fill the outputs before a method does its work, so that a
// failure still answers each of them.
void FileTimes(SoapCall& soap, const struct stat& st, const std::string& name, time_t created) {
  soap.SetNumber("pdwFileAttributes", Attributes(st, name));
  soap.SetNumber("pqwFileSize", st.st_size);
  soap.SetNumber("pqwCreationTime", LocalSeconds(created));
  soap.SetNumber("pqwAccessTime", LocalSeconds(st.st_atime));
  soap.SetNumber("pqwModificationTime", LocalSeconds(st.st_mtime));
}

// A name for a temporary copy beside the file: "ZEP" and random digits.
int CreateTemporary(int directory, std::string* name) {
  // There are 65536 possible names, so a clash is met by trying again, up to 16 times. Any other
  // error ends the search at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint32_t value = 0;
    if (::getrandom(&value, sizeof value, 0) != sizeof value) continue;
    char text[32];
    // The low 16 bits make four hex digits: 0x1A2B3C4D gives "ZEP3C4D.tmp".
    std::snprintf(text, sizeof text, "ZEP%04X.tmp", value & 0xFFFF);
    // O_EXCL makes the open fail if the name exists, even as a link, so an existing file is never
    // taken over.
    int fd = ::openat(directory, text, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      *name = text;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  // Set by hand, as the last attempt may have failed in getrandom with another errno; the caller
  // turns this one into its result.
  errno = EEXIST;
  return -1;
}

// What an open does with a file and what it lets others do, in the bits of the share mode:
// read (data or execution), write (data or appending) and delete.
constexpr uint32_t kShareRead = 1, kShareWrite = 2, kShareDelete = 4;

// Folds specific and generic access bits into share-mode bits, so that two opens can be compared
// by masks. The default access 0x120089 contains 0x1 and gives 1, read; generic all gives 7.
uint32_t Uses(uint32_t access) {
  constexpr uint32_t kGenericAll = 0x10000000, kGenericExecute = 0x20000000, kGenericWrite = 0x40000000,
                     kGenericRead = 0x80000000, kDelete = 0x10000;
  uint32_t uses = 0;
  if (access & (kGenericRead | kGenericExecute | kGenericAll | 0x1 | 0x20)) uses |= kShareRead;
  if (access & (kGenericWrite | kGenericAll | 0x2 | 0x4)) uses |= kShareWrite;
  if (access & (kDelete | kGenericAll)) uses |= kShareDelete;
  return uses;
}

// The flags of an open that this system acts on.
constexpr uint32_t kReadOnlyAttribute = 0x1;
constexpr uint32_t kFlagWriteThrough = 0x80000000, kFlagRandomAccess = 0x10000000, kFlagSequentialScan = 0x08000000,
                   kFlagDeleteOnClose = 0x04000000;

}  // namespace

// The opens of every connection of this process by file (device and inode).
struct FileShareClaim {
  // Device and inode identify the file itself, so opens through two hard links to it count against
  // each other.
  dev_t device;
  ino_t inode;
  uint32_t uses, share;
  ~FileShareClaim();
};

namespace {

// Separate from the session locks because the table is shared by all connections of the process.
std::mutex& ShareLock() {
  static std::mutex lock;
  return lock;
}
std::multimap<std::pair<dev_t, ino_t>, FileShareClaim*>& Shares() {
  // Allocated and never freed, so that claims dropped while the process exits still find the
  // table.
  static auto* shares = new std::multimap<std::pair<dev_t, ino_t>, FileShareClaim*>;
  return *shares;
}

// A new open of the file, unless its uses are not shared by an open already there or their
// uses are not shared by it, as the system refuses such an open.
HRESULT ClaimShare(const struct stat& st, uint32_t access, uint32_t share, std::shared_ptr<FileShareClaim>* claim) {
  const uint32_t uses = Uses(access);
  // The check and the insertion happen under one lock; otherwise two conflicting opens could both
  // pass the check.
  std::lock_guard guard(ShareLock());
  auto [first, last] = Shares().equal_range({st.st_dev, st.st_ino});
  // Both directions are tested. If a present open uses 3 (read, write) and shares 1, a new one
  // with uses 1 and share 1 passes the first test but fails the second: 3 & ~1 leaves 2, the write
  // it does not share.
  for (auto it = first; it != last; ++it)
    if ((uses & ~it->second->share) != 0 || (it->second->uses & ~share) != 0) return kSharingViolation;
  claim->reset(new FileShareClaim{st.st_dev, st.st_ino, uses, share});
  // The table holds a bare pointer; the claim's destructor takes it out again.
  Shares().emplace(std::make_pair(st.st_dev, st.st_ino), claim->get());
  return S_OK;
}

// True when every open of the file but the given one lets it be deleted.
bool DeleteShared(const struct stat& st, const FileShareClaim* except = nullptr) {
  std::lock_guard guard(ShareLock());
  auto [first, last] = Shares().equal_range({st.st_dev, st.st_ino});
  // One open without the delete bit is enough to refuse: share mode 7 allows the deletion, 3 does
  // not.
  for (auto it = first; it != last; ++it)
    if (it->second != except && (it->second->share & kShareDelete) == 0) return false;
  return true;
}

}  // namespace

FileShareClaim::~FileShareClaim() {
  std::lock_guard guard(ShareLock());
  auto [first, last] = Shares().equal_range({device, inode});
  // Several opens of one file share the key, so the claim looks for its own address and erases
  // that entry alone.
  for (auto it = first; it != last; ++it)
    if (it->second == this) {
      Shares().erase(it);
      // The erased iterator cannot be advanced, so the loop must end here.
      break;
    }
}

namespace {

// Works in a fixed order: resolve the directory, examine what is there, open, claim the sharing,
// and only then cut the contents and register the entry. A refusal by the sharing rules thus
// leaves an existing file's contents as they were.
HRESULT OpenFile(CZEPDapoSession& connection, const MonitorSettings& settings, SoapCall& soap) {
  soap.SetNumber("pfd", 0);
  soap.SetNumber("pdwFileAttributes", 0);
  const std::string* path = soap.Text("wszName");
  if (!path) return E_INVALIDARG;
  std::lock_guard guard(connection.Lock());
  // Counted under the same lock that covers the later push_back, so parallel opens cannot pass the
  // cap together.
  if (connection.openFiles.size() >= kOpenFilesCap) return kTooManyOpenFiles;
  OpenFileEntry entry;
  entry.access = static_cast<uint32_t>(soap.Number("enumAccessMode"));
  entry.share = static_cast<uint32_t>(soap.Number("enumShareMode"));
  entry.createMode = static_cast<uint32_t>(soap.Number("enumCreateMode"));
  if (HRESULT hr = OpenInRoots(settings, *path, &entry.directory, &entry.name); platform::Failed(hr)) return hr;
  // Every failure after the directory is open must leave through here, or its descriptor would
  // leak. The argument is worked out before the closes, so they cannot change the errno it was
  // made from.
  auto fail = [&](HRESULT hr) {
    if (entry.fd >= 0) ::close(entry.fd);
    ::close(entry.directory);
    return hr;
  };
  struct stat before {};
  // The link itself is examined, not its target, so that the next line can refuse it.
  bool existed = ::fstatat(entry.directory, entry.name.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && S_ISLNK(before.st_mode)) return fail(E_ACCESSDENIED);
  const uint32_t flagsAndAttributes = static_cast<uint32_t>(soap.Number("dwFlagsAndAttributes"));
  entry.deleteOnClose = (flagsAndAttributes & kFlagDeleteOnClose) != 0;
  // The low four bits give the disposition and the higher ones variants of it: 17 gives 1, while
  // 34 and 66 both give 2.
  uint32_t disposition = entry.createMode & 15;
  // A file is cut only once its open is allowed: the descriptor must write for that.
  const bool truncates = disposition == 2 || disposition == 5;
  bool writes = (entry.access & (0x40000000u | 0x10000000u | 0x2 | 0x4)) != 0;
  // An access that names neither reading nor writing, such as execution alone, is opened for
  // reading.
  bool reads = (entry.access & (0x80000000u | 0x10000000u | 0x1)) != 0 || !writes;
  if (existed && (writes || truncates) && S_ISREG(before.st_mode) && !(before.st_mode & S_IWUSR))
    return fail(E_ACCESSDENIED);  // a read-only file is not written
  writes = writes || truncates;
  // Cutting adds writing to a read access: generic read with disposition 5 opens O_RDWR.
  // O_NOFOLLOW refuses a link put in place after the check above.
  int flags = (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC;
  if (flagsAndAttributes & kFlagWriteThrough) flags |= O_DSYNC;
  // Disposition 1 needs a new name, 2 and 4 create a missing file, 3 and 5 need an existing one.
  // O_TRUNC is not used, because the cut waits for the sharing check.
  switch (disposition) {
    case 1:
      flags |= O_CREAT | O_EXCL;
      break;
    case 2:
    case 4:
      flags |= O_CREAT;
      break;
    case 3:
    case 5:
      break;
    default:
      return fail(E_INVALIDARG);
  }
  // A file this open creates with the read-only attribute is read-only for every later open.
  const mode_t created = (flagsAndAttributes & kReadOnlyAttribute) ? 0444 : 0644;
  // These two modes write to a temporary copy when a writable regular file is already there;
  // CloseFile later renames it into place. For a new name the file is opened directly.
  if (entry.createMode == 34 || entry.createMode == 66) {
    entry.keepBackup = entry.createMode == 66;
    if (existed && S_ISREG(before.st_mode) && (before.st_mode & S_IWUSR)) {
      entry.fd = CreateTemporary(entry.directory, &entry.temporaryName);
      if (entry.fd < 0) return fail(LastError());
    }
  }
  // Still -1 unless a temporary copy was made above.
  if (entry.fd < 0) {
    entry.fd = ::openat(entry.directory, entry.name.c_str(), flags, created);
    if (entry.fd < 0) return fail(LastError());
  }
  struct stat st {};
  ::fstat(entry.fd, &st);
  // A directory can be opened for reading, so it is refused here, by what the descriptor really
  // refers to.
  if (S_ISDIR(st.st_mode)) return fail(E_ACCESSDENIED);
  if (HRESULT hr = ClaimShare(st, entry.access, entry.share, &entry.claim); platform::Failed(hr)) return fail(hr);
  // A temporary copy and a newly created file are empty already.
  const bool cut = truncates && entry.temporaryName.empty() && existed;
  if (cut && ::ftruncate(entry.fd, 0) != 0) return fail(LastError());
  // The overwritten file takes on the read-only attribute: 0644 & ~0222 is 0444. The open
  // descriptor can still write.
  if (cut && disposition == 2 && (flagsAndAttributes & kReadOnlyAttribute)) ::fchmod(entry.fd, st.st_mode & ~0222);
  // A hint to the system about the reading pattern; when both flags are given, random access wins.
  if (flagsAndAttributes & (kFlagRandomAccess | kFlagSequentialScan))
    ::posix_fadvise(entry.fd, 0, 0,
                    (flagsAndAttributes & kFlagRandomAccess) ? POSIX_FADV_RANDOM : POSIX_FADV_SEQUENTIAL);
  ::fstat(entry.fd, &st);
  // The whole createMode is compared here, not the disposition, so 17 gets no mark although its
  // low bits are 1. CloseFile uses the mark in mode 2, and the IDE sees it as the top attribute
  // bit.
  entry.mark = entry.createMode == 1 || (existed && (entry.createMode == 2 || entry.createMode == 4 ||
                                                     (entry.createMode == 34 && entry.temporaryName.empty())));
  entry.id = connection.nextFileId++;
  // After 0xFFFFFFFF the counter wraps to 0, which would mean no file, so it goes on with 1.
  if (connection.nextFileId == 0) connection.nextFileId = 1;
  soap.SetNumber("pfd", entry.id);
  soap.SetNumber("pdwFileAttributes", Attributes(st, entry.name) | (entry.mark ? kMarkBit : 0));
  connection.openFiles.push_back(std::move(entry));
  return S_OK;
}

HRESULT CloseFile(CZEPDapoSession& connection, SoapCall& soap) {
  // Mode 3 deletes the file, mode 2 deletes a marked one, and mode 0 deletes one opened with
  // createMode 17. With a temporary copy, modes 2 and 3 discard the copy and keep the original,
  // and other modes put the copy in its place.
  uint32_t mode = static_cast<uint32_t>(soap.Number("enumCloseMode"));
  std::lock_guard guard(connection.Lock());
  OpenFileEntry* e = FindEntry(connection, static_cast<uint32_t>(soap.Number("fd")));
  if (!e) return E_HANDLE;
  // A file opened to go when it is closed goes, whatever the close mode says.
  if (e->deleteOnClose) mode = 3;
  HRESULT result = S_OK;
  // The file is deleted only when every other open of it lets it go; the deletion's own
  // failure leaves the close as it is.
  struct stat st {};
  // Must come before the close, since it needs the descriptor. This open's own claim is left out
  // of the question, and a file whose state cannot be read counts as deletable.
  const bool deletable = ::fstat(e->fd, &st) != 0 || DeleteShared(st, e->claim.get());
  ::close(e->fd);
  if (!e->temporaryName.empty()) {
    if (mode == 2 || mode == 3) {
      ::unlinkat(e->directory, e->temporaryName.c_str(), 0);
    } else {
      // The old file is never deleted first: it is linked to the backup name when one is
      // wanted, then the copy is renamed over it.
      if (e->keepBackup) {
        std::string backup = e->name + ".bak";
        // A link cannot replace an existing name, so the old backup is removed first; a backup
        // that was not there is no obstacle.
        if (::unlinkat(e->directory, backup.c_str(), 0) == 0 || errno == ENOENT)
          ::linkat(e->directory, e->name.c_str(), e->directory, backup.c_str(), 0);
      }
      // The rename replaces the old name in one step, so readers find either the old file or the
      // new one. A failure is reported, but the entry is closed all the same.
      if (::renameat(e->temporaryName.empty() ? -1 : e->directory, e->temporaryName.c_str(), e->directory,
                     e->name.c_str()) != 0)
        result = LastError();
    }
  } else if (deletable && ((mode == 0 && e->createMode == 17) || (mode == 2 && e->mark) || mode == 3)) {
    ::unlinkat(e->directory, e->name.c_str(), 0);
  }
  ::close(e->directory);
  // The entry is found by address; e must not be used afterwards. The sharing claim goes with it.
  connection.openFiles.remove_if([&](const OpenFileEntry& x) { return &x == e; });
  return result;
}

HRESULT ReadFile(CZEPDapoSession& connection, SoapCall& soap) {
  // The outputs are filled first, so a failed read still answers an empty buffer and zero counts.
  soap.SetText("pBuffer", "");
  soap.SetNumber("pdwBytesRead", 0);
  soap.SetNumber("pdwNewFilePos", 0);
  int fd;
  {
    std::lock_guard guard(connection.Lock());
    OpenFileEntry* e = FindEntry(connection, static_cast<uint32_t>(soap.Number("fd")));
    if (!e) return E_HANDLE;
    fd = e->fd;
  }
  if (HRESULT hr = Seek(fd, static_cast<uint32_t>(soap.Number("dwSeekPos")),
                        static_cast<uint32_t>(soap.Number("dwSeekMode")));
      platform::Failed(hr))
    return hr;
  // A request for 5 MiB is answered with at most 1048576 bytes; the caller sees the real number in
  // pdwBytesRead.
  uint32_t wanted = std::min(static_cast<uint32_t>(soap.Number("dwBytesToRead")), kReadCap);
  std::string buffer(wanted, '\0');
  size_t got = 0;
  // A single read may return less than asked without being at the end, so it is repeated until the
  // buffer is full or read returns 0.
  while (got < wanted) {
    ssize_t n = ::read(fd, buffer.data() + got, wanted - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // The buffer was made at full size with zeros; this drops the part no byte was read into.
  buffer.resize(got);
  soap.SetNumber("pdwBytesRead", static_cast<int64_t>(got));
  soap.SetText("pBuffer", std::move(buffer));
  // The position is answered in 32 bits: 0x100000010 comes back as 0x10.
  soap.SetNumber("pdwNewFilePos", static_cast<uint32_t>(::lseek(fd, 0, SEEK_CUR)));
  return S_OK;
}

// The count grows with each partial write and is not reset here, so it stays right across several
// calls and after a failure. On false, errno holds the reason.
bool WriteAll(int fd, const char* data, size_t size, int64_t* written) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    *written += n;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

HRESULT WriteFile(CZEPDapoSession& connection, SoapCall& soap) {
  soap.SetNumber("pdwBytesWritten", 0);
  soap.SetNumber("pdwNewFilePos", 0);
  int fd;
  {
    std::lock_guard guard(connection.Lock());
    OpenFileEntry* e = FindEntry(connection, static_cast<uint32_t>(soap.Number("fd")));
    if (!e) return E_HANDLE;
    fd = e->fd;
  }
  const std::string empty;
  const std::string& buffer = soap.Text("buffer") ? *soap.Text("buffer") : empty;
  uint32_t total = static_cast<uint32_t>(soap.Number("dwBytesToWrite"));
  // With dwBytesToWrite 10 and a 4-byte buffer, 4 bytes are written from the buffer and 6 zeros
  // follow. A longer buffer is written up to the requested count.
  size_t direct = std::min<size_t>(total, buffer.size());
  // Refused before the seek, so neither the position nor the file changes. direct is at most
  // total, so the subtraction cannot wrap.
  if (total - direct > kZeroFillCap) return E_INVALIDARG;
  if (HRESULT hr = Seek(fd, static_cast<uint32_t>(soap.Number("dwSeekPos")),
                        static_cast<uint32_t>(soap.Number("dwSeekMode")));
      platform::Failed(hr))
    return hr;
  int64_t written = 0;
  HRESULT result = S_OK;
  if (!WriteAll(fd, buffer.data(), direct, &written)) result = LastError();
  static const char zeros[4096] = {};
  // The zeros go out in blocks: 5000 are written as 4096 and then 904. A failed write, here or
  // above, ends the loop.
  for (size_t left = total - direct; platform::Succeeded(result) && left > 0;) {
    size_t n = std::min(left, sizeof zeros);
    if (!WriteAll(fd, zeros, n, &written)) result = LastError();
    left -= n;
  }
  // Set after a failure too, so the caller learns how much reached the file.
  soap.SetNumber("pdwBytesWritten", written);
  soap.SetNumber("pdwNewFilePos", static_cast<uint32_t>(::lseek(fd, 0, SEEK_CUR)));
  return result;
}

HRESULT RemoveFile(const MonitorSettings& settings, SoapCall& soap) {
  const std::string* path = soap.Text("wszName");
  if (!path) return E_INVALIDARG;
  int directory = -1;
  std::string name;
  if (HRESULT hr = OpenInRoots(settings, *path, &directory, &name); platform::Failed(hr)) return hr;
  HRESULT result = S_OK;
  struct stat st {};
  // A link is examined as itself, and the unlink below removes the link, not the file it points
  // to.
  if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    result = LastError();
  } else if (S_ISDIR(st.st_mode)) {
    result = E_ACCESSDENIED;
  } else if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR) && soap.Number("bOverrideRO") == 0) {
    result = E_ACCESSDENIED;  // a read-only file goes only when the IDE says so
  } else if (!DeleteShared(st)) {
    result = kSharingViolation;
  } else if (::unlinkat(directory, name.c_str(), 0) != 0) {
    result = LastError();
  }
  ::close(directory);
  return result;
}

HRESULT FilePosition(CZEPDapoSession& connection, SoapCall& soap, bool set) {
  std::lock_guard guard(connection.Lock());
  OpenFileEntry* e = FindEntry(connection, static_cast<uint32_t>(soap.Number("fd")));
  if (!e) return E_HANDLE;
  off_t at;
  if (set) {
    uint32_t method = static_cast<uint32_t>(soap.Number("enumMethod"));
    // Any method other than 0 and 1 counts from the end of the file.
    int whence = method == 0 ? SEEK_SET : method == 1 ? SEEK_CUR : SEEK_END;
    at = ::lseek(e->fd, static_cast<off_t>(soap.Number("qwOffset")), whence);
  } else {
    // A move by 0 from the current position changes nothing and returns where the file stands.
    at = ::lseek(e->fd, 0, SEEK_CUR);
  }
  if (at < 0) return LastError();
  soap.SetNumber(set ? "pqwNewOffset" : "pqwOffset", at);
  return S_OK;
}

HRESULT OpenFileInfo(CZEPDapoSession& connection, SoapCall& soap) {
  FileTimes(soap, {}, "", 0);
  std::lock_guard guard(connection.Lock());
  OpenFileEntry* e = FindEntry(connection, static_cast<uint32_t>(soap.Number("fd")));
  if (!e) return E_HANDLE;
  struct stat st {};
  if (::fstat(e->fd, &st) != 0) return LastError();
  // The empty path makes CreationTime ask the descriptor itself, so the answer does not depend on
  // the name still being there. e->name serves for the hidden attribute.
  FileTimes(soap, st, e->name, CreationTime(e->fd, "", st));
  return S_OK;
}

HRESULT FileInfo(const MonitorSettings& settings, SoapCall& soap) {
  FileTimes(soap, {}, "", 0);
  int directory = -1;
  std::string name;
  if (HRESULT hr = OpenInRoots(settings, *soap.Text("wszName"), &directory, &name); platform::Failed(hr)) return hr;
  struct stat st {};
  // A path ending in "/." names the directory that was just opened, so its descriptor is asked
  // directly. Otherwise the last part is looked up without following a link.
  int rc = name == "." ? ::fstat(directory, &st) : ::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  HRESULT result = rc == 0 ? S_OK : LastError();
  if (rc == 0) FileTimes(soap, st, name, CreationTime(directory, name == "." ? "" : name.c_str(), st));
  ::close(directory);
  return result;
}

HRESULT OpenDirectory(CZEPDapoSession& connection, const MonitorSettings& settings, SoapCall& soap) {
  soap.SetNumber("pdwDirHandle", 0);
  const std::string* given = soap.Text("wszDirectory");
  if (!given) return E_INVALIDARG;
  std::lock_guard guard(connection.Lock());
  auto& en = connection.enumeration;
  // A connection has one enumeration at a time. The directory stays open after the last entry is
  // read, so CloseDirectory must come before the next open.
  if (en.state != -1 || en.directory >= 0) return E_UNEXPECTED;
  // "dir/" and "dir" list the directory; anything else is a pattern in its directory.
  std::string path = Slashed(*given), pattern = "*";
  int directory = -1;
  std::string name;
  if (!path.empty() && path.back() == '/') path.pop_back();
  // The root "/" has just lost its only slash and gets it back.
  if (path.empty()) path = "/";
  char* real = ::realpath(path.c_str(), nullptr);
  struct stat st {};
  if (real && ::stat(real, &st) == 0 && S_ISDIR(st.st_mode)) {
    // A directory (a root itself among them): its entries.
    std::string canonical = real;
    std::free(real);
    // The path tested is the resolved one, so a link inside a root that leads outside is refused.
    if (!WithinRoots(settings, canonical)) return E_ACCESSDENIED;
    directory = ::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) return LastError();
    // The directory may have been exchanged between the check and the open, so the path of the
    // descriptor is checked as well.
    if (!WithinRoots(settings, DescriptorPath(directory))) {
      ::close(directory);
      return E_ACCESSDENIED;
    }
  } else {
    std::free(real);
    // A pattern in its directory.
    if (HRESULT hr = OpenInRoots(settings, path, &directory, &name); platform::Failed(hr)) return hr;
    pattern = name;
  }
  // closedir closes the descriptor it was given, so the listing runs on a copy, and the original
  // remains for ReadDirectory's lookups.
  int copy = ::dup(directory);
  DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!listing) {
    if (copy >= 0) ::close(copy);
    ::close(directory);
    return LastError();
  }
  std::vector<std::string> names;
  // FNM_PERIOD keeps wildcards from matching a leading dot, but for "*" the dot names are added
  // anyway. An empty directory thus yields "." and ".." and opens with success, while a pattern
  // without a match fails below.
  while (struct dirent* d = ::readdir(listing))
    if (::fnmatch(pattern.c_str(), d->d_name, FNM_PERIOD) == 0 || (pattern == "*" && d->d_name[0] == '.'))
      names.emplace_back(d->d_name);
  ::closedir(listing);
  if (names.empty()) {
    ::close(directory);
    return platform::HresultFromWin32(2);
  }
  // readdir gives no fixed order; sorting gives the IDE one that can be repeated.
  std::sort(names.begin(), names.end());
  en.names = std::move(names);
  en.next = 0;
  en.directory = directory;
  en.findType = static_cast<uint32_t>(soap.Number("dwFindType"));
  en.state = 0;
  // The values 0 and 0xFFFFFFFF are passed over: 0 is the answer of a failed open, and the other
  // is refused as a handle. The counter is raised before use, so the first handle is 2.
  if (++connection.nextEnumeration == 0xFFFFFFFFu || connection.nextEnumeration == 0) connection.nextEnumeration = 1;
  en.handle = connection.nextEnumeration;
  soap.SetNumber("pdwDirHandle", en.handle);
  return S_OK;
}

HRESULT ReadDirectory(CZEPDapoSession& connection, SoapCall& soap) {
  soap.SetNumber("pdwCountRead", 0);
  // The caller must ask for exactly the fixed array size, whatever number of entries is then
  // returned.
  if (soap.Number("dwCount") != static_cast<int64_t>(kStatArraySize)) return E_INVALIDARG;
  std::lock_guard guard(connection.Lock());
  auto& en = connection.enumeration;
  uint32_t handle = static_cast<uint32_t>(soap.Number("dwDirHandle"));
  if (handle == 0xFFFFFFFFu) return E_UNEXPECTED;
  if (en.directory < 0 || handle != en.handle) return E_HANDLE;
  SoapValue& out = soap.Out("statBuffer");
  out.present = true;
  // en.next is kept between calls, so each call goes on where the last one stopped. Skipped
  // entries take no place in the answer.
  while (out.stats.size() < kStatArraySize && en.next < en.names.size()) {
    const std::string& name = en.names[en.next++];
    if (name == "." || name == ".." || name[0] == '.') continue;  // hidden entries stay hidden
    struct stat st {};
    // The names were read when the directory was opened; one that has vanished since is passed
    // over.
    if (::fstatat(en.directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    bool isDirectory = S_ISDIR(st.st_mode);
    if (!isDirectory && !S_ISREG(st.st_mode)) continue;  // links, devices and the like: system entries
    // Type 1 lists files alone, type 2 directories alone, and other values list both.
    if ((en.findType == 1 && isDirectory) || (en.findType == 2 && !isDirectory)) continue;
    TKV_stat s;
    s.mode = Attributes(st, name);
    s.size = static_cast<uint32_t>(st.st_size);
    s.atime = static_cast<uint32_t>(LocalSeconds(st.st_atime));
    s.mtime = static_cast<uint32_t>(LocalSeconds(st.st_mtime));
    s.ctime = static_cast<uint32_t>(LocalSeconds(CreationTime(en.directory, name.c_str(), st)));
    s.name = name;
    out.stats.push_back(std::move(s));
  }
  // The directory and the handle stay valid, so further reads succeed with a count of 0 until the
  // directory is closed.
  if (en.next >= en.names.size()) en.state = -1;
  soap.SetNumber("pdwCountRead", static_cast<int64_t>(out.stats.size()));
  return S_OK;
}

HRESULT CloseDirectory(CZEPDapoSession& connection, SoapCall& soap) {
  std::lock_guard guard(connection.Lock());
  auto& en = connection.enumeration;
  uint32_t handle = static_cast<uint32_t>(soap.Number("dwDirHandle"));
  if (handle == 0xFFFFFFFFu) return E_UNEXPECTED;
  if (en.directory < 0 || handle != en.handle) return E_HANDLE;
  ::close(en.directory);
  // Back to the initial state with directory -1, which lets OpenDirectory run again. The handle
  // counter lies outside this structure, so an old handle does not fit the next enumeration.
  en = CZEPDapoSession::Enumeration{};
  return S_OK;
}

HRESULT SelectDirectory(CZEPDapoSession& connection, const MonitorSettings& settings, SoapCall& soap) {
  std::string path = soap.Text("wszDirectory") ? Slashed(*soap.Text("wszDirectory")) : "";
  // The path must be absolute. A network name such as "\\server\share" has become "//server/share"
  // by now and is refused too.
  if (path.empty() || path[0] != '/' || path.rfind("//", 0) == 0) return kBadPathName;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return kPathNotFound;
  std::string canonical = real;
  std::free(real);
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
  if (!WithinRoots(settings, canonical)) return E_ACCESSDENIED;
  std::lock_guard guard(connection.Lock());
  // The resolved path is stored, so later use does not depend on links in the name the IDE gave.
  connection.selectedDirectory = canonical;
  return S_OK;
}

}  // namespace

// Expects a path already resolved by realpath or read from a descriptor, as ".." is not looked at.
// Without configured roots everything is refused.
bool WithinRoots(const MonitorSettings& settings, const std::string& realPath) {
  for (const std::string& root : settings.fileRoots) {
    if (root == "/") return true;
    // The character after the root must be a slash: with root "/srv/a", "/srv/a/x" passes and
    // "/srv/ab" does not. A root other than "/" must therefore be configured without a trailing
    // slash.
    if (realPath == root || (realPath.size() > root.size() && realPath.compare(0, root.size(), root) == 0 &&
                             realPath[root.size()] == '/'))
      return true;
  }
  return false;
}

// On success the caller owns the descriptor in directory and must close it; on failure it stays
// -1. The file named by the last part need not exist.
HRESULT OpenInRoots(const MonitorSettings& settings, const std::string& given, int* directory, std::string* name) {
  *directory = -1;
  std::string path = Slashed(given);
  // A NUL inside the name would make the system calls see a shorter path than the one handled
  // here.
  if (path.empty() || path.find('\0') != std::string::npos || path.size() > PATH_MAX) return E_INVALIDARG;
  // A relative name starts from the process's working directory, not from the connection's
  // selected directory.
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return LastError();
    path = std::string(cwd) + "/" + path;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.find_last_of('/');
  // "/a/b.cob" splits into "/a" and "b.cob". For "/x" the slash is at 0 and the parent is "/"
  // itself.
  std::string parent = slash == 0 ? "/" : path.substr(0, slash), base = path.substr(slash + 1);
  // The base is empty for "/" alone. A ".." would step out of the parent that is checked below, so
  // it is refused.
  if (base.empty() || base == "..") return E_ACCESSDENIED;
  if (base == ".") {
    parent = path.substr(0, slash == 0 ? 1 : slash);
    base = ".";
  }
  // Only the parent is resolved, links and ".." included, because the file may not exist yet. The
  // last part is left to the caller, who must not follow a link there.
  char* real = ::realpath(parent.c_str(), nullptr);
  if (!real) return errno == ENOENT ? kPathNotFound : LastError();
  std::string canonical = real;
  std::free(real);
  if (!WithinRoots(settings, canonical)) return E_ACCESSDENIED;
  int fd = ::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return LastError();
  // What was opened is checked again: a link swapped in meanwhile leads nowhere outside.
  if (!WithinRoots(settings, DescriptorPath(fd))) {
    ::close(fd);
    return E_ACCESSDENIED;
  }
  *directory = fd;
  *name = base;
  return S_OK;
}

HRESULT RunFileMethod(MonitorCall& call, SoapCall& soap) {
  // The connection is used without a test, so the call must carry one.
  CZEPDapoSession& connection = *call.connection.get();
  const MonitorSettings& settings = call.settings;
  std::string name = soap.method->name;
  if (name == "TKVOpenFile") return OpenFile(connection, settings, soap);
  if (name == "TKVCloseFile") return CloseFile(connection, soap);
  if (name == "TKVReadFile") return ReadFile(connection, soap);
  if (name == "TKVWriteFile") return WriteFile(connection, soap);
  if (name == "TKVRemoveFile") return RemoveFile(settings, soap);
  if (name == "TKVSetFilePosition") return FilePosition(connection, soap, true);
  if (name == "TKVGetFilePosition") return FilePosition(connection, soap, false);
  if (name == "TKVGetOpenFileInfo") return OpenFileInfo(connection, soap);
  if (name == "TKVGetFileInfo") return FileInfo(settings, soap);
  if (name == "TKVOpenDirectory") return OpenDirectory(connection, settings, soap);
  if (name == "TKVReadDirectory") return ReadDirectory(connection, soap);
  if (name == "TKVCloseDirectory") return CloseDirectory(connection, soap);
  if (name == "TKVSelectDirectory") return SelectDirectory(connection, settings, soap);
  if (name == "TKVGetTempDirectory") {
    const char* temp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to "/tmp".
    std::string directory = temp && *temp ? temp : "/tmp";
    if (directory.size() > 260) directory.resize(260);
    soap.SetText("pwszBuffer", directory);
    return S_OK;
  }
  // Reached for a method name that none of the comparisons above knows.
  return platform::E_NOTIMPL;
}

}  // namespace zep::web::monitor
