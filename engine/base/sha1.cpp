// SHA-1 over a bit-length message: whole 64-byte blocks are hashed from the caller's data;
// only the tail (the last partial block, the padding and the 64-bit length) is assembled in a
// local buffer of two blocks.
#include "engine/base/sha1.h"

#include <cstring>

namespace zep::engine {

namespace {

constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void HashBlock(uint32_t* h, const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t) {
    w[t] = uint32_t{block[4 * t]} << 24 | uint32_t{block[4 * t + 1]} << 16 | uint32_t{block[4 * t + 2]} << 8 |
           block[4 * t + 3];
  }
  for (int t = 16; t < 80; ++t) w[t] = Rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    const uint32_t temp = Rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = temp;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

uint32_t ComputeSha1(const void* data, uint64_t lengthInBits, uint8_t* digest) {
  uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint64_t wholeBytes = lengthInBits / 8;
  const unsigned extraBits = static_cast<unsigned>(lengthInBits % 8);
  const uint64_t fullBlocks = wholeBytes / 64;
  for (uint64_t i = 0; i < fullBlocks; ++i) HashBlock(h, bytes + 64 * i);

  // The tail: the remaining whole bytes, the partial byte with the one bit appended, zeros,
  // and the message length in bits as a 64-bit big-endian number.
  uint8_t tail[128] = {};
  const size_t rest = static_cast<size_t>(wholeBytes % 64);
  if (rest > 0) std::memcpy(tail, bytes + 64 * fullBlocks, rest);
  uint8_t last = 0;
  if (extraBits > 0) last = static_cast<uint8_t>(bytes[wholeBytes] & (0xFF00u >> extraBits));
  tail[rest] = static_cast<uint8_t>(last | (0x80u >> extraBits));
  const size_t tailSize = rest + 1 + 8 <= 64 ? 64 : 128;
  for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = static_cast<uint8_t>(lengthInBits >> (8 * i));
  HashBlock(h, tail);
  if (tailSize == 128) HashBlock(h, tail + 64);

  for (int i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<uint8_t>(h[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(h[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(h[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(h[i]);
  }
  return 0;
}

}  // namespace zep::engine
