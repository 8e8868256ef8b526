/*
 * Builds a small indexed file in a scratch directory for tree tests to change, and supplies
 * helpers that compare decoded entries and windows. The TreeFile constructor sets up the buffer
 * pool and an open file, then Build fills the in-memory KIB, gives each key an empty root and adds
 * the shared data block. Tests then call the tree functions directly, which work on the current
 * file and the selected key, so SelectKey comes first. FlushAndCheck writes the result out and
 * judges it from the disk.
 */
#pragma once
// A fresh version-4 indexed file built directly on the format, KIB and tree modules: tiny
// blocks, a unique key and a key with duplicates, one data block that every entry names.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/memory_cells.h"
#include "engine/files/indexed/format_check.h"
#include "engine/files/indexed/log/kib.h"
#include "engine/files/indexed/tree/format.h"
#include "engine/files/indexed/tree/free_chain.h"
#include "engine/files/indexed/tree/tree_delete.h"
#include "engine/files/indexed/tree/tree_insert.h"
#include "engine/files/indexed/tree/tree_search.h"
#include "engine/files/pool/block_pool.h"
#include "engine/files/pool/block_trace.h"
#include "tests/support/file_test_support.h"

namespace zep::engine::testing {

// Keys are laid end to end in the record, in list order, one segment each.
struct TreeFileShape {
  uint32_t blockSize = 300;
  bool compressed = false;
  std::vector<std::pair<uint32_t, bool>> keys = {{24, false}, {12, true}};  // length, duplicates
};

// Construction and destruction set up and tear down the buffer pool, memory cells and current file
// that the tree functions share, so let one TreeFile go out of scope before making the next.
class TreeFile {
 public:
  explicit TreeFile(const TreeFileShape& shape) : shape_(shape) {
    InitMemoryCells();
    EXPECT_EQ(InitBufferPool(64 * 1024), 0u);
    path_ = dir_.File("tree.dat");
    WriteFileBytes(path_, "");
    OsFileParms file;
    file.name = path_;
    file.access = kOsAccessReadWrite;
    EXPECT_EQ(OsOpenFile(&file), 0u);
    SetCurrentPfdt(nullptr);
    EXPECT_EQ(IoPfdtCreate(file, 0, 100, kOrganisationIndexed), 0u);
    // The descriptor just created is the current one; it is kept here so that later calls can
    // select it again.
    pfdt_ = CurrentPfdt();
    pfdt_->organisation = kOrganisationIndexed;
    pfdt_->flags |= kPfFileAssignedExclusive | kPfBlockAddressed;
    pfdt_->buffers.blockSize = shape.blockSize;
    pfdt_->buffers.positioningSize = shape.blockSize;
    pfdt_->buffers.usableBlockSize = shape.blockSize - kTrailerSize;
    pfdt_->buffers.inxFlags = kPfiHasUnderfoot;
    auto part = std::make_unique<IndexedFilePart>();
    part_ = part.get();
    pfdt_->org = std::move(part);
    EXPECT_EQ(SetFileBufferLimits(3), 0u);
    // Runs last because it allocates and writes blocks through the pool and descriptor prepared
    // above. A fatal assertion in it leaves only Build, so the constructor still finishes and the
    // test goes on.
    Build();
  }

  ~TreeFile() {
    // Undoes the constructor in reverse: buffers go before the file is closed, and the descriptor
    // before the pool. dir_ is a member, so it outlives this body and the file is closed by then.
    SetCurrentPfdt(pfdt_);
    DiscardPfdtBuffers();
    OsClose(&pfdt_->os);
    IoPfdtFree();
    FreeBufferPool();
    TermMemoryCells();
  }

  IoKit& kit() { return part_->kit; }
  uint32_t dataBlock() const { return dataBlock_; }
  const std::string& path() const { return path_; }

  // The entries name a data block without records: the check leaves the records out.
  static IndexedCheckOptions IndexOnly(bool dump = false) {
    IndexedCheckOptions options;
    options.dump = dump;
    options.records = false;
    return options;
  }

  // Writes everything out and checks the file from the disk.
  IndexedFileCheck FlushAndCheck(uint32_t records) {
    SetCurrentPfdt(pfdt_);
    // Tree calls add index entries without writing records, so the test supplies the count. The
    // KIB is written before the flush so that the flush covers it too.
    kit().numberOfRecords = records;
    EXPECT_EQ(WriteKitToKib(true, false), 0u);
    EXPECT_EQ(FlushPfdtBuffers(kFlushWriteBlocks), 0u);
    return CheckIndexedFile(path_, IndexOnly());
  }

