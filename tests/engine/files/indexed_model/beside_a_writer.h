#pragma once
// The reading side of the tests in which another process rewrites the records of a shared file
// while this one reads them: the READs that bring the pool to forget data blocks at their
// release, and the tally of the answers, each of which must be a whole record of some version.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "engine/files/protocol/fap_status.h"
#include "tests/engine/files/indexed_model/indexed_driver.h"

namespace zep::engine::testing {

// READs at random of records 0 to records - 1, which must be `firstVersion` of each: they miss
// far more often than they hit, so that the pool forgets data blocks at their release for the
// rest of the open. *seed goes on from call to call.
inline void ReadFirstVersionsAtRandom(IndexedConnector& file, uint32_t records, uint32_t* seed,
                                      const std::function<std::string(uint32_t)>& firstVersion) {
  for (uint32_t i = 0; i < 600; ++i) {
    *seed = *seed * 1103515245u + 12345u;
    const uint32_t k = (*seed >> 8) % records;
    ASSERT_EQ(file.ReadByKey(0, NumberedKey(k)).record, firstVersion(k));
  }
}

// The answers of the reads of record k: whole records of some version (`isVersionOf` gives it),
// newer ones those of versions above 0; the first other answer is kept for the report.
struct VersionTally {
  using IsVersionOf = std::function<bool(const std::string& record, uint32_t k, uint32_t* version)>;
  explicit VersionTally(IsVersionOf check) : isVersionOf(std::move(check)) {}

  IsVersionOf isVersionOf;
  uint32_t reads = 0, newer = 0, bad = 0;
  std::string firstBad;

  void Note(const IndexedResult& r, uint32_t k) {
    ++reads;
    uint32_t version = 0;
    if (r.status == 0 && isVersionOf(r.record, k, &version)) {
      newer += version != 0;
      return;
    }
    if (bad++ == 0) firstBad = NumberedKey(k) + ": " + FormatFapStatus(r.status) + " [" + r.record + "]";
  }
};

}  // namespace zep::engine::testing
