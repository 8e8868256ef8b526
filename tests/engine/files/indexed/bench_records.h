#pragma once
// The records of the indexed-file benchmark, shared with the test that checks the bytes the
// benchmark's workload leaves: 100 bytes of the prime key (10 digits), the alternate key with
// duplicates (k * 31 mod N / 10, 10 digits) and the key eight times as filler.
#include <algorithm>
#include <cstdint>
#include <string>

namespace zep::engine::testing {

inline constexpr uint32_t kBenchRecordSize = 100;

// Ten decimal digits with leading zeros (by hand: formatting would show in the profiles).
inline void PutDigits10(uint64_t n, char* out) {
  n %= 10000000000ULL;
  for (int i = 9; i >= 0; --i, n /= 10) out[i] = static_cast<char>('0' + n % 10);
}
inline std::string Digits10(uint64_t n) {
  std::string text(10, '0');
  PutDigits10(n, text.data());
  return text;
}

struct BenchRecord {
  std::string key, alternate, filler;
  std::string Bytes() const { return key + alternate + filler; }
};

// The record of key k among n, made in the kBenchRecordSize bytes at `out` (a record area kept
// from operation to operation, as a program builds its record in its own); a rewritten one
// starts its filler with "REWRITTEN ".
inline void FillBenchRecord(uint64_t k, uint64_t n, bool rewritten, char* out) {
  PutDigits10(k, out);
  PutDigits10(k * 31 % std::max<uint64_t>(n / 10, 1), out + 10);
  for (int i = 0; i < 8; ++i) std::copy(out, out + 10, out + 20 + 10 * i);
  if (rewritten) std::copy_n("REWRITTEN ", 10, out + 20);
}

// The same record in its three parts.
inline BenchRecord MakeBenchRecord(uint64_t k, uint64_t n, bool rewritten) {
  char bytes[kBenchRecordSize];
  FillBenchRecord(k, n, rewritten, bytes);
  return BenchRecord{std::string(bytes, 10), std::string(bytes + 10, 10),
                     std::string(bytes + 20, kBenchRecordSize - 20)};
}

}  // namespace zep::engine::testing
