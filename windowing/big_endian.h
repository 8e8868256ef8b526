#pragma once
// Big-endian fields of the records that programs hand to the runtime and get back from it.
#include <cstdint>

namespace zep::kaz {

inline int32_t GetBig32(const uint8_t* at) {
  return static_cast<int32_t>((uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3]);
}
inline uint16_t GetBig16(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }
inline void PutBig16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}
inline void PutBig32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> ((3 - i) * 8));
}
inline void PutBig64(uint8_t* at, uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> ((7 - i) * 8));
}

}  // namespace zep::kaz
