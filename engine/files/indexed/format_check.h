#pragma once
// Verification of an indexed file's invariants, straight from the disk (no pool, no locks):
// the KIB and its duplicates, one role per block, the free chain and its count, each key's
// tree (order, levels, leaf and level chains, separators equal to the children's high keys),
// entries per key equal to the record count, the data blocks the leaves name, and the
// trailers and checksums of version-4 files. Used by kvfcheck and by the tests.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/files/indexed/tree/format.h"

namespace zep::engine {

// A record as a data block holds it.
struct StoredRecord {
  std::string bytes;
  bool primeNamed = false;  // the prime key's index names it under its own key
  uint32_t block = 0;
  uint8_t number = 0;
};

struct IndexedFileCheck {
  IoKit kit;
  bool headerRead = false;
  std::vector<std::string> problems;  // one line per violation
  std::vector<std::string> notes;     // what is so without being a violation
  // Atomic updates logged and not yet applied: the blocks are judged only after the engine's
  // recovery (an OPEN for update and its CLOSE) has applied them, unless `homeBlocks` asks.
  bool recoveryPending = false;
  std::string dump;  // the structure, when asked for
  std::vector<uint64_t> entriesPerKey;
  std::vector<StoredRecord> records;  // every record of the data blocks, when asked for
};

struct IndexedCheckOptions {
  bool dump = false;            // describe the structure too
  bool records = true;          // each leaf entry against its record, and every record named once
  bool collectRecords = false;  // keep every record of the data blocks (for a rebuild)
  bool homeBlocks = false;      // judge the blocks as they are even while recovery is pending
};

// Checks the file at `path`.
IndexedFileCheck CheckIndexedFile(const std::string& path, const IndexedCheckOptions& options);
// With `dump` also describes its structure.
inline IndexedFileCheck CheckIndexedFile(const std::string& path, bool dump) {
  IndexedCheckOptions options;
  options.dump = dump;
  return CheckIndexedFile(path, options);
}

// Resets a stale open count and the damaged flag (with its error fields) in block 0 and its
// duplicate. Only for a file that CheckIndexedFile found sound apart from those; false with
// `error` set when the file cannot be written.
bool RepairIndexedFileHeader(const std::string& path, std::string* error);

}  // namespace zep::engine
