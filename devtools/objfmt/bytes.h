// Big-endian byte helpers shared by the assembler and the dumper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvasm {

using Bytes = std::vector<uint8_t>;

// Raised for malformed input: a source line the assembler cannot accept, or an object file
// that the dumper cannot read safely.
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline void PutBE(Bytes& b, size_t at, unsigned width, uint64_t value) {
  if (at + width > b.size()) b.resize(at + width, 0);
  for (unsigned i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
}

inline void AppendBE(Bytes& b, unsigned width, uint64_t value) { PutBE(b, b.size(), width, value); }

inline uint64_t GetBE(const Bytes& b, size_t at, unsigned width) {
  if (at + width > b.size() || at + width < at)
    throw FormatError("read past the end of the data at offset " + std::to_string(at));
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | b[at + i];
  return v;
}

inline bool HasRange(const Bytes& b, uint64_t at, uint64_t len) { return at <= b.size() && len <= b.size() - at; }

inline void AppendText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }

}  // namespace kvasm
