#include "engine/base/memory_cells.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "message_capture.h"

namespace zep::engine {
namespace {

using testing::MessageTest;

constexpr const char* kOverhead = "DEALLOCATE/PRESET_MEMORY called with bashed cell overhead.";
constexpr const char* kTrailer = "DEALLOCATE/PRESET_MEMORY called with bashed cell trailer.";

class MemoryCellTest : public MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    InitMemoryCells();
    cellsAtStart_ = CountMemoryCells();
  }
  void TearDown() override {
    EXPECT_EQ(CountMemoryCells(), cellsAtStart_) << "a test left cells behind";
    TermMemoryCells();
    MessageTest::TearDown();
  }
  size_t cellsAtStart_ = 0;
};

TEST_F(MemoryCellTest, OddSizeRoundsUpToEvenWithGuardsAroundTheData) {
  unsigned char* data = nullptr;
  ASSERT_EQ(ALLOCATE_MEMORY(&data, 5, 0x1234), 0u);
  MemoryCell* cell = CheckMemoryCell(data);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->size, 6u);
  EXPECT_EQ(cell->Owner(), 0x1234u);
  EXPECT_EQ(std::memcmp(data - 4, "ALLC", 4), 0);
  EXPECT_EQ(std::memcmp(data + 6, "ALLC", 4), 0);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
  EXPECT_EQ(DEALLOCATE_MEMORY(data), 0u);
}

TEST_F(MemoryCellTest, RequestsThatCannotBeMetFailWithoutWrapping) {
  void* data = reinterpret_cast<void*>(1);
  EXPECT_EQ(ALLOCATE_MEMORY(&data, 0), kMemoryFailure);
  EXPECT_EQ(data, nullptr);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0], "ALLOCATE_MEMORY called with zero size");
  // Rounding UINT32_MAX up to even would wrap to 0.
  EXPECT_EQ(ALLOCATE_MEMORY(&data, UINT32_MAX), kMemoryFailure);
  EXPECT_EQ(data, nullptr);

  ASSERT_EQ(ALLOCATE_MEMORY(&data, 4), 0u);
  void* before = data;
  EXPECT_EQ(REALLOCATE_MEMORY(&data, UINT32_MAX - 2), kMemoryFailure);  // 4 + even(a) wraps
  EXPECT_EQ(data, before);
  EXPECT_NE(CheckMemoryCell(data), nullptr);
  EXPECT_EQ(DEALLOCATE_MEMORY(data), 0u);
}

TEST_F(MemoryCellTest, ABudgetBoundsTheBytesLiveCellsHoldTogether) {
  // Each cell costs its data and 36 bytes of header and guard.
  SetMemoryCellBudget(1000);
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(ALLOCATE_MEMORY(&first, 500), 0u);           // 536 held
  EXPECT_EQ(ALLOCATE_MEMORY(&second, 430), kMemoryFailure);  // 466 more would pass 1000
  EXPECT_EQ(second, nullptr);
  ASSERT_EQ(ALLOCATE_MEMORY(&second, 428), 0u);  // exactly 1000
  EXPECT_EQ(REALLOCATE_MEMORY(&second, 2), kMemoryFailure);
  EXPECT_NE(CheckMemoryCell(second), nullptr);
  // Released bytes can be taken again.
  EXPECT_EQ(DEALLOCATE_MEMORY(first), 0u);
  EXPECT_EQ(REALLOCATE_MEMORY(&second, 500), 0u);
  // A budget below what is held refuses everything until enough is released.
  SetMemoryCellBudget(100);
  EXPECT_EQ(ALLOCATE_MEMORY(&first, 2), kMemoryFailure);
  SetMemoryCellBudget(0);
  ASSERT_EQ(ALLOCATE_MEMORY(&first, 2), 0u);
  EXPECT_EQ(DEALLOCATE_MEMORY(first), 0u);
  EXPECT_EQ(DEALLOCATE_MEMORY(second), 0u);
}

