// Mutates the log map blocks and the log area of a small file with logged operations and runs
// recovery over it: every count and offset must be refused or bounded, never followed blindly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/files/indexed/log/atomic_io_log.h"
#include "tests/engine/files/indexed/log/log_file_image.h"

using zep::engine::LoggedBlockMap;
using zep::engine::testing::LogFileImage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint32_t R = LogFileImage::kFirstRing;
  constexpr uint32_t H = LogFileImage::kFirstHome;
  LogFileImage file;
  uint32_t after1 = file.LogOperation(R, 1, {H, H + 1}, 1);
  file.LogOperation(after1, 2, {H + 2}, 2);
  file.SetHomeLog(zep::engine::kLogOperationsLogged, R, after1, 1, 2, 1);
  LoggedBlockMap written;
  written.maxNumOfLoggedBlocks = LogFileImage::kRingBlocks;
  written.entries = {{H, R, 1}, {H + 1, R + 1, 1}, {0, R + 2, 1}};
  written.changeStamp[3] = 1;
  file.WriteMap(written);
  // The input: pairs of (position, value) within the map blocks, the ring and block 0's log fields.
  const uint32_t span = (LogFileImage::kFirstHome - LogFileImage::kFirstMap) * LogFileImage::kBlockSize;
  for (size_t i = 0; i + 2 < size; i += 3) {
    uint32_t at = (uint32_t{data[i]} << 8 | data[i + 1]) % (span + 32);
    if (at < span)
      file.Block(LogFileImage::kFirstMap + at / LogFileImage::kBlockSize)[at % LogFileImage::kBlockSize] = data[i + 2];
    else
      file.Block(0)[zep::engine::kib::kLogState + (at - span)] = data[i + 2];
  }
  std::vector<uint8_t> kib0 = file.Block(0);
  LoggedBlockMap* map = zep::engine::CreateLoggedBlockMap(nullptr, LogFileImage::kRingBlocks);
  zep::engine::LogDigest digest = zep::engine::DigestLoggedOperations(file, &kib0, LogFileImage::kBlockSize,
                                                                      LogFileImage::kUsable, size % 2 == 0, R, map);
  if (digest.status == 0) {
    if (map->entries.size() > map->maxNumOfLoggedBlocks) std::abort();
    for (const auto& entry : map->entries)
      if (entry.logBlock < R || entry.logBlock >= R + LogFileImage::kRingBlocks ||
          entry.homeBlock >= LogFileImage::kBlocks)
        std::abort();
  }
  zep::engine::FreeLoggedBlockMap(map);
  return 0;
}
