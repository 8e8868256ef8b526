#pragma once
// An exclusive version-4 indexed file with an atomic-I/O log on the block pool and a real file:
// a KIB with its duplicate, log map blocks, a ring and home data blocks (LogFileImage's layout).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/files/indexed/log/atomic_io.h"
#include "engine/files/indexed/log/atomic_io_log.h"
#include "engine/files/indexed/log/kib.h"
#include "tests/engine/files/indexed/log/log_file_image.h"
#include "tests/engine/files/indexed/indexed_fixture.h"

namespace zep::engine::testing {

constexpr uint32_t R = LogFileImage::kFirstRing;
constexpr uint32_t H = LogFileImage::kFirstHome;

class AtomicIoOnPool : public RawIndexedFile {
 protected:
  void SetUp() override {
    IoKit& kit = MakeFile(LogFileImage::kBlockSize, 4);
    kit.numberOfBlocks = kit.nextUnusedBlock = kit.firstFreeBlock = LogFileImage::kBlocks;
    kit.kitFlags |= kKitAtomicIo;
    kit.numberOfLogMapBlocks = LogFileImage::kMapBlocks;
    kit.firstLogMapBlock = LogFileImage::kFirstMap;
    kit.firstLogAreaBlock = R;
    kit.numberOfLogAreaBlocks = LogFileImage::kRingBlocks;
    kit.logBlocksPerOperation = 4;
    kit.firstDuplicateKibBlock = LogFileImage::kDuplicate;
    kit.firstUsedLogAreaBlock = kit.nextAvailableLogAreaBlock = R;
    kit.firstLogOperationNumber = kit.nextLogOperationNumber = 1;
    kit.logState = kLogEmpty;
    KeyDescription prime;
    prime.length = 4;
    prime.levels = 1;
    prime.rootBlock = LogFileImage::kBlocks - 1;
    ASSERT_EQ(BuildKeyTable({prime}, &kit), 0u);
    kit.totalNumberOfSegments = kit.totalNumberOfKeys = 1;
    // The file's block 0 and its duplicate hold this kit.
    EncodeKibHeader(kit, image_.Block(0).data());
    EncodeKeyDescription(prime, image_.Block(0).data() + kKibHeaderSize);
    image_.Seal(0);
    image_.Block(LogFileImage::kDuplicate) = image_.Block(0);
    image_.Block(LogFileImage::kDuplicate)[1] = kBlockDuplicateKib;
    image_.Seal(LogFileImage::kDuplicate);
    for (uint32_t b = H; b < LogFileImage::kBlocks; ++b) {
      image_.Block(b) = std::vector<uint8_t>(LogFileImage::kBlockSize, 0);
      std::vector<uint8_t> content = LogFileImage::DataContent(0xEE);
      std::copy(content.begin(), content.end(), image_.Block(b).begin());
      image_.Seal(b);
    }
    ASSERT_EQ(OpenAtomicLog(), 0u);
    CurrentIndexedPart()->kitCurrent = true;
  }

  void TearDown() override {
    if (pfdt_ != nullptr) {
      SetCurrentPfdt(pfdt_);
      CloseAtomicLog();
    }
    RawIndexedFile::TearDown();
  }

  // Writes the image to the file and drops what the pool holds of it.
  void Store() {
    DiscardPfdtBuffers();
    int fd = ::open(dir_.File("raw.ix").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (uint32_t b = 0; b < LogFileImage::kBlocks; ++b)
      ASSERT_EQ(::pwrite(fd, image_.Block(b).data(), LogFileImage::kBlockSize, off_t{b} * LogFileImage::kBlockSize),
                static_cast<ssize_t>(LogFileImage::kBlockSize));
    ::close(fd);
  }
  std::vector<uint8_t> OnDisk(uint32_t block) {
    std::string bytes = ReadFileBytes(dir_.File("raw.ix"));
    return std::vector<uint8_t>(bytes.begin() + block * LogFileImage::kBlockSize,
                                bytes.begin() + (block + 1) * LogFileImage::kBlockSize);
  }
  // Operation 1 changes H and H + 1, operation 2 changes H + 2: both complete in the ring, the
  // home KIB written as operation 1 began.
  void LogTwoOperations(bool completeSecond) {
    uint32_t after1 = image_.LogOperation(R, 1, {H, H + 1}, 1);
    image_.LogOperation(after1, 2, {H + 2}, 2, completeSecond);
    image_.SetHomeLog(kLogOperationsLogged, R, R, 1, 1, 0);
    Store();
  }
  void ExpectHome(uint32_t block, uint8_t marker) {
    std::vector<uint8_t> home = OnDisk(block);
    EXPECT_EQ(home[1], kBlockData) << "block " << block;
    EXPECT_EQ(home[100], marker) << "block " << block;
    ImageTrailer trailer = ReadImageTrailer(home.data(), LogFileImage::kBlockSize);
    EXPECT_EQ(trailer.homeBlock, block);
    EXPECT_TRUE(trailer.checksumOk) << "block " << block;
  }
  LoggedBlockMap& Map() { return *CurrentIndexedPart()->loggedBlockMap; }
  IoKit& Kit() { return CurrentIndexedPart()->kit; }

  LogFileImage image_;
};

}  // namespace zep::engine::testing
