#pragma once
// The engine of a SORT statement: records are added one by one into a memory area of the
// configured size; a full area is sorted and written to a work file as a run; at the end the
// runs are merged, a pass at a time with at most (work files - 1) runs per merge, and the
// sorted records are read back one by one. When every record fits in the area no work file is
// made. Work files live in a private directory (made with mkdtemp under TMPDIR, else TMP, TEMP,
// /tmp) that is removed with them when the sort ends or fails. Equal records come out in the
// order they were added.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/os/os_file.h"
#include "engine/files/protocol/fap_status.h"
#include "engine/files/sort/sort_keys.h"

namespace zep::engine {

inline constexpr FapStatus kSortStatusNoMemory = 456;      // sort-merge error 301
inline constexpr FapStatus kSortStatusTooManyRuns = 1224;  // sort-merge error 304
inline constexpr FapStatus kSortStatusAtEnd = 16;
inline constexpr uint32_t kSortMaxRuns = 65535;

// The memory a sort may use: the configured size, capped by half of the physical memory.
uint64_t SortMemoryLimit(uint64_t configured);

// The directory the private work directories are made in: TMPDIR, else TMP, else TEMP, else /tmp.
std::string SortTemporaryBase();

class RecordSorter {
 public:
  RecordSorter();
  ~RecordSorter();
  RecordSorter(const RecordSorter&) = delete;
  RecordSorter& operator=(const RecordSorter&) = delete;

  // Prepares a sort of records of at most maxRecord bytes (456 when the memory holds fewer
  // than 10 records of that size or cannot be had). `workFiles` is INTERMEDIATE-FILES.
  FapStatus Begin(const SortKeys* keys, uint32_t maxRecord, uint64_t memorySize, unsigned workFiles);
  // Adds a record (at most maxRecord bytes); its sequence number is appended when the keys ask.
  FapStatus Add(const uint8_t* record, uint32_t length);
  // The input has ended. With `rewindable` the output can be read again from its start.
  FapStatus Finish(bool rewindable);
  // The next record in order (valid until the next call): 0, 16 at the end, or a failure.
  FapStatus Next(const uint8_t** record, uint32_t* length);
  // Restarts the output of a rewindable sort.
  FapStatus Rewind();
  // Frees the memory and removes every work file and the directory.
  void Discard();

  bool UsedWorkFiles() const { return usedWorkFiles_; }
  uint64_t Records() const { return sequence_; }
  // The private directory while work files exist ("" otherwise).
  const std::string& WorkDirectory() const { return directory_; }

 private:
  struct WorkFile;
  struct Run {
    unsigned file = 0;  // index into files_
    uint64_t offset = 0;
    uint64_t bytes = 0;
  };
  struct RunReader;

  FapStatus SpillArea();
  FapStatus SortArea();
  FapStatus NewWorkFile(unsigned* index);
  void DropWorkFile(unsigned index);
  FapStatus MergeInto(const std::vector<Run>& inputs, unsigned output, Run* result);
  FapStatus OpenReaders(const std::vector<Run>& inputs);
  int Pick();
  bool Less(uint32_t a, uint32_t b) const;

  const SortKeys* keys_ = nullptr;
  uint32_t maxRecord_ = 0;
  unsigned workFiles_ = 5;  // INTERMEDIATE-FILES: the most work files at one time
  unsigned fanIn_ = 4;
  uint8_t sequenceSize_ = 0;
  uint32_t sequence_ = 0;

  // The area: records from the bottom ({length u32, data, sequence}, 4-aligned), their
  // offsets from the top down.
  std::unique_ptr<uint8_t[]> area_;
  uint64_t areaSize_ = 0;
  uint64_t used_ = 0;
  uint64_t count_ = 0;

  std::string directory_;
  std::vector<std::unique_ptr<WorkFile>> files_;
  std::vector<Run> runs_;
  bool usedWorkFiles_ = false;

  // Output.
  bool finished_ = false;
  bool inMemory_ = false;
  uint64_t outputAt_ = 0;
  std::vector<std::unique_ptr<RunReader>> readers_;
  int lastWinner_ = -1;
};

}  // namespace zep::engine
