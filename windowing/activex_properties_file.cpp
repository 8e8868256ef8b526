// The ActiveX properties file (format in activex_properties_file.h).
#include "windowing/activex_properties_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace zep::kaz {

namespace {

constexpr uint32_t kChunk = 512;

// A write may take only part of the data, so the loop goes on from where it stopped. An
// interrupted call is repeated, and a result of 0 counts as a failure, which keeps the loop from
// running forever.
bool WriteAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly `length` bytes; false on a short read.
bool ReadAll(int fd, uint8_t* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::read(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  // Each byte is widened to uint32_t before its shift; promoted to int instead, a byte of 0x80 or
  // more would overflow at << 24.
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A name beside `path` that no other file has: the temporary file of one save.
int CreateBeside(const std::string& path, std::string& temporary) {
  // The serial is shared by all saves of the process: in process 1234 the first save of "a.dat"
  // tries "a.dat.1234-0.tmp".
  static std::atomic<uint32_t> serial{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%ld-%u.tmp", static_cast<long>(::getpid()), serial.fetch_add(1));
    temporary = path + suffix;
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another try with the next serial; any other error would
    // repeat, so its -1 is returned at once.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

class Closer {
 public:
  explicit Closer(int fd) : fd_(fd) {}
  ~Closer() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

}  // namespace

std::string WritePropertiesFile(const std::string& path, const std::string& classId, uint64_t dataLength,
                                const std::function<uint32_t(uint8_t*, uint32_t)>& readChunk) {
  // The length word has 32 bits, so 4294967295 bytes is the largest size it can hold. The check
  // comes before any file is created.
  if (dataLength >= (uint64_t{1} << 32)) return kPropsTooLarge;
  std::string temporary;
  int fd = CreateBeside(path, temporary);
  if (fd < 0) return kPropsCreateFailed;
  // Usable only while `fd` is open: the steps from ::close on unlink the file themselves, so the
  // descriptor is not closed twice.
  auto failed = [&](const char* text) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::string(text);
  };
  uint8_t word[4];
  PutU32(word, static_cast<uint32_t>(classId.size()));
  if (!WriteAll(fd, word, 4) || !WriteAll(fd, reinterpret_cast<const uint8_t*>(classId.data()), classId.size())) {
    return failed(kPropsWriteFailed);
  }
  PutU32(word, static_cast<uint32_t>(dataLength));
  if (!WriteAll(fd, word, 4)) return failed(kPropsWriteFailed);
  uint8_t buffer[kChunk];
  // With full answers 1300 bytes go as 512, 512 and 276; a shorter answer only adds rounds.
  for (uint64_t left = dataLength; left > 0;) {
    uint32_t want = left < kChunk ? static_cast<uint32_t>(left) : kChunk;
    uint32_t got = readChunk(buffer, want);
    if (got == 0 || got > want || !WriteAll(fd, buffer, got)) return failed(kPropsWriteFailed);
    left -= got;
  }
  // The bytes must reach the disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  if (::fsync(fd) != 0) return failed(kPropsWriteFailed);
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    return kPropsWriteFailed;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return kPropsWriteFailed;
  }
  return {};
}

std::string ReadPropertiesFile(const std::string& path, const std::string& classId,
                               const std::function<uint32_t(const uint8_t*, uint32_t)>& writeChunk) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kPropsOpenFailed;
  Closer closer(fd);
  uint8_t word[4];
  if (!ReadAll(fd, word, 4)) return kPropsReadFailed;
  uint32_t n = GetU32(word);
  // A class text of 0 bytes cannot be read; one longer than any class identifier marks a
  // damaged file.
  if (n == 0 || n > kMaxPropertiesClassIdLength) return kPropsReadFailed;
  std::string text(n, '\0');
  if (!ReadAll(fd, reinterpret_cast<uint8_t*>(text.data()), n)) return kPropsReadFailed;
  if (text != classId) return kPropsOtherClass;
  if (!ReadAll(fd, word, 4)) return kPropsReadFailed;
  uint8_t buffer[kChunk];
  // A length word of 0 skips the loop and succeeds without calling `writeChunk`.
  for (uint32_t left = GetU32(word); left > 0;) {
    uint32_t want = left < kChunk ? left : kChunk;
    if (!ReadAll(fd, buffer, want) || writeChunk(buffer, want) != want) return kPropsCopyFailed;
    left -= want;
  }
  return {};
}

}  // namespace zep::kaz
