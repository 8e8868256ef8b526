// Log images whose checksum is wrong on the disk are never applied: an update complete in the
// ring but with one of its images damaged is dropped whole, however often the log is read
// (every lock of the file reads it again through the block pool).
#include <gtest/gtest.h>

#include "engine/files/indexed/format_check.h"
#include "engine/files/indexed/open.h"
#include "engine/files/indexed/tree/format.h"
#include "engine/files/pool/block_pool.h"
#include "engine/host/local_file_services.h"
#include "tests/engine/files/indexed/log/crash_workload.h"
#include "tests/support/file_test_support.h"

namespace zep::engine {
namespace {

using namespace testing;

constexpr uint32_t kBlock = 512;

class DamagedImageTest : public SmallBlockFileTest {
 protected:
  // The file as it stands when its first update has been acknowledged: the update's images are
  // in the ring, none applied.
  std::string LoggedUpdate(const CrashWorkload& w) {
    const std::string path = dir_.File("made.dat");
    EXPECT_EQ(MakeCrashFile(w, path), 0u);
    std::string bytes = ReadFileBytes(path);
    FapClient client;
    IndexedConnector file(client, w.description);
    EXPECT_EQ(file.Open(path, kKeyedInOut).status, 0u);
    StartWriteRecording();
    EXPECT_EQ(PlayOperation(file, w.operations[0]).status, 0u);
    for (const RecordedFileEvent& e : StopWriteRecording()) {
      if (e.barrier || e.file != path) continue;
      if (bytes.size() < e.offset + e.bytes.size()) bytes.resize(e.offset + e.bytes.size(), '\0');
      bytes.replace(e.offset, e.bytes.size(), reinterpret_cast<const char*>(e.bytes.data()), e.bytes.size());
    }
    EXPECT_EQ(file.Close(), 0u);
    return bytes;
  }
};

// The log blocks holding images of the update, in ring order from the first one in use.
std::vector<uint32_t> ImagesOf(const std::string& file) {
  const uint8_t* kib0 = reinterpret_cast<const uint8_t*>(file.data());
  const uint32_t first = LoadBe32(kib0 + kib::kFirstLogAreaBlock);
  const uint32_t count = LoadBe16(kib0 + kib::kNumberOfLogAreaBlocks);
  std::vector<uint32_t> images;
  uint32_t at = LoadBe32(kib0 + kib::kFirstUsedLogAreaBlock);
  for (uint32_t n = 0; n < count; ++n, at = at + 1 < first + count ? at + 1 : first) {
    const uint8_t* block = kib0 + size_t{at} * kBlock;
    if (!(block[1] & kBlockImageInLog) || LoadBe16(block + kBlock - kUnderfootSize + 6) != images.size() + 1) break;
    images.push_back(at);
    if (block[1] & kBlockLastImage) break;
  }
  return images;
}

TEST_F(DamagedImageTest, AnUpdateWithADamagedImageIsDroppedWhole) {
  const CrashWorkload w = MakeCrashWorkload(CrashFile(true), 12, 1, 21);
  const std::string logged = LoggedUpdate(w);
  const std::vector<uint32_t> images = ImagesOf(logged);
  ASSERT_GE(images.size(), 3u) << "the update logs its data, index and KIB blocks";

  struct Case {
    const char* name;
    std::vector<size_t> damaged;  // positions among the update's images
  };
  const Case cases[] = {
      {"its first image", {0}},
      {"its first two images", {0, 1}},
      {"an image in the middle", {1}},
      {"the image that ends it", {images.size() - 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = logged;
    for (size_t i : c.damaged) bytes[size_t{images[i]} * kBlock + 100] ^= 0x5A;  // the checksum left as it was
    const std::string path = dir_.File("damaged.dat");
    WriteFileBytes(path, bytes);
    for (int open = 0; open < 2; ++open) {
      FapClient client;
      IndexedConnector file(client, w.description);
      ASSERT_EQ(file.Open(path, kKeyedInOut).status, 0u);
      FapStatus failure = 0;
      auto scans = ScanEveryKey(file, &failure);
      EXPECT_EQ(failure, 0u) << FormatFapStatus(failure);
      EXPECT_EQ(MatchingState(w, scans, 0, 0), 0)
          << "open " << open << ": the update shows, state " << MatchingState(w, scans, 0, 1);
      EXPECT_EQ(file.Close(), 0u);
    }
    std::vector<std::string> problems = CheckIndexedFile(path, false).problems;
    EXPECT_TRUE(problems.empty()) << problems.front();
  }
}

}  // namespace
}  // namespace zep::engine
