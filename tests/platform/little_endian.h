#pragma once
// Little-endian numbers appended to a byte vector, for tests that build picture files byte by
// byte as the formats lay them out.
#include <cstdint>
#include <vector>

namespace zep::picture_bytes {

inline void Put16(std::vector<uint8_t>* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v));
  b->push_back(static_cast<uint8_t>(v >> 8));
}

inline void Put32(std::vector<uint8_t>* b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

}  // namespace zep::picture_bytes
