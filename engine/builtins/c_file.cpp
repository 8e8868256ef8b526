// C$FILE: opens, closes, reads and writes fixed blocks and text lines, seeks, rewrites and
// locks byte ranges of operating-system files. The program's control area holds the file's
// state; the handle in it names a slot of this routine's table of open files together with the
// slot's generation, so that a copy of an area whose file was closed answers "not open" even
// when another file now has the slot or the descriptor number. The read buffer's counters are
// checked against the area's own length on every call.
#include "engine/builtins/c_file.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/files/os/file_settings.h"
#include "engine/files/os/os_file.h"

namespace zep::engine {

namespace {

constexpr uint32_t kPiece = 32256;
constexpr uint32_t kMaxArea = 65535;
constexpr uint32_t kMinLineArea = 143;
constexpr uint8_t kFormFeed = 12;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kReturn = 13;
constexpr uint8_t kReadNext = 0xFF;
constexpr uint8_t kHeld = 1;

// Control area offsets.
constexpr size_t kHandle = 0;
constexpr size_t kCurrent = 4;
constexpr size_t kLookAhead = 5;
constexpr size_t kMode = 6;
constexpr size_t kType = 7;
constexpr size_t kHeldBytes = 8;
constexpr size_t kNextByte = 10;
constexpr size_t kBufferSize = 12;
constexpr size_t kBuffer = 14;
constexpr uint32_t kAreaOverhead = 15;

// The open files: a handle is (generation << 16) | (slot index + 1); a slot's generation moves
// on every time it takes a file, and stays 1 to 0x7FFF so that no handle is 0xFFFFFFFF.
struct OpenSlot {
  int fd = -1;
  uint16_t generation = 0;
};
constexpr uint32_t kMaxSlots = 0xFFFF;

std::vector<OpenSlot>& OpenSlots() {
  static std::vector<OpenSlot> slots;
  return slots;
}

// The handle of a newly opened descriptor; 0 when the table is full.
uint32_t AddHandle(int fd) {
  auto& slots = OpenSlots();
  size_t i = 0;
  while (i < slots.size() && slots[i].fd >= 0) ++i;
  if (i == slots.size()) {
    if (slots.size() >= kMaxSlots) return 0;
    slots.emplace_back();
  }
  OpenSlot& s = slots[i];
  s.fd = fd;
  s.generation = uint16_t(s.generation % 0x7FFF + 1);
  return uint32_t(s.generation) << 16 | uint32_t(i + 1);
}

// The slot a handle names while its file is open, else null.
OpenSlot* FindHandle(uint32_t handle) {
  auto& slots = OpenSlots();
  const uint32_t index = handle & 0xFFFF;
  if (index == 0 || index > slots.size()) return nullptr;
  OpenSlot& s = slots[index - 1];
  return s.fd >= 0 && s.generation == handle >> 16 ? &s : nullptr;
}

uint32_t Big(const CobolDescriptor& d, size_t n) {
  const auto* p = static_cast<const uint8_t*>(d.address);
  uint32_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}
void PutBig(const CobolDescriptor& d, uint32_t v, size_t n) {
  auto* p = static_cast<uint8_t*>(d.address);
  for (size_t i = n; i-- > 0;) {
    p[i] = uint8_t(v);
    v >>= 8;
  }
}

uint64_t Big64(const CobolDescriptor& d) {
  const auto* p = static_cast<const uint8_t*>(d.address);
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

uint16_t Native16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void PutNative16(uint8_t* p, uint32_t v) {
  const uint16_t n = uint16_t(v);
  std::memcpy(p, &n, 2);
}

class Call {
 public:
  Call(uint16_t count, CobolDescriptor* args) : count_(count), args_(args) {}

  void Run() {
    const CobolDescriptor& status = args_[2];
    status_ = static_cast<char*>(status.address);
    Set("00");
    const CobolDescriptor& op = args_[1];
    if (op.length != 1 || op.address == nullptr) return;
    area_ = static_cast<uint8_t*>(args_[0].address);
    areaLength_ = area_ != nullptr ? args_[0].length : 0;
    switch (*static_cast<const char*>(op.address)) {
      case 'I':
      case 'O':
      case 'M':
        return Open(*static_cast<const char*>(op.address));
      case 'C':
        return Close();
      case 'R':
        return Read();
      case 'W':
        return Write(false);
      case 'U':
        return Write(true);
      case 'S':
        return Seek();
      case 'L':
      case 'F':
        return Lock(*static_cast<const char*>(op.address) == 'L');
      case 'z':
        return EngineFlag();
      default:
        return Set("90");
    }
  }

 private:
  void Set(const char* code) { std::memcpy(status_, code, 2); }
  bool Has(unsigned i) const { return i < count_ && args_[i].address != nullptr && args_[i].type != 32; }
  bool Length(unsigned i, uint32_t n) const { return Has(i) && args_[i].length == n; }
  bool CountIn(unsigned low, unsigned high) const { return count_ >= low && count_ <= high; }

  // The open file of the area: its descriptor when the area says it is open and the handle is
  // one this routine opened; the buffer fields are brought back within the area's length.
  bool OpenFile() {
    if (areaLength_ < kType + 1 || area_[kMode] == 0) return false;
    const uint32_t handle =
        (uint32_t(area_[0]) << 24) | (uint32_t(area_[1]) << 16) | (uint32_t(area_[2]) << 8) | area_[3];
    slot_ = FindHandle(handle);
    if (slot_ == nullptr) return false;
    fd_ = slot_->fd;
    if (areaLength_ >= kBuffer) {
      const uint32_t size = areaLength_ > kAreaOverhead ? areaLength_ - kAreaOverhead : 0;
      PutNative16(area_ + kBufferSize, size);
      if (Native16(area_ + kHeldBytes) > size || Native16(area_ + kNextByte) > Native16(area_ + kHeldBytes)) {
        PutNative16(area_ + kHeldBytes, 0);
        PutNative16(area_ + kNextByte, 0);
        area_[kLookAhead] = kReadNext;
      }
    }
    return true;
  }
  bool NeedOpen() {
    if (OpenFile()) return true;
    Set("91");
    return false;
  }
  char Mode() const { return char(area_[kMode]); }
  bool LineFile() const { return area_[kType] == 'L'; }

  void Open(char op) {
    const uint32_t minimum = op == 'O' ? kAreaOverhead : kAreaOverhead + 1;
    if (count_ != 5 || areaLength_ < minimum || areaLength_ > kMaxArea || !Length(4, 1) || !Has(3)) return Set("90");
    const char type = *static_cast<const char*>(args_[4].address);
    if (op == 'M' && type != 'F') return Set("90");
    if (op == 'I' && type != 'F' && areaLength_ < kMinLineArea) return Set("90");
    area_[kMode] = 0;
    if (op == 'I') {
      area_[kLookAhead] = kReadNext;
      PutNative16(area_ + kHeldBytes, 0);
      PutNative16(area_ + kNextByte, 0);
      PutNative16(area_ + kBufferSize, areaLength_ - kAreaOverhead);
    } else {
      std::memset(area_ + kHeldBytes, 0, std::min<size_t>(6, areaLength_ - kHeldBytes));
    }
    // The name: up to the first NUL, else the first space.
    const auto* text = static_cast<const char*>(args_[3].address);
    const uint32_t n = args_[3].length;
    const char* nul = static_cast<const char*>(std::memchr(text, 0, n));
    const char* space = static_cast<const char*>(std::memchr(text, ' ', n));
    const char* end = nul != nullptr ? nul : space;
    if (n == 0 || text[0] == ' ' || text[0] == 0 || end == nullptr) return Set("94");
    const std::string name(text, end);
    if (type != 'F' && type != 'L') return Set("90");
    area_[kType] = uint8_t(type);
    const int flags = op == 'I' ? O_RDONLY : op == 'O' ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDWR;
    const int fd = ::open(OsLocalName(name).c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
      const bool missing = errno == ENOENT;
      std::memset(area_, 0xFF, 4);
      return Set(missing ? "35" : "94");
    }
    const uint32_t handle = AddHandle(fd);
    if (handle == 0) {
      ::close(fd);
      std::memset(area_, 0xFF, 4);
      return Set("94");
    }
    for (int i = 3; i >= 0; --i) area_[kHandle + size_t(3 - i)] = uint8_t(handle >> (8 * i));
    area_[kMode] = uint8_t(op == 'I' ? 'I' : op == 'O' ? 'C' : 'M');
  }

  void Close() {
    if (count_ != 3) return Set("90");
    if (!NeedOpen()) return;
    slot_->fd = -1;
    area_[kMode] = 0;
    if (::close(fd_) != 0) Set("91");
  }

  // ---- Reading ----

  // The record length (argument 5) and the terminator counts (6 and 7) are two bytes each.
  bool RecordShape() const {
    if (!CountIn(5, 7) || !Has(3) || !Length(4, 2)) return false;
    for (unsigned i = 5; i < count_; ++i)
      if (Has(i) && args_[i].length != 2) return false;
    return true;
  }

  void Read() {
    if (!RecordShape()) return Set("90");
    if (!NeedOpen()) return;
    if (Mode() == 'C') return Set("90");
    const uint32_t wanted = Big(args_[4], 2);
    if (wanted > args_[3].length) return Set("90");
    auto* record = static_cast<uint8_t*>(args_[3].address);
    if (!LineFile()) {
      if (Has(5)) PutBig(args_[5], 0, 2);
      if (Has(6)) PutBig(args_[6], 1, 2);
      uint32_t done = 0;
      ssize_t last = 1;
      while (done < wanted) {
        last = ::read(fd_, record + done, std::min(kPiece, wanted - done));
        if (last < 0) {
          if (errno == EINTR) continue;
          return Set("30");
        }
        if (last == 0) break;
        done += uint32_t(last);
      }
      PutBig(args_[4], done, 2);
      if (last == 0) Set("10");
      return;
    }
    if (areaLength_ < kMinLineArea) return Set("90");
    uint8_t c = 0;
    int got = Peek(&c);
    if (got < 0) return Set("30");
    if (got == 0) return Set("10");
    uint32_t before = 0;
    if (Terminators(&before) < 0) return Set("30");
    if (Has(5)) PutBig(args_[5], before, 2);
    uint32_t stored = 0;
    for (;;) {
      if (stored >= wanted) break;
      got = Peek(&c);
      if (got < 0) return Set("30");
      if (got == 0 || c == kFormFeed || c == kLineFeed) break;
      Consume();
      if (c == kReturn) break;
      if (c == '\t') {
        do record[stored++] = ' ';
        while (stored < wanted && stored % 8 != 0);
        continue;
      }
      record[stored++] = c;
    }
    if (stored >= wanted) {
      got = Peek(&c);
      if (got < 0) return Set("30");
      if (got != 0 && c != kFormFeed && c != kLineFeed && c != kReturn) return Set("97");
      if (got != 0 && c == kReturn) Consume();
    }
    PutBig(args_[4], stored, 2);
    uint32_t after = 0;
    if (Terminators(&after) < 0) return Set("30");
    if (Has(6)) PutBig(args_[6], after, 2);
  }

  // The next character of a line file (1), the end of the file (0), or a read error (-1).
  int Peek(uint8_t* c) {
    if (area_[kLookAhead] == kHeld) {
      *c = area_[kCurrent];
      return 1;
    }
    uint16_t held = Native16(area_ + kHeldBytes);
    uint16_t next = Native16(area_ + kNextByte);
    if (next >= held) {
      const uint16_t size = Native16(area_ + kBufferSize);
      ssize_t n = 0;
      do n = ::read(fd_, area_ + kBuffer, size);
      while (n < 0 && errno == EINTR);
      if (n < 0) return -1;
      held = uint16_t(n);
      next = 0;
      PutNative16(area_ + kHeldBytes, held);
      PutNative16(area_ + kNextByte, 0);
      if (n == 0) return 0;
    }
    *c = area_[kBuffer + next];
    PutNative16(area_ + kNextByte, next + 1u);
    area_[kCurrent] = *c;
    area_[kLookAhead] = kHeld;
    return 1;
  }
  void Consume() { area_[kLookAhead] = kReadNext; }

  // A form feed sets bit 15, then every line feed adds 1.
  int Terminators(uint32_t* count) {
    *count = 0;
    uint8_t c = 0;
    int got = Peek(&c);
    if (got <= 0) return got;
    if (c == kFormFeed) {
      *count = 0x8000;
      Consume();
    }
    while ((got = Peek(&c)) > 0 && c == kLineFeed && (*count & 0x7FFF) < 0x7FFF) {
      ++*count;
      Consume();
    }
    return got < 0 ? -1 : 0;
  }

  // ---- Writing ----

  // 0 done, else the status.
  const char* WriteAll(const uint8_t* data, uint32_t n) {
    uint32_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd_, data + done, std::min(kPiece, n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return "30";
      }
      if (w == 0) return "34";
      done += uint32_t(w);
    }
    return nullptr;
  }
  const char* WriteTerminators(uint32_t count) {
    std::string bytes;
    if (count & 0x8000) bytes.push_back(char(kFormFeed));
    bytes.append(count & 0x7FFF, char(kLineFeed));
    return WriteAll(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()));
  }

