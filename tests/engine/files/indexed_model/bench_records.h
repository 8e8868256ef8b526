#pragma once
// The records of the indexed-file benchmark, shared with the test that checks the bytes the
// benchmark's workload leaves: 100 bytes of the prime key (10 digits), the alternate key with
// duplicates (k * 31 mod N / 10, 10 digits) and the key eight times as filler.
#include <algorithm>
#include <cstdint>
#include <string>

namespace zep::engine::testing {

// Ten decimal digits with leading zeros (by hand: formatting would show in the profiles).
inline std::string Digits10(uint64_t n) {
  std::string text(10, '0');
  n %= 10000000000ULL;
  for (int i = 9; i >= 0 && n != 0; --i, n /= 10) text[i] = static_cast<char>('0' + n % 10);
  return text;
}

struct BenchRecord {
  std::string key, alternate, filler;
  std::string Bytes() const { return key + alternate + filler; }
};

// The record of key k among n; a rewritten one starts its filler with "REWRITTEN ".
inline BenchRecord MakeBenchRecord(uint64_t k, uint64_t n, bool rewritten) {
  BenchRecord r{Digits10(k), Digits10(k * 31 % std::max<uint64_t>(n / 10, 1)), ""};
  for (int i = 0; i < 8; ++i) r.filler += r.key;
  if (rewritten) r.filler.replace(0, 10, "REWRITTEN ");
  return r;
}

}  // namespace zep::engine::testing
