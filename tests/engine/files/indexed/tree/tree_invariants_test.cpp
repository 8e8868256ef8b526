// The trees' invariants (tree_search.h, free_chain.h) stop a checked build where a planted fault
// breaks them, and a sound workload keeps them.
#include <gtest/gtest.h>

#include "engine/core/invariant.h"
#include "tests/engine/files/indexed/tree/tree_fixture.h"

namespace zep::engine {
namespace {

using testing::TreeFile;
using testing::TreeFileShape;

std::string KeyOf(int n, size_t length) {
  std::string key = std::to_string(100000 + n);
  key.resize(length, ' ');
  return key;
}

// Faults a caller could make: writing a block under another key's selection (I1), storing a
// node without asking whether it fits its block (I2), freeing a block twice (I5).
TEST(TreeInvariants, APlantedFaultStopsACheckedBuildWhereItIsMade) {
  if (!ZEP_INVARIANT_CHECKS) GTEST_SKIP() << "the invariants are checked in the sanitizer and fuzz builds";
  TreeFile file(TreeFileShape{300, false, {{24, false}, {12, true}}});
  ASSERT_TRUE(SelectKey(0));
  EXPECT_DEATH(
      {
        uint8_t* block = nullptr;
        IgnoreStatus(FetchBlock(file.kit().keys[1].rootBlock, &block));
        IgnoreStatus(WriteIndexBlock(block));
      },
      "invariant I1 broken");
  EXPECT_DEATH(
      {
        TreeNode root;
        root.number = file.kit().keys[0].rootBlock;
        IgnoreStatus(FetchBlock(root.number, &root.block));
        root.node.keyNumber = 0;
        // 24-byte keys with a 5-byte head: 300 bytes hold fewer than 10 of them.
        for (int n = 0; n < 12; ++n) {
          IndexEntry entry;
          entry.pointer = file.dataBlock();
          entry.key = KeyOf(n, 24);
          root.node.entries.push_back(entry);
        }
        IgnoreStatus(WriteNode(&root));
      },
      "invariant I2 broken");
  EXPECT_DEATH(
      {
        uint8_t* block = nullptr;
        uint32_t number = 0;
        IgnoreStatus(AllocateBlock(&block, &number));
        IndexNode node;
        EncodeIndexBlock(node, block);
        IgnoreStatus(FreeBlock(block));
        IgnoreStatus(FetchBlock(number, &block));
        IgnoreStatus(FreeBlock(block));
      },
      "invariant I5 broken");
}

// Inserts in an order that splits leaves and parents, then deletes that merge them and collapse
// the roots, for a unique key and a key with duplicates: every change passes the checks of a
// checked build, and the file checks sound.
TEST(TreeInvariants, SplitsMergesAndRootChangesKeepThem) {
  for (bool compressed : {false, true}) {
    TreeFile file(TreeFileShape{300, compressed, {{24, false}, {12, true}}});
    constexpr int kKeys = 1000;
    auto change = [&file](int n, bool insert) {
      uint8_t duplicate[kDuplicateSize] = {0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
      const uint8_t record = static_cast<uint8_t>(n % 200);
      for (uint32_t key = 0; key < 2; ++key) {
        EXPECT_TRUE(SelectKey(key));
        const std::string value = key == 0 ? KeyOf(n, 24) : KeyOf(n % 40, 12);
        const uint8_t* dup = key == 0 ? nullptr : duplicate;
        bool beyond = false;
        FapStatus status = insert ? InsertKey(record, file.dataBlock(), dup, value, &beyond)
                                  : DeleteKeyEntry(file.dataBlock(), record, dup, value);
        EXPECT_EQ(status, 0u) << (insert ? "insert " : "delete ") << n << " key " << key;
      }
    };
    for (int i = 0; i < kKeys; ++i) change((i * 7919) % kKeys, true);
    EXPECT_GE(file.kit().keys[0].levels, 3) << "the inserts grew the tree";
    for (int n = 0; n < kKeys - 3; ++n) change(n, false);
    EXPECT_EQ(file.kit().keys[0].levels, 1) << "the deletes shrank it to its root";
    EXPECT_EQ(file.kit().keys[1].levels, 1);
    IndexedFileCheck check = file.FlushAndCheck(3);
    EXPECT_TRUE(check.problems.empty()) << (compressed ? "compressed: " : "fixed: ") << check.problems.front();
    EXPECT_EQ(check.entriesPerKey, (std::vector<uint64_t>{3, 3}));
  }
}

}  // namespace
}  // namespace zep::engine
