/*
 * Serves a registry of two scopes, each kept as one text file and cached in memory as a tree of
 * keys. Reads go through ScopeFile::Read, which parses the file again only when its identity has
 * changed; changes go through Modify, which locks out other writers, rereads the file, alters the
 * tree and replaces the file whole. A RegistryKey holds just a store, a scope and a path, so each
 * operation looks its node up anew and reports a key deleted in the meantime. Both scopes work
 * alike but share no lock.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/registry_format.h"

namespace zep::platform {
namespace {

using registry_format::RegNode;
using registry_format::RegValue;

// A registry file larger than this is taken as damaged rather than read into memory.
constexpr off_t kMaxFileSize = 64 << 20;

// Lack of rights, a read-only file system included, gets one status whatever was being done; for
// other errors the caller names the status that fits its step.
RegStatus StatusOfErrno(int error, RegStatus otherwise) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return kRegAccessDenied;
    default:
      return otherwise;
  }
}

// Identity of the file last read: a replaced file has another inode, size or time.
struct FileIdentity {
  // False stands for "no file", which is an identity of its own: a file that appears or vanishes
  // therefore counts as a change.
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified = {};
  struct timespec changed = {};

  static FileIdentity Of(const struct stat& st) {
    return FileIdentity{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  }
  // The change time is compared as well because a program can set the modification time back, and
  // an edit may keep the size; nanoseconds tell apart two writes within one second.
  bool operator==(const FileIdentity& o) const {
    return present == o.present && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
           changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

// Owns one descriptor and closes it on every way out of a function; -1 means none. Copying is
// barred because two owners would close the same number twice, the second time perhaps hitting a
// file opened since.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Gives up ownership, so WriteFile can close the descriptor itself and see the result without
  // the destructor closing it again.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from done. On failure errno is
    // left as write set it, for the caller to turn into a status.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Creates the directories of a path that are missing.
bool MakeParentDirectories(const std::string& file, mode_t mode) {
  // The search starts at 1 to pass over a leading '/'. For "/etc/zep/machine.reg" it makes "/etc"
  // and then "/etc/zep"; the last part, the file's own name, is left alone. A directory that
  // exists already is no error and keeps its mode.
  for (size_t cut = file.find('/', 1); cut != std::string::npos; cut = file.find('/', cut + 1)) {
    std::string dir = file.substr(0, cut);
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::string DirectoryPart(const std::string& file) {
  size_t cut = file.rfind('/');
  if (cut == std::string::npos) return ".";
  if (cut == 0) return "/";
  return file.substr(0, cut);
}

// One scope's file and the tree last read from it.
class ScopeFile {
 public:
  ScopeFile(RegistryScope scope, std::string path) : scope_(scope), path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // Refreshes first, so the text speaks of the file as it is now; it is empty when the tree is
  // usable.
  std::string LoadError() {
    std::lock_guard<std::mutex> guard(mutex_);
    Refresh();
    return load_error_;
  }

  // The reader runs with the scope's mutex held. It must not call back into the same scope, which
  // would block on that mutex, and must copy out what it needs, since a later Refresh may replace
  // the tree and leave pointers to its nodes dangling.
  RegStatus Read(const std::function<RegStatus(const RegNode&)>& reader) {
    std::lock_guard<std::mutex> guard(mutex_);
    RegStatus status = Refresh();
    if (status != kRegOk) return status;
    return reader(root_);
  }

  // Runs change on the newest tree under the scope's lock and writes the result when it
  // reports a change.
  RegStatus Modify(const std::function<RegStatus(RegNode&, bool* changed)>& change) {
    // The mutex keeps this process's threads apart and the file lock below keeps processes apart;
    // both are held until the function returns, over reading, changing and writing, so no other
    // writer's change is lost in between.
    std::lock_guard<std::mutex> guard(mutex_);
    // The user's registry is readable by its owner alone, the machine's by everyone.
    mode_t file_mode = scope_ == RegistryScope::kUser ? 0600 : 0644;
    mode_t dir_mode = scope_ == RegistryScope::kUser ? 0700 : 0755;
    if (!MakeParentDirectories(path_, dir_mode)) return StatusOfErrno(errno, kRegCantWrite);
    // The lock is on a file of its own because WriteFile renames a new file over the data file: a
    // lock on the data file would stay with the replaced one, and the next writer would lock
    // another file. Closing the descriptor at the end frees the lock.
    std::string lock_path = path_ + ".lock";
    FileDescriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, file_mode));
    if (lock.get() < 0) return StatusOfErrno(errno, kRegCantWrite);
    while (::flock(lock.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return kRegCantWrite;
    }
    // Under the lock nobody else writes; read afresh, as a replaced file may look unchanged.
    identity_ = ForceReload();
    RegStatus status = Refresh();
    if (status != kRegOk) return status;
    bool changed = false;
    status = change(root_, &changed);
    // A change that fails or reports nothing is not written, and the tree is not reread either, so
    // change must leave the tree as it was in both cases.
    if (status != kRegOk || !changed) return status;
    status = WriteFile(file_mode);
    // The tree now holds a change that the file lacks; forcing a reload makes the next Refresh
    // drop it, even when there is no file at all.
    if (status != kRegOk) identity_ = ForceReload();
    return status;
  }

 private:
  static FileIdentity ForceReload() {
    FileIdentity identity;
    identity.present = true;  // differs from any real file and from "no file"
    return identity;
  }

  // Brings the tree up to date with the file; kRegOk when the tree is usable.
  RegStatus Refresh() {
    // Without blocking: a FIFO in the file's place must not hold the reader; fstat refuses it.
    FileDescriptor fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
      // A missing file is an empty registry, not an error, so a first write can create it. The
      // tree is cleared only on the first look or when a file was there before; otherwise it is
      // empty already.
      if (errno == ENOENT || errno == ENOTDIR) {
        if (identity_.present || !loaded_) {
          root_ = RegNode();
          load_error_.clear();
          identity_ = FileIdentity();
          loaded_ = true;
        }
        return kRegOk;
      }
      load_error_ = path_ + ": " + std::strerror(errno);
      // Makes the next Refresh read the file even if its identity is the one last seen, since the
      // failure may pass without the file changing.
      loaded_ = false;
      return StatusOfErrno(errno, kRegCantRead);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return kRegCantRead;
    FileIdentity identity = FileIdentity::Of(st);
    // An unchanged file gives the same outcome as before, a damaged one included, without being
    // parsed again.
    if (loaded_ && identity == identity_) return load_error_.empty() ? kRegOk : kRegBadDb;
    // Identity and an empty tree are set before the content is checked. A file that is refused
    // below therefore leaves no keys of the earlier version behind, and it is not parsed again
    // until it changes.
    identity_ = identity;
    loaded_ = true;
    root_ = RegNode();
    if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
      load_error_ = path_ + ": not a registry file (not a regular file or larger than 64 MiB)";
      return kRegBadDb;
    }
    // The size comes from fstat on the open descriptor, not from the path, so it belongs to the
    // file being read. If the file has shrunk since, read returns 0 and the text is cut to what
    // arrived.
    std::string text(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    text.resize(done);
    std::string error;
    auto actions = registry_format::ParseText(text, path_, &error);
    if (!actions) {
      load_error_ = error;
      return kRegBadDb;
    }
    // The scopes of key actions are checked before the first action is applied, so a file with a
    // key of the other scope leaves the tree empty instead of half filled.
    for (const auto& action : *actions) {
      if ((action.kind == registry_format::RegAction::Kind::kOpenKey ||
           action.kind == registry_format::RegAction::Kind::kDeleteKey) &&
          action.scope != scope_) {
        load_error_ = path_ + ": holds a key of " + std::string(RegistryRootName(action.scope)) +
                      ", which belongs to the other scope's file";
        return kRegBadDb;
      }
    }
    registry_format::ApplyActions(*actions, scope_, root_);
    load_error_.clear();
    return kRegOk;
  }

  // Writes the whole tree to a temporary file beside the real one and renames it into place.
  // Readers take no file lock, so they rely on this to see either the old file or the new one
  // complete.
  RegStatus WriteFile(mode_t file_mode) {
    std::string text = registry_format::WriteText(root_, scope_, "");
    std::string temp = path_ + ".XXXXXX";
    // mkostemp replaces the X's inside temp itself, which is why the later rename and unlink can
    // use it.
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return StatusOfErrno(errno, kRegCantWrite);
    // mkostemp creates the file for its owner alone, so the scope's mode is set before the file
    // gets its real name. fsync comes before the rename so that a crash cannot leave the real name
    // on unwritten data.
    bool ok = ::fchmod(fd.get(), file_mode) == 0 && WriteAll(fd.get(), text) && ::fsync(fd.get()) == 0;
    // close and unlink may overwrite errno, so the first failure's number is put aside for the
    // status.
    int saved = errno;
    // The descriptor is closed even after a failure, but a close error counts only when nothing
    // failed earlier, which keeps the first reason.
    if (::close(fd.release()) != 0 && ok) {
      ok = false;
      saved = errno;
    }
    if (ok && ::rename(temp.c_str(), path_.c_str()) != 0) {
      ok = false;
      saved = errno;
    }
    if (!ok) {
      ::unlink(temp.c_str());
      return StatusOfErrno(saved, kRegCantWrite);
    }
    // The rename is an entry in the directory, and syncing the directory makes it last through a
    // crash. The new file is already in place, so a failure here does not fail the write.
    FileDescriptor dir(::open(DirectoryPart(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    struct stat st;
    // The tree in memory equals the file just written, so taking over its identity spares the next
    // read a parse. If stat fails, the next read parses instead.
    identity_ = ::stat(path_.c_str(), &st) == 0 ? FileIdentity::Of(st) : ForceReload();
    return kRegOk;
  }

  RegistryScope scope_;
  std::string path_;
  std::mutex mutex_;
  // True once root_ and load_error_ describe the file of identity_, which may also be a missing or
  // damaged one.
  bool loaded_ = false;
  FileIdentity identity_;
  RegNode root_;
  std::string load_error_;
};

}  // namespace

// Holds one ScopeFile for each scope, each with its own mutex, so work on one never waits for the
// other.
class RegistryStore::Impl {
 public:
  Impl(std::string machine_file, std::string user_file)
      : machine_(RegistryScope::kMachine, std::move(machine_file)), user_(RegistryScope::kUser, std::move(user_file)) {}
  ScopeFile& File(RegistryScope scope) { return scope == RegistryScope::kMachine ? machine_ : user_; }

 private:
  ScopeFile machine_;
  ScopeFile user_;
};

namespace {

// The node at a path below root, or null.
const RegNode* FindNode(const RegNode& root, const std::vector<std::string>& path) {
  // An empty path gives the root itself, so callers need no special case for it.
  const RegNode* node = &root;
  for (const std::string& name : path) {
    node = node->Child(name);
    if (!node) return nullptr;
  }
  return node;
}

RegNode* FindNode(RegNode& root, const std::vector<std::string>& path) {
  // The cast only takes back the const added in this call; the tree passed in is not const.
  return const_cast<RegNode*>(FindNode(static_cast<const RegNode&>(root), path));
}

// The inverse of splitting: "A" and "B" give A\B, with no leading separator, and no names give an
// empty path.
std::string JoinPath(const std::vector<std::string>& names) {
  std::string path;
  for (const std::string& name : names) {
    if (!path.empty()) path.push_back('\\');
    path.append(name);
  }
  return path;
}

std::vector<std::string> KeyPath(const std::string& path) {
  // Paths of open keys were checked when the key was opened.
  return registry_format::SplitKeyPath(path).value_or(std::vector<std::string>());
}

}  // namespace

std::string RegistryStatusText(RegStatus status) {
  switch (status) {
    case kRegOk:
      return "done";
    case kRegNotFound:
      return "no such key or value";
    case kRegAccessDenied:
      return "access denied";
    case kRegInvalidData:
      return "the value has another type";
    case kRegInvalidParameter:
      return "invalid key or value name";
    case kRegMoreData:
      return "the value does not fit the buffer";
    case kRegNoMoreItems:
      return "no more items";
    case kRegBadDb:
      return "the registry file is damaged";
    case kRegCantRead:
      return "the registry file cannot be read";
    case kRegCantWrite:
      return "the registry file cannot be written";
    case kRegKeyDeleted:
      return "the key has been deleted";
    default:
      return "registry error " + std::to_string(status);
  }
}

std::string_view RegistryRootName(RegistryScope scope) {
  return scope == RegistryScope::kMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

bool ParseRegistryRootName(std::string_view name, RegistryScope* scope) {
  // Folding makes the match ignore case, for the long names and the short forms alike; scope stays
  // untouched when the name is neither.
  std::string folded = registry_format::FoldName(name);
  if (folded == "HKEY_LOCAL_MACHINE" || folded == "HKLM") {
    *scope = RegistryScope::kMachine;
    return true;
  }
  if (folded == "HKEY_CURRENT_USER" || folded == "HKCU") {
    *scope = RegistryScope::kUser;
    return true;
  }
  return false;
}

RegistryStore::RegistryStore(std::string machine_file, std::string user_file)
    : impl_(std::make_unique<Impl>(std::move(machine_file), std::move(user_file))) {}

RegistryStore::~RegistryStore() = default;

RegistryStore& RegistryStore::Default() {
  // Built on first use, once even when several threads arrive together. The environment is read at
  // that moment only, so variables set later do not move the files.
  static RegistryStore store(DefaultFilePath(RegistryScope::kMachine), DefaultFilePath(RegistryScope::kUser));
  return store;
}

std::string RegistryStore::DefaultFilePath(RegistryScope scope) {
  // ZEP_REGISTRY_DIR, when not empty, moves both files: "/tmp/r" gives "/tmp/r/machine.reg" and
  // "/tmp/r/user.reg". Without it the machine's path is fixed and only the user's depends on
  // further variables.
  const char* dir = std::getenv("ZEP_REGISTRY_DIR");
  if (dir && *dir) return std::string(dir) + (scope == RegistryScope::kMachine ? "/machine.reg" : "/user.reg");
  if (scope == RegistryScope::kMachine) return "/etc/zep/machine.reg";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is passed over, as it would name another file in each working
  // directory.
  if (config && config[0] == '/') return std::string(config) + "/zep/user.reg";
  std::string home;
  if (const char* env_home = std::getenv("HOME"); env_home && *env_home) {
    home = env_home;
  } else if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  return home + "/.config/zep/user.reg";
}

const std::string& RegistryStore::FilePath(RegistryScope scope) const { return impl_->File(scope).path(); }

std::string RegistryStore::LoadError(RegistryScope scope) { return impl_->File(scope).LoadError(); }

RegStatus RegistryStore::Export(RegistryScope scope, std::string_view path, std::string* text) {
  auto names = registry_format::SplitKeyPath(path);
  // A malformed path is refused before the file is touched; an empty list of names would export
  // from the root.
  if (!names) return kRegInvalidParameter;
  return impl_->File(scope).Read([&](const RegNode& root) {
    // The section names keep the keys' own spelling, whatever case the path was given in.
    const RegNode* node = &root;
    std::vector<std::string> spelled;
    for (const std::string& name : *names) {
      node = node->Child(name);
      if (!node) return kRegNotFound;
      spelled.push_back(node->name);
    }
    *text = registry_format::WriteText(*node, scope, JoinPath(spelled));
    return kRegOk;
  });
}

RegStatus RegistryStore::Import(std::string_view text, std::string* error) {
  // The whole text is parsed before either file is changed, so a syntax error leaves both as they
  // were.
  auto actions = registry_format::ParseText(text, "import", error);
  if (!actions) return kRegInvalidData;
  // The machine's file comes first, and its failure ends the import before the user's file is
  // touched. When the user's file fails, what was written to the machine's stays.
  for (RegistryScope scope : {RegistryScope::kMachine, RegistryScope::kUser}) {
    bool touches = false;
    for (const auto& action : *actions) touches = touches || action.scope == scope;
    // A scope without actions is skipped, so importing user keys needs no right to write the
    // machine's file.
    if (!touches) continue;
    RegStatus status = impl_->File(scope).Modify([&](RegNode& root, bool* changed) {
      registry_format::ApplyActions(*actions, scope, root);
      *changed = true;
      return kRegOk;
    });
    if (status != kRegOk) {
      if (error) {
        // A damaged file has a more exact text from its parse. LoadError takes the scope's mutex,
        // which is possible here because Modify has returned and let it go.
        std::string damage = status == kRegBadDb ? LoadError(scope) : "";
        *error = damage.empty() ? FilePath(scope) + ": " + RegistryStatusText(status) : damage;
      }
      return status;
    }
  }
  return kRegOk;
}

// --- keys ---

RegStatus RegistryKey::Open(RegistryScope scope, std::string_view path, RegistryKey* key, RegistryStore* store) {
  if (!store) store = &RegistryStore::Default();
  auto names = registry_format::SplitKeyPath(path);
  if (!names) return kRegInvalidParameter;
  RegStatus status = store->impl_->File(scope).Read(
      [&](const RegNode& root) { return FindNode(root, *names) ? kRegOk : kRegNotFound; });
  // The key is set only on success and remembers just the path, joined again from its parts;
  // nothing stays locked or open, and the key may be deleted while this object lives.
  if (status == kRegOk) *key = RegistryKey(store, scope, JoinPath(*names));
  return status;
}

RegStatus RegistryKey::Create(RegistryScope scope, std::string_view path, RegistryKey* key, RegistryStore* store) {
  if (!store) store = &RegistryStore::Default();
  auto names = registry_format::SplitKeyPath(path);
  if (!names) return kRegInvalidParameter;
  RegStatus status = store->impl_->File(scope).Modify([&](RegNode& root, bool* changed) {
    RegNode* node = &root;
    // All missing keys along the path are added in one change and so in one write. When the whole
    // path exists, changed stays false and the file is not rewritten, though the lock file was
    // still needed.
    for (const std::string& name : *names) {
      RegNode* child = node->Child(name);
      if (!child) {
        child = &node->AddChild(name);
        *changed = true;
      }
      node = child;
    }
    return kRegOk;
  });
  if (status == kRegOk) *key = RegistryKey(store, scope, JoinPath(*names));
  return status;
}

RegStatus RegistryKey::OpenSubKey(std::string_view subkey, RegistryKey* key) const {
  if (!IsOpen()) return kRegInvalidParameter;
  return Open(scope_, path_ + "\\" + std::string(subkey), key, store_);
}

RegStatus RegistryKey::CreateSubKey(std::string_view subkey, RegistryKey* key) const {
  if (!IsOpen()) return kRegInvalidParameter;
  RegStatus status = QueryInfo(nullptr, nullptr);  // a deleted key gets no new subkeys
  if (status != kRegOk) return status;
  return Create(scope_, path_ + "\\" + std::string(subkey), key, store_);
}

RegStatus RegistryKey::QueryValue(std::string_view name, uint32_t* type, void* data, uint32_t* size) const {
  // Three ways to ask: without data and size for existence and type, with size alone for the
  // length, with both for the bytes. data without size is refused, since the buffer's length would
  // be unknown.
  if (!IsOpen() || (data && !size)) return kRegInvalidParameter;
  return store_->impl_->File(scope_).Read([&](const RegNode& root) {
    const RegNode* node = FindNode(root, KeyPath(path_));
    if (!node) return kRegKeyDeleted;
    const RegValue* value = node->Value(name);
    if (!value) return kRegNotFound;
    if (type) *type = value->type;
    uint32_t need = static_cast<uint32_t>(value->data.size());
    if (!size) return kRegOk;
    // Nothing is copied into a buffer that is too small: for a 10-byte value and *size 4, *size
    // becomes 10 and the caller can try again. type has been set by then.
    if (data && *size < need) {
      *size = need;
      return kRegMoreData;
    }
    if (data && need) std::memcpy(data, value->data.data(), need);
    *size = need;
    return kRegOk;
  });
}

RegStatus RegistryKey::SetValue(std::string_view name, uint32_t type, const void* data, uint32_t size) const {
  if (!IsOpen() || (size && !data) || name.size() > registry_format::kMaxValueNameLength) return kRegInvalidParameter;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The caller's bytes are copied before any lock is taken and then moved into the node; size 0
  // with null data gives an empty value.
  std::vector<uint8_t> copy(bytes, bytes + size);
  return store_->impl_->File(scope_).Modify([&](RegNode& root, bool* changed) {
    RegNode* node = FindNode(root, KeyPath(path_));
    if (!node) return kRegKeyDeleted;
    node->SetValue(name, type, std::move(copy));
    *changed = true;
    return kRegOk;
  });
}

RegStatus RegistryKey::DeleteValue(std::string_view name) const {
  if (!IsOpen()) return kRegInvalidParameter;
  return store_->impl_->File(scope_).Modify([&](RegNode& root, bool* changed) {
    RegNode* node = FindNode(root, KeyPath(path_));
    if (!node) return kRegKeyDeleted;
    // A missing value returns before changed is set, so the file is not rewritten.
    if (!node->RemoveValue(name)) return kRegNotFound;
    *changed = true;
    return kRegOk;
  });
}

RegStatus RegistryKey::EnumSubKey(uint32_t index, std::string* name) const {
  if (!IsOpen()) return kRegInvalidParameter;
  return store_->impl_->File(scope_).Read([&](const RegNode& root) {
    const RegNode* node = FindNode(root, KeyPath(path_));
    if (!node) return kRegKeyDeleted;
    if (index >= node->children.size()) return kRegNoMoreItems;
    // The index is a position among the subkeys at this moment. Adding or deleting one between
    // calls shifts the others, so a caller that deletes while listing should not simply count
    // upwards.
    auto it = node->children.begin();
    std::advance(it, index);
    *name = it->second->name;
    return kRegOk;
  });
}

RegStatus RegistryKey::EnumValue(uint32_t index, std::string* name, uint32_t* type, std::vector<uint8_t>* data) const {
  if (!IsOpen()) return kRegInvalidParameter;
  return store_->impl_->File(scope_).Read([&](const RegNode& root) {
    const RegNode* node = FindNode(root, KeyPath(path_));
    if (!node) return kRegKeyDeleted;
    if (index >= node->values.size()) return kRegNoMoreItems;
    const RegValue& value = node->values[index];
    // Null outputs are skipped, and the others are copied while the mutex is held, so they stay
    // valid after the tree changes.
    if (name) *name = value.name;
    if (type) *type = value.type;
    if (data) *data = value.data;
    return kRegOk;
  });
}

RegStatus RegistryKey::QueryInfo(uint32_t* subkey_count, uint32_t* value_count) const {
  if (!IsOpen()) return kRegInvalidParameter;
  return store_->impl_->File(scope_).Read([&](const RegNode& root) {
    const RegNode* node = FindNode(root, KeyPath(path_));
    // Checked before the counts, so a call with both pointers null serves as a test that the key
    // still exists, as in CreateSubKey.
    if (!node) return kRegKeyDeleted;
    if (subkey_count) *subkey_count = static_cast<uint32_t>(node->children.size());
    if (value_count) *value_count = static_cast<uint32_t>(node->values.size());
    return kRegOk;
  });
}

namespace {

RegStatus DeleteKeyImpl(RegistryStore::Impl& impl, RegistryScope scope, const std::string& path,
                        std::string_view subkey, bool with_subkeys) {
  auto names = registry_format::SplitKeyPath(subkey);
  if (!names) return kRegInvalidParameter;
  if (names->empty()) return kRegAccessDenied;  // a key does not delete itself this way
  return impl.File(scope).Modify([&](RegNode& root, bool* changed) {
    RegNode* parent = FindNode(root, KeyPath(path));
    if (!parent) return kRegKeyDeleted;
    // Walks to the parent of the last name, because removal is done through the parent. For A\B
    // the loop enters A and B is the target; for a single name it does not run.
    for (size_t i = 0; i + 1 < names->size(); ++i) {
      parent = parent->Child((*names)[i]);
      if (!parent) return kRegNotFound;
    }
    RegNode* target = parent->Child(names->back());
    if (!target) return kRegNotFound;
    // Without with_subkeys only a key that has no subkeys may go; its values do not hinder it.
    if (!with_subkeys && !target->children.empty()) return kRegAccessDenied;
    parent->RemoveChild(names->back());
    *changed = true;
    return kRegOk;
  });
}

}  // namespace

RegStatus RegistryKey::DeleteSubKey(std::string_view subkey) const {
  if (!IsOpen()) return kRegInvalidParameter;
  return DeleteKeyImpl(*store_->impl_, scope_, path_, subkey, false);
}

RegStatus RegistryKey::DeleteTree(std::string_view subkey) const {
  if (!IsOpen()) return kRegInvalidParameter;
  return DeleteKeyImpl(*store_->impl_, scope_, path_, subkey, true);
}

RegStatus RegistryKey::GetString(std::string_view name, std::string* text) const {
  uint32_t type = kRegNone;
  uint32_t size = 0;
  // The first query asks only for type and length; the second fetches the bytes, and another
  // writer may come between them.
  RegStatus status = QueryValue(name, &type, nullptr, &size);
  if (status != kRegOk) return status;
  if (type != kRegSz && type != kRegExpandSz) return kRegInvalidData;
  std::string data(size, '\0');
  status = QueryValue(name, &type, data.data(), &size);
  if (status != kRegOk) return status;  // changed in between: the caller may ask again
  // The value may have become shorter since the first query; size now holds the true length.
  data.resize(size);
  // SetString stores a closing NUL, which is taken off here, just one; a string stored without it
  // is kept whole.
  if (!data.empty() && data.back() == '\0') data.pop_back();
  *text = std::move(data);
  return kRegOk;
}

RegStatus RegistryKey::GetDword(std::string_view name, uint32_t* number) const {
  uint32_t type = kRegNone;
  uint8_t bytes[4];
  uint32_t size = sizeof bytes;
  RegStatus status = QueryValue(name, &type, bytes, &size);
  // A value longer than 4 bytes shows up as kRegMoreData, which here means the wrong kind of value
  // and not a buffer to enlarge.
  if (status == kRegMoreData || (status == kRegOk && (type != kRegDword || size != 4))) return kRegInvalidData;
  if (status != kRegOk) return status;
  *number = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
  return kRegOk;
}

RegStatus RegistryKey::SetString(std::string_view name, std::string_view text) const {
  std::string data(text);
  // The terminator is part of the stored data, so "ab" takes 3 bytes and an empty text 1.
  data.push_back('\0');
  return SetValue(name, kRegSz, data.data(), static_cast<uint32_t>(data.size()));
}

RegStatus RegistryKey::SetDword(std::string_view name, uint32_t number) const {
  // Lowest byte first whatever the machine's own order, matching GetDword: 0x12345678 is stored as
  // 78 56 34 12.
  uint8_t bytes[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                      static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
  return SetValue(name, kRegDword, bytes, sizeof bytes);
}

}  // namespace zep::platform
