#pragma once
// SHA-1 digest (FIPS 180-1) of a message given as a bit length: the last partial byte, when
// there is one, contributes its high-order bits. The message is read in place, never copied.
#include <cstddef>
#include <cstdint>

namespace zep::engine {

inline constexpr size_t kSha1DigestSize = 20;

// Writes the digest of the first lengthInBits bits of data. Returns 0 (no work memory is
// needed, so the call cannot fail).
uint32_t ComputeSha1(const void* data, uint64_t lengthInBits, uint8_t* digest);

}  // namespace zep::engine