TEST_F(MemoryCellTest, ReleasingTwiceIsCaughtAsDamagedOverhead) {
  void* data = nullptr;
  ASSERT_EQ(ALLOCATE_MEMORY(&data, 8), 0u);
  // A second release of the real block would read freed memory; a copy of the cell taken
  // just after its release shows what that release sees: the cleared front guard.
  alignas(16) unsigned char released[sizeof(MemoryCell) + 8 + 4];
  std::memcpy(released, CheckMemoryCell(data), sizeof released);
  EXPECT_EQ(DEALLOCATE_MEMORY(data), 0u);
  std::memset(released + offsetof(MemoryCell, frontGuard), 0, 4);
  EXPECT_EQ(DEALLOCATE_MEMORY(released + sizeof(MemoryCell)), kMemoryFailure);
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0], kOverhead);
}

TEST_F(MemoryCellTest, WritingPastTheDataIsCaughtAtPresetAndRelease) {
  unsigned char* data = nullptr;
  ASSERT_EQ(ALLOCATE_MEMORY(&data, 5), 0u);
  data[6] = 'X';  // one byte past the rounded size
  EXPECT_EQ(PRESET_MEMORY(data, 0x2020), kMemoryFailure);
  EXPECT_EQ(DEALLOCATE_MEMORY(data), kMemoryFailure);
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_EQ(Lines()[0], kTrailer);
  EXPECT_EQ(Lines()[1], kTrailer);
  // A damaged cell is never freed: mend it so that the fixture can release it.
  data[6] = 'A';
  EXPECT_EQ(DEALLOCATE_MEMORY(data), 0u);
}

TEST_F(MemoryCellTest, PresetFillsWordsLittleEndian) {
  unsigned char* data = nullptr;
  ASSERT_EQ(ALLOCATE_MEMORY(&data, 6), 0u);
  EXPECT_EQ(PRESET_MEMORY(data, 0x2020), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 6), "      ");
  EXPECT_EQ(PRESET_MEMORY(data, 0x4142), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 6), "BABABA");
  EXPECT_EQ(std::memcmp(data + 6, "ALLC", 4), 0);
  EXPECT_EQ(DEALLOCATE_MEMORY(data), 0u);
}

TEST_F(MemoryCellTest, GrowingKeepsTheDataAndZeroesTheNewBytes) {
  char* data = nullptr;
  void* other = nullptr;
  ASSERT_EQ(ALLOCATE_MEMORY(&data, 4), 0u);
  ASSERT_EQ(ALLOCATE_MEMORY(&other, 4), 0u);
  std::memcpy(data, "abcd", 4);
  ASSERT_EQ(REALLOCATE_MEMORY(&data, 4095), 0u);
  MemoryCell* cell = CheckMemoryCell(data);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->size, 4u + 4096u);
  EXPECT_EQ(std::string(data, 4), "abcd");
  for (size_t i = 4; i < 4100; ++i) ASSERT_EQ(data[i], 0) << i;
  // The list still links through the moved cell.
  EXPECT_EQ(CountMemoryCells(), cellsAtStart_ + 2);
  EXPECT_EQ(DEALLOCATE_MEMORY(data), 0u);
  EXPECT_EQ(DEALLOCATE_MEMORY(other), 0u);
}

TEST_F(MemoryCellTest, LastTerminationReportsDumpsAndReleasesEveryCell) {
  unsigned char* data = nullptr;
  ASSERT_EQ(ALLOCATE_MEMORY(&data, 16), 0u);
  PRESET_MEMORY(data, 0x3130);
  InitMemoryCells();  // a second user, as a file session is
  EXPECT_EQ(TermMemoryCells(), 0u);
  EXPECT_TRUE(Lines().empty()) << "only the last use reports";
  EXPECT_EQ(TermMemoryCells(), 0u);  // fixture's own use, the last one
  EXPECT_EQ(CountMemoryCells(), 0u);
  ASSERT_EQ(Lines().size(), 4u);
  EXPECT_EQ(Lines()[0], "Allocated cell list not empty upon termination.");
  // Second dump line: size, owner tag and front guard; third: the start of the data.
  EXPECT_EQ(Lines()[2], "1000 0000 0000 0000-0000 0000 414C 4C43");
  EXPECT_EQ(Lines()[3], "3031 3031 3031 3031-3031 3031 3031 3031");
  InitMemoryCells();  // the fixture's TearDown drops this one
  cellsAtStart_ = 0;
}