  void Write(bool rewrite) {
    if (!RecordShape()) return Set("90");
    if (!NeedOpen()) return;
    if (rewrite ? (Mode() != 'M' || LineFile()) : Mode() == 'I') return Set("90");
    const uint32_t n = Big(args_[4], 2);
    if (n > args_[3].length) return Set("90");
    if (rewrite && ::lseek(fd_, -off_t(n), SEEK_CUR) < 0) return Set("30");
    const bool line = LineFile();
    if (line && Has(5))
      if (const char* s = WriteTerminators(Big(args_[5], 2))) return Set(s);
    if (const char* s = WriteAll(static_cast<const uint8_t*>(args_[3].address), n)) return Set(s);
    if (!line) return;
    const char* s = nullptr;
    if (Has(6)) {
      const uint32_t after = Big(args_[6], 2);
      if (after != 0) {
        s = WriteTerminators(after);
      } else {
        const uint8_t cr = kReturn;
        s = WriteAll(&cr, 1);
      }
    } else {
      const uint8_t lf = kLineFeed;
      s = WriteAll(&lf, 1);
    }
    if (s != nullptr) Set(s);
  }

  // ---- Positioning and locks ----

  void Seek() {
    if (!CountIn(4, 7) || !Length(3, 8) || (Has(4) && args_[4].length != 1)) return Set("90");
    if (!NeedOpen()) return;
    int whence = SEEK_SET;
    if (Has(4)) {
      switch (*static_cast<const char*>(args_[4].address)) {
        case 'B':
          break;
        case 'C':
          whence = SEEK_CUR;
          break;
        case 'E':
          whence = SEEK_END;
          break;
        default:
          return Set("90");
      }
    }
    const uint64_t raw = Big64(args_[3]);
    // Characters held in the read buffer are given up, so that the file position is the one
    // the program names.
    if (areaLength_ >= kBuffer) {
      PutNative16(area_ + kHeldBytes, 0);
      PutNative16(area_ + kNextByte, 0);
      area_[kLookAhead] = kReadNext;
    }
    if (::lseek(fd_, off_t(int64_t(raw)), whence) < 0) Set("30");
  }

