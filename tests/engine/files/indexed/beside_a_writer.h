#pragma once
// The reading side of the tests in which another process rewrites the records of a shared file
// while this one reads them: the file of first versions, the READs that bring the pool to forget
// data blocks at their release, and the tally of the answers, each of which must be a whole
// record of some version.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "engine/files/protocol/fap_status.h"
#include "tests/engine/files/indexed/indexed_driver.h"

namespace zep::engine::testing {

// Record k at version v as a test's writer makes it: its 8-byte key, the version's decimal
// digits, then bytes that follow from both.
using VersionedRecordOf = std::string (*)(uint32_t k, uint32_t v);

// Whether `record` is record k whole at some version as `versioned` makes it, the version's
// `digits` digits following the key; the version then goes to *version.
inline bool IsVersionMadeBy(VersionedRecordOf versioned, size_t digits, const std::string& record, uint32_t k,
                            uint32_t* version) {
  if (record.size() < 8 + digits || record.compare(0, 8, NumberedKey(k)) != 0) return false;
  *version = 0;
  for (size_t i = 8; i < 8 + digits; ++i) {
    if (record[i] < '0' || record[i] > '9') return false;
    *version = *version * 10 + static_cast<uint32_t>(record[i] - '0');
  }
  return record == versioned(k, *version);
}

// A new file at `path` holding records 0 to records - 1 at version 0.
inline void WriteFirstVersions(IndexedConnector& file, const std::string& path, uint32_t records,
                               VersionedRecordOf versioned) {
  ASSERT_EQ(file.Open(path, kKeyedOutput).status, 0u);
  for (uint32_t k = 0; k < records; ++k) ASSERT_EQ(file.Write(versioned(k, 0)).status, 0u);
  ASSERT_EQ(file.Close(), 0u);
}

// READs at random of records 0 to records - 1, which must be at version 0: they miss far more
// often than they hit, so that the pool forgets data blocks at their release for the rest of
// the open. *seed goes on from call to call.
inline void ReadFirstVersionsAtRandom(IndexedConnector& file, uint32_t records, uint32_t* seed,
                                      VersionedRecordOf versioned) {
  for (uint32_t i = 0; i < 600; ++i) {
    *seed = *seed * 1103515245u + 12345u;
    const uint32_t k = (*seed >> 8) % records;
    ASSERT_EQ(file.ReadByKey(0, NumberedKey(k)).record, versioned(k, 0));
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