TEST_F(MemoryCellTest, DamagedListAtTerminationIsReported) {
  unsigned char* data = nullptr;
  ASSERT_EQ(ALLOCATE_MEMORY(&data, 2), 0u);
  data[2] = 0;  // rear guard broken
  EXPECT_EQ(TermMemoryCells(), kMemoryFailure);
  EXPECT_EQ(Lines().back(), "Allocated cell list bashed.");
  data[2] = 'A';
  EXPECT_EQ(DEALLOCATE_MEMORY(data), 0u);
  InitMemoryCells();
}

// ---- Lists ----

struct Item {
  ListItem links;
  int value;
};

std::vector<int> Values(ListItem* head) {
  std::vector<int> values;
  ListItem* cursor = head;
  while (ListNext(&cursor)) values.push_back(reinterpret_cast<Item*>(cursor)->value);
  return values;
}

TEST_F(MemoryCellTest, ListsLinkInOrderAndFreeMatchingItems) {
  ListItem head;
  ListInitHead(&head);
  EXPECT_EQ(head.flags, kListHeadFlag);
  EXPECT_FALSE(ListRemove(&head));
  EXPECT_EQ(head.next, &head);

  const uint16_t flags[] = {0x10, 0x20, 0x10, 0x40};
  for (int i = 0; i < 4; ++i) {
    Item* item = nullptr;
    ASSERT_EQ(ALLOCATE_MEMORY(&item, sizeof(Item)), 0u);
    item->links.flags = flags[i];
    item->value = i;
    ListInsertBefore(&head, &item->links);  // append
  }
  Item* first = nullptr;
  ASSERT_EQ(ALLOCATE_MEMORY(&first, sizeof(Item)), 0u);
  first->links.flags = 0x80;
  first->value = 9;
  ListInsertAfter(&head, &first->links);
  EXPECT_EQ(Values(&head), (std::vector<int>{9, 0, 1, 2, 3}));

  std::vector<int> backwards;
  ListItem* cursor = &head;
  while (ListPrev(&cursor)) backwards.push_back(reinterpret_cast<Item*>(cursor)->value);
  EXPECT_EQ(backwards, (std::vector<int>{3, 2, 1, 0, 9}));

  ListFreeMatching(0x10 | kListHeadFlag, &head);  // the head bit never frees the head
  EXPECT_EQ(Values(&head), (std::vector<int>{9, 1, 3}));
  ListFreeMatching(0xFFFF, &head);
  EXPECT_EQ(head.next, &head);
  EXPECT_EQ(head.prev, &head);
}

// ---- Scanner ----

struct ScanCase {
  const char* text;
  int delimiterCount;
  const char* delimiters;
  bool ended;
  uint32_t value;
  char delimiter;
};

TEST(ScanNumber, ReadsDigitsUpToADelimiter) {
  const ScanCase cases[] = {
      {"12 3,", 1, ",", true, 123, ','}, {"45;9", 2, ",;", true, 45, ';'},
      {"45x", 1, ",", false, 45, 0},     {"45", 1, ",", false, 45, 0},           // end of text is no delimiter
      {"45", 0, "", true, 45, 0},                                                // without delimiters every end counts
      {"45x", 0, "", true, 45, 'x'},     {"99999999999,", 1, ",", false, 0, 0},  // too large for 32 bits
  };
  for (const ScanCase& c : cases) {
    Scanner scanner{c.text, static_cast<uint32_t>(std::strlen(c.text)), 0};
    uint32_t value = 0;
    char delimiter = 0;
    EXPECT_EQ(ScanNumber(c.delimiterCount, c.delimiters, &scanner, &value, &delimiter), c.ended) << c.text;
    if (c.value != 0) {
      EXPECT_EQ(value, c.value) << c.text;
    }
    EXPECT_EQ(delimiter, c.delimiter) << c.text;
  }
}

TEST(ScanNumber, UpcaseLeavesNonAsciiAlone) {
  for (auto [in, out] :
       {std::pair{'a', 'A'}, {'z', 'Z'}, {'A', 'A'}, {'1', '1'}, {static_cast<char>(0xE4), static_cast<char>(0xE4)}}) {
    char c = in;
    UpcaseChar(&c);
    EXPECT_EQ(c, out);
  }
}

}  // namespace
}  // namespace zep::engine
