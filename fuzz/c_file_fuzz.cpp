// C$FILE's reads of an operating-system file: the first byte chooses line or fixed-block access
// (bit 0) and whether the control area's buffer counters are overwritten from the input after
// the open (bit 1), the second the record area's length (1 to 256), the next six the bytes for
// the counters, the rest is the file. The file is read to its end (at most 500 reads) into a
// record area of exactly that length: every length the routine answers fits it.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/builtins/c_file.h"

using namespace zep::engine;

namespace {

constexpr size_t kHeader = 8;
constexpr uint32_t kAreaLength = 400;  // room for the control fields and a line buffer

CobolDescriptor Text(std::vector<uint8_t>& bytes) {
  return CobolDescriptor{bytes.data(), static_cast<uint32_t>(bytes.size()), 16, 0, 0, nullptr};
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

uint32_t FromBig(const std::vector<uint8_t>& bytes) { return uint32_t(bytes[0]) << 8 | bytes[1]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  static const std::string path = [] {
    char name[] = "/tmp/zep-c-file-fuzz-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return 0;
  const bool written = size == kHeader || write(fd, data + kHeader, size - kHeader) == ssize_t(size - kHeader);
  close(fd);
  if (!written) return 0;

  std::vector<uint8_t> area(kAreaLength, 0), status = Bytes("xx");
  std::vector<uint8_t> open = Bytes("I"), name = Bytes(path + " "), type = Bytes((data[0] & 1) ? "F" : "L");
  CobolDescriptor opening[] = {Text(area), Text(open), Text(status), Text(name), Text(type)};
  CFileRoutine("C$FILE", 5, opening, 0);
  if (status[0] != '0') return 0;
  // The control area is the program's own: damaged counters must be found, not used.
  if (data[0] & 2) std::memcpy(area.data() + 8, data + 2, 6);

  const uint32_t length = data[1] + 1u;
  std::vector<uint8_t> read = Bytes("R"), record(length, '.'), wanted = {uint8_t(length >> 8), uint8_t(length)};
  std::vector<uint8_t> before(2), after(2);
  for (int n = 0; n < 500; ++n) {
    wanted = {uint8_t(length >> 8), uint8_t(length)};
    CobolDescriptor reading[] = {Text(area),   Text(read),   Text(status), Text(record),
                                 Text(wanted), Text(before), Text(after)};
    CFileRoutine("C$FILE", 7, reading, 0);
    if (status[0] != '0') break;
    if (FromBig(wanted) > length) std::abort();
  }
  std::vector<uint8_t> close = Bytes("C");
  CobolDescriptor closing[] = {Text(area), Text(close), Text(status)};
  CFileRoutine("C$FILE", 3, closing, 0);
  CloseCFiles();
  return 0;
}