 private:
  void Build() {
    IoKit& k = kit();
    k.fileVersionNumber = 4;
    k.minimumReadVersion = k.minimumUpdateVersion = 4;
    k.minimumRecordSize = 1;
    k.maximumRecordSize = 100;
    k.blockSize = k.positionBlockSize = shape_.blockSize;
    k.keyCompression = shape_.compressed ? 2 : 1;
    // With the default shape, key 0 covers bytes 0 to 23 (highestEnd 24) and key 1 bytes 24 to 35
    // (highestEnd 36).
    uint32_t offset = 0;
    for (auto [length, duplicates] : shape_.keys) {
      IoKitKey key;
      key.segmentCount = 1;
      // Taken before the segment is pushed, so it is the index that segment will get.
      key.firstSegment = static_cast<uint32_t>(k.segments.size());
      key.keyLength = length;
      key.highestEnd = offset + length;
      key.attributes = duplicates ? kKeyDuplicatesAllowed : 0;
      key.levels = 1;
      k.segments.push_back({offset, length});
      k.keys.push_back(key);
      offset += length;
    }
    k.totalNumberOfKeys = static_cast<uint32_t>(k.keys.size());
    k.totalNumberOfSegments = static_cast<uint32_t>(k.segments.size());
    uint32_t kibBlocks = KibBlockCount(k.totalNumberOfSegments, k.UsableBlockSize());
    // The KIB occupies the blocks from 0 up to kibBlocks - 1, so allocation starts right behind
    // it.
    k.numberOfBlocks = k.nextUnusedBlock = k.firstFreeBlock = kibBlocks;
    part_->kitCurrent = true;
    for (uint32_t n = 0; n < k.keys.size(); ++n) {
      // A block must be written under the selection of its own key, otherwise invariant I1 breaks
      // in a checked build.
      ASSERT_TRUE(SelectKey(n));
      uint8_t* block = nullptr;
      uint32_t number = 0;
      ASSERT_EQ(AllocateBlock(&block, &number), 0u);
      IndexNode root;
      root.keyNumber = static_cast<uint8_t>(n);
      EncodeIndexBlock(root, block);
      ASSERT_EQ(WriteIndexBlock(block), 0u);
      k.keys[n].rootBlock = number;
    }
    uint8_t* data = nullptr;
    ASSERT_EQ(AllocateBlock(&data, &dataBlock_), 0u);
    std::memset(data, 0, k.UsableBlockSize());
    data[1] = kBlockData;
    ASSERT_EQ(WriteBuffer(data, 0), 0u);
    // Written again by FlushAndCheck, but first here, once the root numbers and block counts are
    // final for the empty trees.
    ASSERT_EQ(WriteKitToKib(true, false), 0u);
  }

  TreeFileShape shape_;
  ScratchDirectory dir_;
  std::string path_;
  IoPfdt* pfdt_ = nullptr;
  // Owned by pfdt_->org, so it and the reference from kit() are valid only while the descriptor
  // lives.
  IndexedFilePart* part_ = nullptr;
  uint32_t dataBlock_ = 0;
};

// The entries of a window read against those of another, field by field (`where` names the case).
inline void ExpectSameEntries(const std::vector<IndexEntry>& got, const std::vector<IndexEntry>& expected,
                              const std::string& where) {
  // Fatal, because the loop indexes got by the size of expected.
  ASSERT_EQ(got.size(), expected.size()) << where;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[i].key, expected[i].key) << where << " entry " << i;
    EXPECT_EQ(got[i].pointer, expected[i].pointer) << where << " entry " << i;
    EXPECT_EQ(got[i].recordNumber, expected[i].recordNumber) << where << " entry " << i;
    EXPECT_EQ(std::memcmp(got[i].duplicate, expected[i].duplicate, kDuplicateSize), 0) << where << " entry " << i;
  }
}

// A window read against another: its place, counts and entries.
inline void ExpectSameWindow(const EntryWindow& got, const EntryWindow& expected, const std::string& where) {
  EXPECT_EQ(got.first, expected.first) << where;
  EXPECT_EQ(got.start, expected.start) << where;
  EXPECT_EQ(got.end, expected.end) << where;
  EXPECT_EQ(got.count, expected.count) << where;
  EXPECT_EQ(got.firstPrefix, expected.firstPrefix) << where;
  EXPECT_EQ(got.nextPrefix, expected.nextPrefix) << where;
  ExpectSameEntries(got.entries, expected.entries, where);
}

// Leaf entries of `keys`, sorted: pointers from 100 and record numbers counting up, duplicate
// values counting up by two within a key value (gaps that probes fall into).
inline std::vector<IndexEntry> LeafEntriesOf(std::vector<std::string> keys) {
  // Equal keys must be neighbours for the count below; the vector is a copy, so the caller's order
  // stays.
  std::sort(keys.begin(), keys.end());
  std::vector<IndexEntry> entries(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    entries[i].pointer = static_cast<uint32_t>(100 + i);
    entries[i].recordNumber = static_cast<uint8_t>(i);
    entries[i].key = keys[i];
    uint32_t same = 0;
    // Counts the equal keys before this one: A, A, A, B get duplicate values 0, 2, 4, 0. The value
    // sits in one byte, so it ascends for at most 128 equal keys.
    for (size_t j = i; j > 0 && keys[j - 1] == keys[i]; --j) ++same;
    entries[i].duplicate[3] = static_cast<uint8_t>(same * 2);
  }
  return entries;
}

}  // namespace zep::engine::testing