  void Lock(bool lock) {
    if (!CountIn(5, 7) || !Length(3, 8) || !Length(4, 4)) return Set("90");
    if (!NeedOpen()) return;
    const uint64_t start = Big64(args_[3]);
    const uint32_t length = Big(args_[4], 4);
    // The region is argument 5's bytes long: a region of none locks and unlocks nothing (a
    // length of 0 would mean the rest of the file to fcntl).
    if (length == 0) return;
    // Open-file-description locks: a close of another descriptor of the file in this process
    // keeps them. A file open for input can hold only a shared lock.
    struct flock region = {};
    region.l_type = short(!lock ? F_UNLCK : Mode() == 'I' ? F_RDLCK : F_WRLCK);
    region.l_whence = SEEK_SET;
    region.l_start = off_t(int64_t(start));
    region.l_len = off_t(length);
    region.l_pid = 0;
    if (::fcntl(fd_, F_OFD_SETLK, &region) != 0) Set(errno == EACCES || errno == EAGAIN ? "93" : "30");
  }

  void EngineFlag() {
    if (!CountIn(4, 7) || !Length(3, 4)) return Set("90");
    const uint32_t bits = Big(args_[3], 4);
    if (bits & 1) TheFileSettings().skipSequentialFileSize = true;
    if (bits & 2) TheFileSettings().skipSequentialFileSize = false;
  }

  uint16_t count_;
  CobolDescriptor* args_;
  char* status_ = nullptr;
  uint8_t* area_ = nullptr;
  uint32_t areaLength_ = 0;
  OpenSlot* slot_ = nullptr;
  int fd_ = -1;
};

}  // namespace

int32_t CFileRoutine(const char* name, uint16_t count, CobolDescriptor* arguments, int32_t) {
  if (name == nullptr || (strcasecmp(name, "C$FILE") != 0 && strcasecmp(name, "C$FILE.EXE") != 0)) return -1;
  if (count < 3 || arguments == nullptr || arguments[2].length != 2 || arguments[2].address == nullptr) return 0;
  Call(count, arguments).Run();
  return 0;
}

size_t CFileOpenCount() {
  const auto& slots = OpenSlots();
  return size_t(std::count_if(slots.begin(), slots.end(), [](const OpenSlot& s) { return s.fd >= 0; }));
}

// The slots keep their generations, so that an area of an earlier run never names a file of a
// later one.
void CloseCFiles() {
  for (OpenSlot& s : OpenSlots()) {
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
  }
}

}  // namespace zep::engine
