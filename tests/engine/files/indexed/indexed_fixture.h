/*
 * Writes a single block of zeros to a scratch file, opens it, and hangs an indexed part with a
 * hand-filled kit on it, so that pool and tree code can run with no file statement behind it.
 * MakeFile leaves the new file current and keeps its descriptor in pfdt_. TearDown uses that
 * pointer to release the open files first, then the buffers, the system file and the descriptor,
 * and last the pool and the memory cells.
 */
#pragma once
// A physical indexed file made directly on the block pool, without OPEN: an exclusive file
// with a kit of the given block size and version, for tests of the storage layers.
#include <gtest/gtest.h>

#include <string>

#include "engine/base/memory_cells.h"
#include "engine/files/indexed/tree/format.h"
#include "engine/files/os/os_file.h"
#include "engine/files/pool/block_pool.h"
#include "tests/support/file_test_support.h"

namespace zep::engine::testing {

class RawIndexedFile : public ::testing::Test {
 protected:
  void TearDown() override {
    if (pfdt_ != nullptr) {
      SetCurrentPfdt(pfdt_);
      while (pfdt_->firstLfdt != nullptr) {
        SetCurrentFile(pfdt_->firstLfdt);
        IoLfdtFree();
      }
      SetCurrentPfdt(pfdt_);
      DiscardPfdtBuffers();
      OsClose(&pfdt_->os);
      IoPfdtFree();
    }
    FreeBufferPool();
    TermMemoryCells();
  }

  // The kit returned belongs to pfdt_ and is gone after TearDown. Call this once per test, since
  // TearDown releases only the file pfdt_ points to.
  IoKit& MakeFile(uint32_t blockSize, uint32_t version = 2, uint32_t duplicateKeys = 0, uint8_t compression = 1,
                  bool shared = false) {
    InitMemoryCells();
    EXPECT_EQ(InitBufferPool(256000), 0u);
    std::string path = dir_.File("raw.ix");
    WriteFileBytes(path, std::string(blockSize, '\0'));
    OsFileParms file;
    file.name = path;
    file.access = kOsAccessReadWrite;
    EXPECT_EQ(OsOpenFile(&file), 0u);
    SetCurrentPfdt(nullptr);
    EXPECT_EQ(IoPfdtCreate(file, 0, 0, kOrganisationIndexed), 0u);
    pfdt_ = CurrentPfdt();
    pfdt_->flags |= kPfBlockAddressed | (shared ? 0 : kPfFileAssignedExclusive);
    SetLockLimits(&pfdt_->os, kSmallFileLockLimit);
    pfdt_->os.recordLockLimit = pfdt_->os.lockBase / 2;
    auto part = std::make_unique<IndexedFilePart>();
    IoKit& kit = part->kit;
    kit.fileVersionNumber = version;
    kit.blockSize = kit.positionBlockSize = blockSize;
    kit.numberOfBlocks = 1;
    kit.firstFreeBlock = kit.nextUnusedBlock = 1;
    kit.allocationIncrement = 8;
    kit.numberOfDuplicateKeys = duplicateKeys;
    kit.dataCompression = compression;
    kit.maximumRecordSize = blockSize;
    // Moving the pointer does not move the part it owns, so the reference kit stays good below and
    // for the caller.
    pfdt_->org = std::move(part);
    pfdt_->buffers.blockSize = pfdt_->buffers.positioningSize = blockSize;
    pfdt_->buffers.usableBlockSize = kit.UsableBlockSize();
    if (version >= 4) pfdt_->buffers.inxFlags |= kPfiHasUnderfoot;
    EXPECT_EQ(SetFileBufferLimits(4), 0u);
    EXPECT_EQ(IoLfdtCreate(0, 0, 0, 0, 0), 0u);
    return kit;
  }

  std::string Path() const { return dir_.File("raw.ix"); }

  IoPfdt* pfdt_ = nullptr;
  ScratchDirectory dir_;
};

}  // namespace zep::engine::testing
