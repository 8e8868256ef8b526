// Helpers shared by the devtools tests: file reading, hand-written big-endian reads and an
// independent reading of load entries that rebuilds a program's code and data images.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devtools/objfmt/bytes.h"

namespace kvasm_test {

using kvasm::Bytes;

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline uint64_t BE(const Bytes& b, size_t at, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = v << 8 | b.at(at + i);
  return v;
}

inline std::string Text(const Bytes& b, size_t at, size_t n) { return std::string(b.begin() + at, b.begin() + at + n); }

// 16-bit sum of header bytes 0-253 leaving out 186-201, written out again here on purpose.
inline uint16_t HeaderSum(const Bytes& f, size_t at) {
  unsigned s = 0;
  for (size_t i = 0; i < 254; ++i)
    if (i < 186 || i > 201) s += f.at(at + i);
  return static_cast<uint16_t>(s);
}

struct Images {
  Bytes code, data;
};

// Applies the load entries of the program whose header is at record rec, as a loader does.
inline Images Load(const Bytes& f, size_t rec) {
  size_t h = rec * 256;
  Images im;
  im.code.assign(BE(f, h + 38, 4), 0);
  im.data.assign(BE(f, h + 42, 4), ' ');
  unsigned n = static_cast<unsigned>(BE(f, h + 94, 2));
  for (unsigned i = 0; i < n; ++i) {
    size_t e = h + 96 + 16 * i;
    unsigned type = static_cast<unsigned>(BE(f, e, 2));
    size_t pos = (rec + BE(f, e + 2, 4)) * 256;
    uint64_t count = BE(f, e + 6, 4), target = BE(f, e + 10, 4);
    if (type == 4 || type == 2) {
      Bytes& dst = type == 4 ? im.code : im.data;
      for (uint64_t k = 0; k < count; ++k) dst.at(target + k) = f.at(pos + k);
    } else if (type == 0) {
      uint64_t placed = 0;
      while (placed < count) {
        size_t q = 0;
        while (q <= 250 && placed < count) {
          uint64_t l = BE(f, pos + q, 2), t = BE(f, pos + q + 2, 4);
          for (uint64_t k = 0; k < l; ++k) im.data.at(t + k) = f.at(pos + q + 6 + k);
          placed += l;
          q += 6 + l + (l & 1);
        }
        pos += 256;
      }
    } else if (type == 6) {
      for (uint64_t k = 0; k < count; ++k) {
        size_t it = pos + 16 * k;
        uint64_t reps = BE(f, it, 4), src = BE(f, it + 4, 4), size = BE(f, it + 10, 2);
        for (uint64_t b = 0; b < reps * size; ++b) im.data.at(src + size + b) = im.data.at(src + b);
      }
    } else if (type == 8) {
      for (uint64_t k = 0; k < count; ++k) {
        uint64_t off = BE(f, pos + 8 * k, 4), len = BE(f, pos + 8 * k + 4, 4);
        for (uint64_t a = 0; a < len / 2; ++a) std::swap(im.data.at(off + a), im.data.at(off + len - 1 - a));
      }
    }
  }
  return im;
}

}  // namespace kvasm_test
