// Our record manager: Btrieve-style files kept in SQLite behind the record manager's call
// (record_manager.h).
//
// A file is one SQLite database: its create specification and owner name (rm_file), its
// records under stable positions that updates keep (rm_records; positions are never reused),
// and one index entry per record and key (rm_keys: the key value made comparable byte by byte,
// the key as stored in the record, and a sequence number that keeps duplicates in insertion
// order). Record locks and exclusive opens are open-file-description byte-range locks on the
// data file, far above the bytes SQLite locks itself, so that they hold between processes and
// between the position blocks of one process, and vanish with the process.
#include "access/recordmgr/record_manager.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/visibility.h"

namespace {

// Stored in the first word of every position block DoOpen fills. FileOf checks it before it trusts
// the id in the second word.
constexpr uint32_t kPositionMagic = 0x314D525A;  // "ZRM1"
constexpr off_t kLockBase = off_t{1} << 40;      // record p locks byte kLockBase + p
// Positions start at 1, so the first record lock is at kLockBase + 1 and no record lock can meet
// this byte.
constexpr off_t kOpenLockByte = kLockBase - 1;   // shared by normal opens, exclusive by one
// Up to one minute for another connection to finish its write before SQLite reports the database
// busy.
constexpr int kBusyMilliseconds = 60000;
// The status DoCreate gives for every specification that ParseSpec refuses, and for a missing one.
constexpr int kInvalidKeyPosition = 27;

struct Segment {
  uint16_t offset = 0;  // from 0
  uint16_t length = 0;
  uint16_t flags = 0;
  uint8_t nullValue = 0;
};

// One key made of one or more segments, which lie end to end in the key value in the order of the
// specification, wherever they are in the record.
struct Key {
  std::vector<Segment> segments;
  uint16_t flags = 0;  // of the first segment
  // Sum of the segment lengths. ParseSpec keeps it at 255 or less, so that it fits the uint8_t key
  // length of the call.
  uint32_t length = 0;
  bool Duplicates() const { return (flags & RM_KEY_DUPLICATES) != 0; }
  bool Modifiable() const { return (flags & RM_KEY_MODIFIABLE) != 0; }
};

struct Spec {
  // The specification exactly as the caller gave it: DoCreate stores these bytes, ReadSpec parses
  // them again at each open, and RM_STAT hands them back.
  std::vector<uint8_t> raw;
  uint16_t recordLength = 0;
  bool variable = false;
  std::vector<Key> keys;
  bool hasTable = false;
  std::array<uint8_t, 256> table{};
};

using Bytes = std::vector<uint8_t>;

// Low byte first, whatever the host order: the bytes 0x0A 0x01 give 0x010A, which is 266.
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Reads a create specification; false when it does not describe a usable file.
bool ParseSpec(const uint8_t* data, size_t length, Spec* spec) {
  if (length < RM_SPEC_HEADER) return false;
  spec->raw.assign(data, data + length);
  spec->recordLength = Read16(data);
  spec->variable = (Read16(data + 10) & RM_FILE_VARIABLE) != 0;
  // Counts keys, not segments: two keys, one of them with two segments, give a count of 2 followed
  // by three segment blocks.
  const unsigned keyCount = data[4];
  if (spec->recordLength < 4) return false;
  size_t at = RM_SPEC_HEADER;
  bool wantsTable = false;
  spec->keys.clear();
  for (unsigned k = 0; k < keyCount; ++k) {
    Key key;
    for (;;) {
      if (at + RM_SPEC_SEGMENT > length) return false;
      Segment s;
      const uint16_t position = Read16(data + at);
      s.length = Read16(data + at + 2);
      s.flags = Read16(data + at + 4);
      s.nullValue = data[at + 11];
      // Positions in the specification count from 1. With a record length of 10, position 1 and
      // length 10 end at 0 + 10 = 10 and pass, while position 2 and length 10 end at 11 and are
      // refused. RawKey relies on this check and makes none of its own.
      if (position == 0 || s.length == 0 || position - 1u + s.length > spec->recordLength) return false;
      s.offset = static_cast<uint16_t>(position - 1);
      // Duplicates, modifiable and null keys are decided by the first segment alone; descending
      // order and the collating table are decided segment by segment.
      if (key.segments.empty()) key.flags = s.flags;
      if (s.flags & RM_KEY_ALTERNATE) wantsTable = true;
      key.length += s.length;
      key.segments.push_back(s);
      at += RM_SPEC_SEGMENT;
      // A segment with this flag is continued by the next block; the first one without it ends the
      // key.
      if (!(s.flags & RM_KEY_SEGMENTED)) break;
    }
    if (key.length > 255) return false;
    spec->keys.push_back(std::move(key));
  }
  // The single collating table comes after the last segment block, so its place is known only once
  // all keys are read. It is required as soon as one segment asks for it, and all such segments
  // share it.
  if (wantsTable) {
    if (at + RM_ACS_SIZE > length || data[at] != 0xAC) return false;
    std::memcpy(spec->table.data(), data + at + 9, 256);
    spec->hasTable = true;
  }
  return true;
}

// The key as the record holds it.
Bytes RawKey(const Key& key, const uint8_t* record) {
  Bytes raw;
  raw.reserve(key.length);
  for (const Segment& s : key.segments) raw.insert(raw.end(), record + s.offset, record + s.offset + s.length);
  return raw;
}

// The key made comparable byte by byte: the collating table applied, descending segments
// inverted.
Bytes SortableKey(const Spec& spec, const Key& key, const uint8_t* raw) {
  Bytes value(raw, raw + key.length);
  size_t at = 0;
  for (const Segment& s : key.segments) {
    for (size_t i = at; i < at + s.length; ++i) {
      // The table comes before the inversion, so that descending order reverses the collated
      // order. If the table turns 0x62 into 0x42, a descending segment stores 0xFF - 0x42 = 0xBD.
      if ((s.flags & RM_KEY_ALTERNATE) && spec.hasTable) value[i] = spec.table[value[i]];
      if (s.flags & RM_KEY_DESCENDING) value[i] = static_cast<uint8_t>(0xFF - value[i]);
    }
    at += s.length;
  }
  return value;
}

// A null key (every byte the null value) of a key that allows it has no index entry.
bool IsNullKey(const Key& key, const uint8_t* raw) {
  if (!(key.flags & RM_KEY_NULL)) return false;
  size_t at = 0;
  for (const Segment& s : key.segments) {
    for (size_t i = 0; i < s.length; ++i) {
      if (raw[at + i] != s.nullValue) return false;
    }
    at += s.length;
  }
  return true;
}

// A prepared statement whose values are bound, never written into the SQL.
class Statement {
 public:
  // A failed prepare or bind is remembered in ok_ and comes out as an error from Step or Run, so
  // calls can be chained without a check after each.
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement& Bind(int i, int64_t v) {
    ok_ = ok_ && sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK;
    return *this;
  }
  Statement& Bind(int i, const Bytes& v) {
    // Binding a null pointer would store SQL NULL, which the NOT NULL columns refuse, so an empty
    // value needs a non-null pointer to become a blob of length zero. SQLITE_TRANSIENT makes
    // SQLite copy the bytes, so the vector may go away before Step.
    ok_ = ok_ && sqlite3_bind_blob(stmt_, i, v.empty() ? "" : static_cast<const void*>(v.data()),
                                   static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return ok_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
  // For statements that return no rows; a row counts as failure here.
  bool Run() { return Step() == SQLITE_DONE; }
  int64_t Int(int c) { return sqlite3_column_int64(stmt_, c); }
  Bytes Blob(int c) {
    // SQLite returns a null pointer for a blob of length zero, which becomes an empty vector.
    const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, c));
    int n = sqlite3_column_bytes(stmt_, c);
    return p != nullptr ? Bytes(p, p + n) : Bytes();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

// One row of rm_keys without its key number. The pair of sortable and seq is the place in the
// index, pos leads to the record, and raw is what the caller gets back.
struct Entry {
  Bytes sortable;
  int64_t seq = 0;
  int64_t pos = 0;
  Bytes raw;
};

// One open file, as a position block names it.
struct OpenFile {
  sqlite3* db = nullptr;
  int lockFd = -1;
  Spec spec;
  bool readOnly = false;
  // Index currency: the entry last reached on `key`.
  int key = -1;
  bool hasEntry = false;
  Entry entry;
  // Physical currency: the record last read, 0 for none.
  int64_t current = 0;
  // Position of the one single-record lock, 0 for none. It may also be in multipleLocks; the byte
  // then stays locked until both have let it go.
  int64_t singleLock = 0;
  std::set<int64_t> multipleLocks;

  // The record locks and the open lock belong to the open file description of lockFd, so closing
  // it releases them without unlocking each one.
  ~OpenFile() {
    if (db != nullptr) sqlite3_close(db);
    if (lockFd >= 0) ::close(lockFd);
  }
};

// The ids come from next and are not given out again after a close or reset, so an old position
// block finds no entry instead of another caller's file.
struct Manager {
  std::map<uint32_t, std::unique_ptr<OpenFile>> files;
  uint32_t next = 1;
};

// Created at the first call. Its files stay open until they are closed, reset or stopped, or until
// the process ends.
Manager& TheManager() {
  static Manager manager;
  return manager;
}

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A write transaction, rolled back unless committed.
class Transaction {
 public:
  // IMMEDIATE takes SQLite's write lock at once, so what is read inside the transaction, such as
  // the check for duplicate keys, still holds when the writes follow.
  explicit Transaction(sqlite3* db) : db_(db) { open_ = Exec(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (open_) Exec(db_, "ROLLBACK");
  }
  bool Open() const { return open_; }
  bool Commit() {
    open_ = false;
    return Exec(db_, "COMMIT");
  }

 private:
  sqlite3* db_;
  bool open_;
};

// With wait false, a lock held elsewhere makes this fail at once; with wait true, the call blocks
// until the lock is free. A signal only restarts the attempt.
bool SetLock(int fd, short type, off_t at, bool wait) {
  // The zeroed structure matters: the open-file-description commands require l_pid to be 0.
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// True when a process or position block other than this one holds the record's lock.
bool LockedByOther(const OpenFile& f, int64_t pos) {
  // The kernel does not report locks of the same file description as conflicts, and locks recorded
  // here need no query at all.
  if (f.singleLock == pos || f.multipleLocks.count(pos)) return false;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockBase + pos;
  lock.l_len = 1;
  // F_OFD_GETLK asks whether a write lock could be placed: l_type comes back as F_UNLCK if so, and
  // otherwise describes the lock in the way.
  return ::fcntl(f.lockFd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

void Unlock(OpenFile& f, int64_t pos) {
  if (pos == 0) return;
  SetLock(f.lockFd, F_UNLCK, kLockBase + pos, false);
}

void ReleaseSingleLock(OpenFile& f) {
  // The byte stays locked if the record is also among the multiple locks, because there is one
  // kernel lock for both.
  if (f.singleLock != 0 && !f.multipleLocks.count(f.singleLock)) Unlock(f, f.singleLock);
  f.singleLock = 0;
}

// Locks a record for a Get with a lock bias (100 to 400). 0 or 84.
int LockRecord(OpenFile& f, int64_t pos, int bias) {
  const bool multiple = bias >= RM_LOCK_MULTIPLE_WAIT;
  const bool wait = bias == RM_LOCK_SINGLE_WAIT || bias == RM_LOCK_MULTIPLE_WAIT;
  const bool held = f.singleLock == pos || f.multipleLocks.count(pos);
  // The new lock is taken before the old single lock is released. If record 7 is held and record 9
  // cannot be locked, record 7 stays held.
  if (!held && !SetLock(f.lockFd, F_WRLCK, kLockBase + pos, wait)) return RM_RECORD_LOCKED;
  if (multiple) {
    // A record that was locked singly moves to the multiple locks, so that the next single lock
    // does not release it.
    if (f.singleLock == pos) f.singleLock = 0;
    f.multipleLocks.insert(pos);
  } else {
    if (f.singleLock != pos) ReleaseSingleLock(f);
    f.singleLock = pos;
  }
  return RM_OK;
}

// Null when the block does not carry the mark or its id is no longer open. The words are copied
// out because the caller's block need not be aligned.
OpenFile* FileOf(void* positionBlock, uint32_t* id = nullptr) {
  uint32_t word[2];
  std::memcpy(word, positionBlock, sizeof word);
  if (word[0] != kPositionMagic) return nullptr;
  auto it = TheManager().files.find(word[1]);
  if (it == TheManager().files.end()) return nullptr;
  if (id != nullptr) *id = word[1];
  return it->second.get();
}

// Reads up to keyLength characters or to the first zero byte, then drops trailing spaces, so a
// space-padded name of fixed width works as well. DoOpen and DoSetOwner pass owner names through
// it too, so both sides compare in the same form.
std::string NameOf(const void* key, uint8_t keyLength) {
  const char* text = static_cast<const char*>(key);
  size_t n = 0;
  while (n < keyLength && text[n] != '\0') ++n;
  std::string name(text, n);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int ReadSpec(OpenFile& f, Bytes* owner) {
  // The table holds the single row with id 1 that DoCreate writes; a database without it is
  // answered with an I/O error.
  Statement s(f.db, "SELECT spec, owner FROM rm_file WHERE id = 1");
  if (s.Step() != SQLITE_ROW) return RM_IO_ERROR;
  Bytes raw = s.Blob(0);
  if (owner != nullptr) *owner = s.Blob(1);
  return ParseSpec(raw.data(), raw.size(), &f.spec) ? RM_OK : RM_IO_ERROR;
}

int OpenDatabase(const std::string& path, int flags, std::unique_ptr<OpenFile>* out) {
  auto f = std::make_unique<OpenFile>();
  // SQLite may return a handle even when the open fails; it is already in f, whose destructor
  // closes it.
  if (sqlite3_open_v2(path.c_str(), &f->db, flags, nullptr) != SQLITE_OK) return RM_IO_ERROR;
  sqlite3_busy_timeout(f->db, kBusyMilliseconds);
  // A descriptor apart from SQLite's own, used only for the byte-range locks. A file that cannot
  // be written is opened for reading.
  f->lockFd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (f->lockFd < 0) f->lockFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f->lockFd < 0) return RM_IO_ERROR;
  *out = std::move(f);
  return RM_OK;
}

int DoOpen(void* positionBlock, void* data, uint16_t* dataLength, void* key, uint8_t keyLength, int8_t mode) {
  const std::string path = NameOf(key, keyLength);
  if (path.empty()) return RM_INVALID_FILE_NAME;
  if (!Exists(path)) return RM_FILE_NOT_FOUND;
  std::unique_ptr<OpenFile> f;
  if (int status = OpenDatabase(path, SQLITE_OPEN_READWRITE, &f)) return status;
  Bytes owner;
  if (int status = ReadSpec(*f, &owner)) return status;
  // A file without an owner name opens whatever the caller passes; otherwise the names must match
  // exactly, including case.
  if (!owner.empty()) {
    // The length is capped before it is narrowed to eight bits: 300 becomes 255, where a plain
    // cast would give 44.
    std::string given = data != nullptr && dataLength != nullptr
                            ? NameOf(data, static_cast<uint8_t>(std::min<uint16_t>(*dataLength, 255)))
                            : std::string();
    if (given != std::string(owner.begin(), owner.end())) return RM_INVALID_OWNER;
  }
  const bool exclusive = mode == RM_MODE_EXCLUSIVE;
  // The lock is held as long as the file is open. Normal opens share it, and an exclusive open
  // fails while any other open exists, even one in this process. On failure f goes out of scope
  // and is closed.
  if (!SetLock(f->lockFd, exclusive ? F_WRLCK : F_RDLCK, kOpenLockByte, false)) return RM_INCOMPATIBLE_MODE;
  f->readOnly = mode == RM_MODE_READ_ONLY;
  Manager& m = TheManager();
  const uint32_t id = m.next++;
  m.files[id] = std::move(f);
  // The caller's block is written only after every check has passed, so a failed open leaves it as
  // it was.
  std::memset(positionBlock, 0, RM_POSITION_BLOCK_SIZE);
  const uint32_t word[2] = {kPositionMagic, id};
  std::memcpy(positionBlock, word, sizeof word);
  return RM_OK;
}

int DoCreate(void* data, uint16_t dataLength, void* key, uint8_t keyLength, int8_t keyNumber) {
  const std::string path = NameOf(key, keyLength);
  if (path.empty()) return RM_INVALID_FILE_NAME;
  Spec spec;
  if (data == nullptr || !ParseSpec(static_cast<const uint8_t*>(data), dataLength, &spec)) return kInvalidKeyPosition;
  if (Exists(path)) {
    // Key number -1 asks not to replace an existing file; every other value allows it.
    if (keyNumber == -1) return RM_FILE_EXISTS;
    // A file that another program holds open is not replaced under it.
    std::unique_ptr<OpenFile> old;
    // Trying the exclusive open lock shows whether any position block, here or in another process,
    // has the file open, since each holds at least a shared lock on that byte.
    if (OpenDatabase(path, SQLITE_OPEN_READWRITE, &old) == RM_OK &&
        !SetLock(old->lockFd, F_WRLCK, kOpenLockByte, false)) {
      return RM_FILE_LOCKED;
    }
    old.reset();
    if (::unlink(path.c_str()) != 0) return RM_CREATE_IO_ERROR;
  }
  std::unique_ptr<OpenFile> f;
  if (OpenDatabase(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &f) != RM_OK) {
    ::unlink(path.c_str());
    return RM_CREATE_IO_ERROR;
  }
  // Tables and specification row are created in one transaction. The primary key of rm_keys is in
  // the order the Gets ask for, so each can step straight to its entry, and the second index finds
  // the entries of a record by position for EntryOf, updates and deletes.
  bool ok = Exec(f->db,
                 "BEGIN IMMEDIATE;"
                 "CREATE TABLE rm_file(id INTEGER PRIMARY KEY, spec BLOB NOT NULL, owner BLOB NOT NULL,"
                 " sequence INTEGER NOT NULL);"
                 "CREATE TABLE rm_records(pos INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB NOT NULL);"
                 "CREATE TABLE rm_keys(keyno INTEGER NOT NULL, value BLOB NOT NULL, seq INTEGER NOT NULL,"
                 " pos INTEGER NOT NULL, raw BLOB NOT NULL, PRIMARY KEY(keyno, value, seq)) WITHOUT ROWID;"
                 "CREATE INDEX rm_keys_pos ON rm_keys(pos, keyno);");
  ok = ok && Statement(f->db, "INSERT INTO rm_file(id, spec, owner, sequence) VALUES (1, ?, ?, 0)")
                 .Bind(1, spec.raw)
                 .Bind(2, Bytes())
                 .Run();
  ok = ok && Exec(f->db, "COMMIT");
  if (!ok) {
    // Closes the database, with any unfinished transaction, before the file is removed.
    f.reset();
    ::unlink(path.c_str());
    return RM_CREATE_IO_ERROR;
  }
  return RM_OK;
}

// Copies a record into the caller's buffer: 22 when it does not fit (the part that fits is
// copied).
int GiveRecord(const Bytes& record, void* data, uint16_t* dataLength) {
  const size_t capacity = dataLength != nullptr ? *dataLength : 0;
  const size_t n = std::min(capacity, record.size());
  if (n != 0 && data != nullptr) std::memcpy(data, record.data(), n);
  if (dataLength != nullptr) *dataLength = static_cast<uint16_t>(record.size() <= capacity ? record.size() : n);
  return record.size() <= capacity ? RM_OK : RM_DATA_BUFFER_TOO_SHORT;
}

bool LoadRecord(OpenFile& f, int64_t pos, Bytes* record) {
  Statement s(f.db, "SELECT data FROM rm_records WHERE pos = ?");
  s.Bind(1, pos);
  if (s.Step() != SQLITE_ROW) return false;
  *record = s.Blob(0);
  return true;
}

// Finds the entry by record instead of by value. False, with entry untouched, when the record has
// no entry on this key, as with a null key.
bool EntryOf(OpenFile& f, int keyNumber, int64_t pos, Entry* entry) {
  Statement s(f.db, "SELECT value, seq, pos, raw FROM rm_keys WHERE pos = ? AND keyno = ?");
  s.Bind(1, pos).Bind(2, keyNumber);
  if (s.Step() != SQLITE_ROW) return false;
  *entry = Entry{s.Blob(0), s.Int(1), s.Int(2), s.Blob(3)};
  return true;
}

// The index entry a Get reaches: 0 with the entry, or the Get's failure status.
int FindEntry(OpenFile& f, int op, int keyNumber, const Bytes& value, Entry* found) {
  const char* sql = nullptr;
  int binds = 0;  // 0 none, 1 value, 2 value and sequence
  switch (op) {
    case RM_GET_EQUAL:
      sql = "SELECT value, seq, pos, raw FROM rm_keys WHERE keyno = ?1 AND value = ?2 ORDER BY seq LIMIT 1";
      binds = 1;
      break;
    case RM_GET_GREATER:
      sql = "SELECT value, seq, pos, raw FROM rm_keys WHERE keyno = ?1 AND value > ?2 ORDER BY value, seq LIMIT 1";
      binds = 1;
      break;
    case RM_GET_GREATER_OR_EQUAL:
      sql = "SELECT value, seq, pos, raw FROM rm_keys WHERE keyno = ?1 AND value >= ?2 ORDER BY value, seq LIMIT 1";
      binds = 1;
      break;
    case RM_GET_LESS:
      sql =
          "SELECT value, seq, pos, raw FROM rm_keys WHERE keyno = ?1 AND value < ?2 "
          "ORDER BY value DESC, seq DESC LIMIT 1";
      binds = 1;
      break;
    case RM_GET_LESS_OR_EQUAL:
      sql =
          "SELECT value, seq, pos, raw FROM rm_keys WHERE keyno = ?1 AND value <= ?2 "
          "ORDER BY value DESC, seq DESC LIMIT 1";
      binds = 1;
      break;
    case RM_GET_FIRST:
      sql = "SELECT value, seq, pos, raw FROM rm_keys WHERE keyno = ?1 ORDER BY value, seq LIMIT 1";
      break;
    case RM_GET_LAST:
      sql = "SELECT value, seq, pos, raw FROM rm_keys WHERE keyno = ?1 ORDER BY value DESC, seq DESC LIMIT 1";
      break;
    case RM_GET_NEXT:
      // Comparing value and sequence as a pair goes through duplicates one by one: from (A,1) the
      // next entry is (A,2). The current entry itself need not exist any more, which is why this
      // still works after a delete.
      sql =
          "SELECT value, seq, pos, raw FROM rm_keys WHERE keyno = ?1 AND (value, seq) > (?2, ?3) "
          "ORDER BY value, seq LIMIT 1";
      binds = 2;
      break;
    case RM_GET_PREVIOUS:
      sql =
          "SELECT value, seq, pos, raw FROM rm_keys WHERE keyno = ?1 AND (value, seq) < (?2, ?3) "
          "ORDER BY value DESC, seq DESC LIMIT 1";
      binds = 2;
      break;
    default:
      return RM_INVALID_OPERATION;
  }
  Statement s(f.db, sql);
  s.Bind(1, keyNumber);
  // Next and Previous start from the stored index currency and ignore the value passed in.
  if (binds >= 1) s.Bind(2, binds == 2 ? f.entry.sortable : value);
  if (binds == 2) s.Bind(3, f.entry.seq);
  int rc = s.Step();
  if (rc == SQLITE_ROW) {
    *found = Entry{s.Blob(0), s.Int(1), s.Int(2), s.Blob(3)};
    return RM_OK;
  }
  if (rc != SQLITE_DONE) return RM_IO_ERROR;
  // Only Get Equal reports a missing key; the other operations have run past an end of the index.
  return op == RM_GET_EQUAL ? RM_KEY_NOT_FOUND : RM_END_OF_FILE;
}

void GiveKey(const Bytes& raw, void* key, uint8_t keyLength) {
  if (key != nullptr && !raw.empty()) std::memcpy(key, raw.data(), std::min<size_t>(raw.size(), keyLength));
}

int DoGet(OpenFile& f, int op, int bias, bool keyOnly, void* data, uint16_t* dataLength, void* key, uint8_t keyLength,
          int keyNumber) {
  if (keyNumber < 0 || keyNumber >= static_cast<int>(f.spec.keys.size())) return RM_INVALID_KEY_NUMBER;
  const Key& k = f.spec.keys[keyNumber];
  // The key buffer must hold the whole key for every Get, including First and Last, because the
  // key found is written back into it.
  if (keyLength < k.length || key == nullptr) return RM_KEY_BUFFER_TOO_SHORT;
  Bytes value;
  if (op == RM_GET_NEXT || op == RM_GET_PREVIOUS) {
    if (!f.hasEntry) return RM_INVALID_POSITIONING;
    if (f.key != keyNumber) return RM_DIFFERENT_KEY_NUMBER;
  } else if (op != RM_GET_FIRST && op != RM_GET_LAST) {
    value = SortableKey(f.spec, k, static_cast<const uint8_t*>(key));
  }
  // The result is kept apart from f.entry, so a Get that finds nothing or cannot lock the record
  // leaves the old currency in place.
  Entry found;
  if (int status = FindEntry(f, op, keyNumber, value, &found)) return status;
  Bytes record;
  if (!keyOnly && !LoadRecord(f, found.pos, &record)) return RM_IO_ERROR;
  if (!keyOnly && bias != 0) {
    if (int status = LockRecord(f, found.pos, bias)) return status;
  }
  f.key = keyNumber;
  f.hasEntry = true;
  f.entry = found;
  // A key-only Get leaves no current record, so an Update or Delete straight after it is refused.
  // It also takes no lock, whatever the bias.
  f.current = keyOnly ? 0 : found.pos;
  GiveKey(found.raw, key, keyLength);
  if (keyOnly) {
    if (dataLength != nullptr) *dataLength = 0;
    return RM_OK;
  }
  // A buffer that is too short is reported after the currency has moved, so the record is current,
  // and locked if asked, even with status 22.
  return GiveRecord(record, data, dataLength);
}

// The entries a record gives: per key, none for a null key.
std::vector<std::pair<bool, Entry>> EntriesOf(const Spec& spec, const Bytes& record) {
  std::vector<std::pair<bool, Entry>> entries;
  for (const Key& k : spec.keys) {
    Entry e;
    e.raw = RawKey(k, record.data());
    e.sortable = SortableKey(spec, k, e.raw.data());
    entries.emplace_back(!IsNullKey(k, e.raw.data()), std::move(e));
  }
  return entries;
}

// A unique key of the new record that another record already has.
bool Conflicts(OpenFile& f, const std::vector<std::pair<bool, Entry>>& entries, int64_t self) {
  for (size_t k = 0; k < entries.size(); ++k) {
    // Null keys are not indexed, so any number of records may have one even on a unique key.
    if (!entries[k].first || f.spec.keys[k].Duplicates()) continue;
    Statement s(f.db, "SELECT pos FROM rm_keys WHERE keyno = ? AND value = ? AND pos <> ? LIMIT 1");
    // self is left out so that an update does not conflict with its own entry. DoInsert passes 0,
    // which is no record's position.
    s.Bind(1, static_cast<int64_t>(k)).Bind(2, entries[k].second.sortable).Bind(3, self);
    if (s.Step() == SQLITE_ROW) return true;
  }
  return false;
}

// One counter serves all keys of the file. It is stored in the file and raised inside the caller's
// transaction, so a rollback takes the number back together with the entry.
bool NextSequence(OpenFile& f, int64_t* seq) {
  if (!Statement(f.db, "UPDATE rm_file SET sequence = sequence + 1 WHERE id = 1").Run()) return false;
  Statement s(f.db, "SELECT sequence FROM rm_file WHERE id = 1");
  if (s.Step() != SQLITE_ROW) return false;
  *seq = s.Int(0);
  return true;
}

// Expects e.pos to be set, and writes the new sequence number back into e. DoInsert needs it
// there, since the entry then becomes the currency.
bool AddEntry(OpenFile& f, int keyNumber, Entry& e) {
  if (!NextSequence(f, &e.seq)) return false;
  return Statement(f.db, "INSERT INTO rm_keys(keyno, value, seq, pos, raw) VALUES (?, ?, ?, ?, ?)")
      .Bind(1, keyNumber)
      .Bind(2, e.sortable)
      .Bind(3, e.seq)
      .Bind(4, e.pos)
      .Bind(5, e.raw)
      .Run();
}

// The record a caller writes: 22 when it is shorter than the fixed part; a fixed-length file
// keeps its fixed length.
int RecordOf(const OpenFile& f, const void* data, uint16_t length, Bytes* record) {
  if (data == nullptr || length < f.spec.recordLength) return RM_DATA_BUFFER_TOO_SHORT;
  const auto* p = static_cast<const uint8_t*>(data);
  record->assign(p, p + (f.spec.variable ? length : f.spec.recordLength));
  return RM_OK;
}

int DoInsert(OpenFile& f, void* data, uint16_t* dataLength, void* key, uint8_t keyLength, int keyNumber) {
  if (f.readOnly) return RM_ACCESS_DENIED;
  // A negative key number is allowed and means that the currency does not move.
  if (keyNumber >= static_cast<int>(f.spec.keys.size())) return RM_INVALID_KEY_NUMBER;
  Bytes record;
  if (int status = RecordOf(f, data, dataLength != nullptr ? *dataLength : 0, &record)) return status;
  auto entries = EntriesOf(f.spec, record);
  // Declared before the statements, so they are finalized first and any early return below then
  // rolls back both record and entries.
  Transaction t(f.db);
  if (!t.Open()) return RM_IO_ERROR;
  if (Conflicts(f, entries, 0)) return RM_DUPLICATE_KEY;
  Statement insert(f.db, "INSERT INTO rm_records(data) VALUES (?)");
  if (!insert.Bind(1, record).Run()) return RM_IO_ERROR;
  const int64_t pos = sqlite3_last_insert_rowid(f.db);
  for (size_t k = 0; k < entries.size(); ++k) {
    entries[k].second.pos = pos;
    if (entries[k].first && !AddEntry(f, static_cast<int>(k), entries[k].second)) return RM_IO_ERROR;
  }
  if (!t.Commit()) return RM_IO_ERROR;
  // Only a committed insert changes the currency. With a null key on the chosen key the record
  // becomes current, but there is no entry for Next or Previous to start from.
  if (keyNumber >= 0) {
    f.key = keyNumber;
    f.hasEntry = entries[keyNumber].first;
    f.entry = entries[keyNumber].second;
    f.current = pos;
    GiveKey(f.entry.raw, key, keyLength);
  }
  return RM_OK;
}

int DoUpdate(OpenFile& f, void* data, uint16_t* dataLength, void* key, uint8_t keyLength, int keyNumber) {
  if (f.readOnly) return RM_ACCESS_DENIED;
  if (f.current == 0) return RM_INVALID_POSITIONING;
  const int64_t pos = f.current;
  Bytes record;
  if (int status = RecordOf(f, data, dataLength != nullptr ? *dataLength : 0, &record)) return status;
  if (LockedByOther(f, pos)) return RM_RECORD_LOCKED;
  Bytes old;
  Transaction t(f.db);
  if (!t.Open()) return RM_IO_ERROR;
  // The record may have been deleted by another program since it was read.
  if (!LoadRecord(f, pos, &old)) return RM_INVALID_POSITIONING;
  // A stored record shorter than the fixed part is a damaged file, not a record to change.
  if (old.size() < f.spec.recordLength) return RM_IO_ERROR;
  auto before = EntriesOf(f.spec, old);
  auto after = EntriesOf(f.spec, record);
  for (size_t k = 0; k < after.size(); ++k) {
    // The raw bytes are compared, not the sortable ones, so a change that the collating table
    // hides, such as one of case, still counts as changing the key.
    if (after[k].second.raw != before[k].second.raw && !f.spec.keys[k].Modifiable()) return RM_KEY_NOT_MODIFIABLE;
  }
  if (Conflicts(f, after, pos)) return RM_DUPLICATE_KEY;
  if (!Statement(f.db, "UPDATE rm_records SET data = ? WHERE pos = ?").Bind(1, record).Bind(2, pos).Run()) {
    return RM_IO_ERROR;
  }
  for (size_t k = 0; k < after.size(); ++k) {
    // An unchanged key keeps its entry, and so its place among duplicates.
    if (after[k].second.raw == before[k].second.raw) continue;
    Statement drop(f.db, "DELETE FROM rm_keys WHERE keyno = ? AND pos = ?");
    if (!drop.Bind(1, static_cast<int64_t>(k)).Bind(2, pos).Run()) return RM_IO_ERROR;
    // A changed key gets a new entry with a new sequence number and so goes last among its
    // duplicates; one that has become null only loses its old entry.
    after[k].second.pos = pos;
    if (after[k].first && !AddEntry(f, static_cast<int>(k), after[k].second)) return RM_IO_ERROR;
  }
  if (!t.Commit()) return RM_IO_ERROR;
  // The entry is read again, because the update may have moved it or, with a null key, removed it.
  if (f.key >= 0) f.hasEntry = EntryOf(f, f.key, pos, &f.entry);
  if (keyNumber >= 0 && keyNumber < static_cast<int>(after.size())) GiveKey(after[keyNumber].second.raw, key, keyLength);
  // An update ends the single lock; multiple locks stay until they are unlocked, or the record is
  // deleted or the file closed.
  ReleaseSingleLock(f);
  return RM_OK;
}

int DoDelete(OpenFile& f) {
  if (f.readOnly) return RM_ACCESS_DENIED;
  if (f.current == 0) return RM_INVALID_POSITIONING;
  const int64_t pos = f.current;
  if (LockedByOther(f, pos)) return RM_RECORD_LOCKED;
  Transaction t(f.db);
  if (!t.Open()) return RM_IO_ERROR;
  // Record and index entries go in one transaction, so no entry is left pointing to a missing
  // record.
  if (!Statement(f.db, "DELETE FROM rm_records WHERE pos = ?").Bind(1, pos).Run() ||
      !Statement(f.db, "DELETE FROM rm_keys WHERE pos = ?").Bind(1, pos).Run()) {
    return RM_IO_ERROR;
  }
  if (sqlite3_changes(f.db) == 0) {
    // Another program deleted it first.
  }
  if (!t.Commit()) return RM_IO_ERROR;
  // The index entry stays the place from which Get Next and Get Previous go on.
  f.current = 0;
  if (f.singleLock == pos) f.singleLock = 0;
  f.multipleLocks.erase(pos);
  Unlock(f, pos);
  return RM_OK;
}

int DoGetDirect(OpenFile& f, int bias, void* data, uint16_t* dataLength, void* key, uint8_t keyLength,
                int keyNumber) {
  if (data == nullptr || dataLength == nullptr || *dataLength < 4) return RM_DATA_BUFFER_TOO_SHORT;
  uint32_t at = 0;
  // The buffer carries the wanted position in and the record out, so the position is copied before
  // GiveRecord overwrites it.
  std::memcpy(&at, data, 4);
  Bytes record;
  if (at == 0 || !LoadRecord(f, at, &record)) return RM_INVALID_RECORD_ADDRESS;
  if (bias != 0) {
    if (int status = LockRecord(f, at, bias)) return status;
  }
  // A valid key number also moves the index currency to this record, so that Next and Previous go
  // on from it. With any other number the index currency stays as it was.
  if (keyNumber >= 0 && keyNumber < static_cast<int>(f.spec.keys.size())) {
    f.key = keyNumber;
    f.hasEntry = EntryOf(f, keyNumber, at, &f.entry);
    if (f.hasEntry) GiveKey(f.entry.raw, key, keyLength);
  }
  f.current = at;
  return GiveRecord(record, data, dataLength);
}

// The key number chooses what to release: -2 all multiple locks, -1 the record whose position is
// in the data buffer, any other value the single lock.
int DoUnlock(OpenFile& f, void* data, uint16_t* dataLength, int keyNumber) {
  if (keyNumber == -2) {
    for (int64_t pos : f.multipleLocks) {
      // A record that is also held by the single lock keeps its byte locked.
      if (pos != f.singleLock) Unlock(f, pos);
    }
    f.multipleLocks.clear();
    return RM_OK;
  }
  if (keyNumber == -1) {
    if (data == nullptr || dataLength == nullptr || *dataLength < 4) return RM_DATA_BUFFER_TOO_SHORT;
    uint32_t at = 0;
    std::memcpy(&at, data, 4);
    if (f.singleLock == at) f.singleLock = 0;
    f.multipleLocks.erase(at);
    Unlock(f, at);
    return RM_OK;
  }
  ReleaseSingleLock(f);
  return RM_OK;
}

int DoSetOwner(OpenFile& f, void* data, uint16_t* dataLength) {
  if (f.readOnly) return RM_ACCESS_DENIED;
  // Missing or blank data stores an empty owner, and later opens then ask for no name.
  std::string owner =
      data != nullptr && dataLength != nullptr ? NameOf(data, static_cast<uint8_t>(std::min<uint16_t>(*dataLength, 255)))
                                               : std::string();
  Bytes bytes(owner.begin(), owner.end());
  return Statement(f.db, "UPDATE rm_file SET owner = ? WHERE id = 1").Bind(1, bytes).Run() ? RM_OK : RM_IO_ERROR;
}

int Call(uint16_t operation, void* positionBlock, void* data, uint16_t* dataLength, void* key, uint8_t keyLength,
         int8_t keyNumber) {
  // The hundreds carry the lock bias: operation 205 is operation 5 with bias 200.
  int op = operation % 100;
  int bias = operation - op;
  if (bias > RM_LOCK_MULTIPLE_NOWAIT) return RM_INVALID_OPERATION;
  bool keyOnly = false;
  // The key-only forms of the Gets are mapped onto the plain ones, and keyOnly carries the
  // difference to DoGet.
  if (op >= RM_GET_EQUAL + RM_KEY_ONLY && op <= RM_GET_LAST + RM_KEY_ONLY) {
    op -= RM_KEY_ONLY;
    keyOnly = true;
  }
  // These operations work without an open file, so they come before the position block is looked
  // at.
  switch (op) {
    case RM_CREATE:
      return DoCreate(data, dataLength != nullptr ? *dataLength : 0, key, keyLength, keyNumber);
    case RM_VERSION: {
      // One entry: version 6, revision 15, a local engine.
      if (data == nullptr || dataLength == nullptr || *dataLength < 5) return RM_DATA_BUFFER_TOO_SHORT;
      const uint8_t entry[5] = {6, 0, 15, 0, 'T'};
      std::memset(data, 0, *dataLength);
      std::memcpy(data, entry, sizeof entry);
      *dataLength = 5;
      return RM_OK;
    }
    case RM_RESET:
      // Closes every open file in this process, not just the caller's, and with them their locks.
      // Their position blocks then answer as not open.
      TheManager().files.clear();
      return RM_OK;
    default:
      break;
  }
  if (positionBlock == nullptr) return RM_FILE_NOT_OPEN;
  // Open comes before the lookup, because the block need not hold anything valid yet.
  if (op == RM_OPEN) return DoOpen(positionBlock, data, dataLength, key, keyLength, keyNumber);
  uint32_t id = 0;
  OpenFile* f = FileOf(positionBlock, &id);
  if (f == nullptr) return RM_FILE_NOT_OPEN;
  switch (op) {
    case RM_CLOSE:
      TheManager().files.erase(id);
      // Clearing the block removes the mark, so its further use is refused by FileOf.
      std::memset(positionBlock, 0, RM_POSITION_BLOCK_SIZE);
      return RM_OK;
    case RM_INSERT:
      return DoInsert(*f, data, dataLength, key, keyLength, keyNumber);
    case RM_UPDATE:
      return DoUpdate(*f, data, dataLength, key, keyLength, keyNumber);
    case RM_DELETE:
      return DoDelete(*f);
    case RM_GET_EQUAL:
    case RM_GET_NEXT:
    case RM_GET_PREVIOUS:
    case RM_GET_GREATER:
    case RM_GET_GREATER_OR_EQUAL:
    case RM_GET_LESS:
    case RM_GET_LESS_OR_EQUAL:
    case RM_GET_FIRST:
    case RM_GET_LAST:
      return DoGet(*f, op, bias, keyOnly, data, dataLength, key, keyLength, keyNumber);
    case RM_STAT: {
      Bytes raw = f->spec.raw;
      return GiveRecord(raw, data, dataLength);
    }
    case RM_GET_POSITION: {
      if (f->current == 0) return RM_INVALID_POSITIONING;
      if (data == nullptr || dataLength == nullptr || *dataLength < 4) return RM_DATA_BUFFER_TOO_SHORT;
      // The position is handed out as four bytes in host order, the form that Get Direct and the
      // unlock of one record read back.
      const uint32_t at = static_cast<uint32_t>(f->current);
      std::memcpy(data, &at, 4);
      *dataLength = 4;
      return RM_OK;
    }
    case RM_GET_DIRECT:
      return DoGetDirect(*f, bias, data, dataLength, key, keyLength, keyNumber);
    case RM_UNLOCK:
      return DoUnlock(*f, data, dataLength, keyNumber);
    case RM_SET_OWNER:
      return DoSetOwner(*f, data, dataLength);
    default:
      return RM_INVALID_OPERATION;
  }
}

}  // namespace

ZEP_EXPORT_C int16_t RecordManagerCall(uint16_t operation, void* positionBlock, void* data, uint16_t* dataLength,
                                       void* key, uint8_t keyLength, int8_t keyNumber) {
  return static_cast<int16_t>(Call(operation, positionBlock, data, dataLength, key, keyLength, keyNumber));
}

// Closes all files and releases their locks. Calling it with nothing open does no harm, and files
// can be opened again afterwards.
ZEP_EXPORT_C int16_t RecordManagerStop() {
  TheManager().files.clear();
  return RM_OK;
}
