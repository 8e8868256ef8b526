#include "engine/files/indexed/store/record_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/files/indexed/store/compress.h"
#include "engine/files/indexed/tree/format.h"
#include "tests/engine/files/indexed/indexed_fixture.h"

namespace zep::engine {
namespace {

using Bytes = std::vector<uint8_t>;

// A data block of `usable` bytes holding slots of the given numbers, each with a 2-byte record.
Bytes DataBlockWith(const std::vector<int>& numbers, uint32_t usable = 1024) {
  Bytes block(usable, 0);
  block[1] = kBlockDataWithSpace;
  uint32_t at = kDataBlockHeaderSize;
  for (int n : numbers) {
    block[at + 1] = static_cast<uint8_t>(n);
    StoreBe16(&block[at + 2], 2);
    block[at + 4] = 'r';
    block[at + 5] = static_cast<uint8_t>(n);
    at += 6;
  }
  StoreBe16(&block[kDataUsedLengthOffset], at);
  return block;
}

struct NumberCase {
  const char* name;
  std::vector<int> numbers;
  bool sound;
  bool full;
  uint8_t number;
  uint32_t offset;
};

TEST(DataBlockSlots, ChooseTheNumberOfANewRecord) {
  std::vector<int> upTo255;
  for (int n = 1; n <= 255; ++n) upTo255.push_back(n);
  std::vector<int> gaps = {1, 2, 5, 6};
  for (int n = 9; n <= 255; ++n) gaps.push_back(n);
  const NumberCase cases[] = {
      {"empty block", {}, true, false, 1, 8},
      {"after the last", {1, 2, 7}, true, false, 8, 8 + 18},
      {"last gap's lowest number when 255 is taken", gaps, true, false, 7, 8 + 4 * 6},
      {"all numbers taken", upTo255, true, true, 0, 0},
      {"numbers not ascending", {3, 2}, false, false, 0, 0},
  };
  for (const auto& c : cases) {
    Bytes block = DataBlockWith(c.numbers, 2048);
    uint8_t number = 0;
    uint32_t offset = 0;
    bool full = false;
    bool sound = ChooseRecordNumber(block.data(), 2048, 0, &number, &offset, &full);
    EXPECT_EQ(sound, c.sound) << c.name;
    if (!sound) continue;
    EXPECT_EQ(full, c.full) << c.name;
    if (full) continue;
    EXPECT_EQ(number, c.number) << c.name;
    EXPECT_EQ(offset, c.offset) << c.name;
  }
}

TEST(DataBlockSlots, FindingARecordNeverReadsPastTheUsedLength) {
  DataSlot slot;
  Bytes block = DataBlockWith({1, 3, 4});
  ASSERT_TRUE(FindRecordSlot(block.data(), 1024, 0, 3, &slot));
  EXPECT_EQ(slot.offset, 14u);
  EXPECT_EQ(slot.storedLength, 2u);
  EXPECT_FALSE(FindRecordSlot(block.data(), 1024, 0, 2, &slot)) << "a missing number";
  EXPECT_FALSE(FindRecordSlot(block.data(), 1024, 0, 5, &slot)) << "past the last";

  Bytes longSlot = block;
  StoreBe16(&longSlot[8 + 6 + 6 + 2], 3);  // record 4 would end past the used length
  EXPECT_FALSE(FindRecordSlot(longSlot.data(), 1024, 0, 4, &slot));
  Bytes overUsed = block;
  StoreBe16(&overUsed[kDataUsedLengthOffset], 1025);
  EXPECT_FALSE(FindRecordSlot(overUsed.data(), 1024, 0, 1, &slot));
  Bytes notData = block;
  notData[1] = kBlockIndex;
  EXPECT_FALSE(FindRecordSlot(notData.data(), 1024, 0, 1, &slot));
  // With one duplicate key the header is 8 bytes: the same bytes no longer parse.
  EXPECT_FALSE(FindRecordSlot(block.data(), 1024, 1, 4, &slot));
}

// A slot whose record runs past the used length, or a used length that ends inside a slot's
// header, hides that slot and every slot after it: the walk cannot step over it. The slots
// before it are found as in a sound block.
TEST(DataBlockSlots, ADamagedSlotHidesItselfAndTheSlotsAfterIt) {
  const std::vector<int> numbers = {1, 3, 4};
  const uint32_t slotOffsets[] = {8, 14, 20};
  struct Damage {
    const char* name;
    uint32_t slot;          // index of the damaged slot
    uint16_t storedLength;  // its new stored length (0: the used length cut instead)
  };
  const Damage damages[] = {
      {"first record ends one byte past the used length", 0, 2 + 12 + 1},
      {"middle record of the longest length", 1, 0xFFFF},
      {"last record ends one byte past the used length", 2, 2 + 1},
      {"used length ends inside the last header", 2, 0},
  };
  for (const Damage& d : damages) {
    Bytes block = DataBlockWith(numbers);
    if (d.storedLength != 0)
      StoreBe16(&block[slotOffsets[d.slot] + 2], d.storedLength);
    else
      StoreBe16(&block[kDataUsedLengthOffset], slotOffsets[d.slot] + 3);
    for (uint32_t i = 0; i < numbers.size(); ++i) {
      DataSlot slot;
      const bool found = FindRecordSlot(block.data(), 1024, 0, static_cast<uint8_t>(numbers[i]), &slot);
      EXPECT_EQ(found, i < d.slot) << d.name << ", record " << numbers[i];
      if (found) {
        EXPECT_EQ(slot.offset, slotOffsets[i]) << d.name;
      }
    }
  }
}

// The walk as the layout reads: slot by slot from offset 8 by their sizes, never reading a
// header at or past the used length, until a number not below the one sought.
bool ReferenceFindSlot(const Bytes& block, uint32_t usable, uint32_t duplicateKeys, uint8_t number, DataSlot* slot) {
  if (block[1] != kBlockData && block[1] != kBlockDataWithSpace) return false;
  const uint32_t used = LoadBe16(&block[kDataUsedLengthOffset]);
  if (used < kDataBlockHeaderSize || used > usable) return false;
  const uint32_t header = SlotHeaderSize(duplicateKeys);
  for (uint32_t at = kDataBlockHeaderSize; at < used;) {
    if (at + header > used) return false;
    const uint32_t storedLength = LoadBe16(&block[at + header - 2]);
    if (block[at + 1] >= number) {
      if (at + header + storedLength > used) return false;
      *slot = {at, header + storedLength, storedLength, block[at + 1]};
      return block[at + 1] == number;
    }
    at += header + storedLength;
  }
  return false;
}

// Blocks of slots of every size up to the usable end, sound and with one field damaged (a
// stored length, a number, the used length): every number is found, or not, where the walk
// from the start finds it, also through kept slot places, sought in any order (the walk then
// goes on from where an earlier search left it).
TEST(DataBlockSlots, FindsEachRecordWhereTheWalkFromTheStartDoes) {
  std::mt19937 random(5);
  const uint32_t usable = 1024;
  for (uint32_t duplicateKeys : {0u, 2u}) {
    const uint32_t header = SlotHeaderSize(duplicateKeys);
    for (int trial = 0; trial < 400; ++trial) {
      Bytes block(usable, 0);
      block[1] = trial % 2 ? kBlockData : kBlockDataWithSpace;
      uint32_t at = kDataBlockHeaderSize;
      uint32_t number = 0;
      std::vector<uint32_t> offsets;
      while (number < 250) {
        const uint32_t storedLength = random() % 40;
        if (at + header + storedLength > usable) break;
        number += 1 + random() % 2;
        block[at + 1] = static_cast<uint8_t>(number);
        StoreBe16(&block[at + header - 2], storedLength);
        offsets.push_back(at);
        at += header + storedLength;
      }
      StoreBe16(&block[kDataUsedLengthOffset], at);
      switch (trial % 4) {
        case 1:  // a stored length
          StoreBe16(&block[offsets[random() % offsets.size()] + header - 2], random() % 0x10000);
          break;
        case 2:  // a number
          block[offsets[random() % offsets.size()] + 1] = static_cast<uint8_t>(random());
          break;
        case 3:  // the used length
          StoreBe16(&block[kDataUsedLengthOffset], random() % (usable + 16));
          break;
      }
      // Each trial's block under a number of its own: the places of another block's bytes
      // never describe it. The places are searched in a shuffled order, twice over.
      DataSlotPlaces places;
      std::vector<uint32_t> order(512);
      for (uint32_t i = 0; i < order.size(); ++i) order[i] = i % 256;
      std::shuffle(order.begin(), order.end(), random);
      for (uint32_t sought = 0; sought < 256; ++sought) {
        DataSlot slot, expected, kept;
        const bool found = FindRecordSlot(block.data(), usable, duplicateKeys, static_cast<uint8_t>(sought), &slot);
        const bool walked = ReferenceFindSlot(block, usable, duplicateKeys, static_cast<uint8_t>(sought), &expected);
        const uint8_t other = static_cast<uint8_t>(order[sought]), another = static_cast<uint8_t>(order[sought + 256]);
        for (uint8_t keptSought : {other, another}) {
          DataSlot reference;
          const bool placed =
              FindRecordSlotThrough(&places, 100 + trial, block.data(), usable, duplicateKeys, keptSought, &kept);
          ASSERT_EQ(placed, ReferenceFindSlot(block, usable, duplicateKeys, keptSought, &reference))
              << "trial " << trial << ", record " << int{keptSought} << " through the places";
          if (placed) {
            EXPECT_EQ(kept.offset, reference.offset);
            EXPECT_EQ(kept.size, reference.size);
            EXPECT_EQ(kept.storedLength, reference.storedLength);
            EXPECT_EQ(kept.number, reference.number);
          }
        }
        ASSERT_EQ(found, walked) << "trial " << trial << ", record " << sought;
        if (!found) continue;
        EXPECT_EQ(slot.offset, expected.offset);
        EXPECT_EQ(slot.size, expected.size);
        EXPECT_EQ(slot.storedLength, expected.storedLength);
        EXPECT_EQ(slot.number, expected.number);
      }
    }
  }
}

class RecordStoreTest : public testing::RawIndexedFile {
 protected:
  Bytes Read(RecordAddress address) {
    FoundRecord found;
    EXPECT_EQ(GetRecord(address, &found), 0u);
    if (found.block == nullptr) return {};
    IoKit& kit = CurrentIndexedPart()->kit;
    Bytes out(kit.maximumRecordSize);
    auto result =
        DecompressRecord(found.Stored(), found.slot.storedLength, kit.dataCompression,
                         {kit.spaceCharacter, kit.zeroCharacter}, out.data(), static_cast<uint32_t>(out.size()), 0);
    EXPECT_EQ(result.status, 0u);
    out.resize(result.length);
    ReleaseFoundRecord(&found);
    return out;
  }
  // Records 1 and 2 of 10 bytes and record 3 of 30 in one block, and record 3 read twice (the
  // first read notes the block, the second its slots). Record 3 holds, 10 bytes in, the bytes
  // of a slot header of its own number: where it lies before a removal of record 2 those
  // bytes stand after it.
  struct ThreeRecords {
    Bytes one, two, three;
    RecordAddress a1, a2, a3;
  };
  ThreeRecords PutThreeAndReadTheLast() {
    ThreeRecords r{RecordOf(1, 10), RecordOf(2, 10), RecordOf(3, 30), {}, {}, {}};
    const uint8_t header[] = {0, 3, 0, 2};  // record 3, 2 bytes long
    std::copy(std::begin(header), std::end(header), r.three.begin() + 10);
    EXPECT_EQ(PutRecord(r.one.data(), 10, nullptr, false, &r.a1), 0u);
    EXPECT_EQ(PutRecord(r.two.data(), 10, nullptr, false, &r.a2), 0u);
    EXPECT_EQ(PutRecord(r.three.data(), 30, nullptr, false, &r.a3), 0u);
    EXPECT_EQ(Read(r.a3), r.three);
    EXPECT_EQ(Read(r.a3), r.three);
    return r;
  }
  static Bytes RecordOf(int key, size_t length) {
    Bytes r(length, ' ');
    std::string k = std::to_string(key);
    std::copy(k.begin(), k.begin() + static_cast<std::ptrdiff_t>(std::min(k.size(), length)), r.begin());
    return r;
  }
};

TEST_F(RecordStoreTest, StoresReplacesAndRemovesRecordsAgainstAModel) {
  for (uint8_t compression : {kDataCompressionOff, kDataCompressionOn}) {
    SCOPED_TRACE(compression);
    IoKit& kit = MakeFile(256, 2, 1, compression);
    std::mt19937 random(compression);
    std::map<uint64_t, Bytes> model;
    uint8_t duplicates[4] = {0, 0, 0, 7};
    for (int step = 0; step < 600; ++step) {
      int action = random() % 4;
      if (action <= 1 || model.empty()) {
        RecordAddress address;
        Bytes record = RecordOf(step, 1 + random() % 120);
        ASSERT_EQ(PutRecord(record.data(), static_cast<uint32_t>(record.size()), duplicates, false, &address), 0u);
        uint64_t key = uint64_t{address.block} << 8 | address.number;
        ASSERT_EQ(model.count(key), 0u) << "address given twice";
        model[key] = record;
      } else {
        auto it = model.begin();
        std::advance(it, random() % model.size());
        RecordAddress address{static_cast<uint32_t>(it->first >> 8), static_cast<uint8_t>(it->first)};
        if (action == 2) {
          Bytes record = RecordOf(step, 1 + random() % 200);
          ASSERT_EQ(PutRecord(record.data(), static_cast<uint32_t>(record.size()), duplicates, false, &address), 0u);
          model.erase(it);
          model[uint64_t{address.block} << 8 | address.number] = record;
        } else {
          ASSERT_EQ(RemoveRecord(address), 0u);
          model.erase(it);
        }
      }
      ASSERT_EQ(kit.numberOfRecords, model.size());
      // A read between the changes: its walk keeps the places of its block's slots, which the
      // next change of the block must forget.
      if (!model.empty()) {
        auto it = model.begin();
        std::advance(it, random() % model.size());
        ASSERT_EQ(Read({static_cast<uint32_t>(it->first >> 8), static_cast<uint8_t>(it->first)}), it->second)
            << "step " << step;
      }
    }
    for (const auto& [key, record] : model)
      ASSERT_EQ(Read({static_cast<uint32_t>(key >> 8), static_cast<uint8_t>(key)}), record);
    // Every block of the free-space chain is type 7.
    uint32_t chained = 0;
    for (uint32_t b = kit.firstSpaceDataBlock; b != 0 && chained < kit.numberOfBlocks; ++chained) {
      uint8_t* block = nullptr;
      ASSERT_EQ(FetchBlock(b, &block), 0u);
      EXPECT_EQ(BlockType(block), kBlockDataWithSpace);
      b = BlockChainPointer(block);
      ReleaseBuffer(block);
    }
    EXPECT_LT(chained, kit.numberOfBlocks);
    TearDown();
    pfdt_ = nullptr;
  }
}

// A block whose slots reads walked, changed by a removal and a new record that leave its used
// length as it was: the next read finds the record where it lies now. Where it lay before,
// inside its own bytes now, stand the bytes of a slot header of the same number.
TEST_F(RecordStoreTest, AReadAfterChangesThatKeepTheUsedLengthFindsTheRecordWhereItLiesNow) {
  MakeFile(1024, 2, 0, kDataCompressionOff);
  const ThreeRecords r = PutThreeAndReadTheLast();
  const Bytes four = RecordOf(4, 10);
  RecordAddress a4;
  ASSERT_EQ(RemoveRecord(r.a2), 0u);
  ASSERT_EQ(PutRecord(four.data(), 10, nullptr, false, &a4), 0u);
  ASSERT_EQ(a4.block, r.a3.block);
  ASSERT_EQ(a4.number, 4);
  EXPECT_EQ(Read(r.a3), r.three);
  EXPECT_EQ(Read(a4), four);
  EXPECT_EQ(Read(r.a1), r.one);
}

// A replacement or removal of a record just read takes the slot the read found, but only while
// the block is as the read saw it: after changes that leave the used length as it was, where
// the record lay stand the bytes of a slot header of the same number, inside its own bytes.
TEST_F(RecordStoreTest, AChangeOfARecordReadBeforeFindsItWhereItLiesNow) {
  for (bool remove : {false, true}) {
    for (bool changedBetween : {false, true}) {
      SCOPED_TRACE(std::string(remove ? "remove" : "replace") + (changedBetween ? ", block changed between" : ""));
      IoKit& kit = MakeFile(1024, 2, 0, kDataCompressionOff);
      const ThreeRecords r = PutThreeAndReadTheLast();
      const Bytes four = RecordOf(4, 10), other = RecordOf(5, 30);
      RecordAddress a1 = r.a1, a2 = r.a2, a3 = r.a3, a4;
      const Bytes &one = r.one, &two = r.two;
      if (changedBetween) {
        ASSERT_EQ(RemoveRecord(a2), 0u);
        ASSERT_EQ(PutRecord(four.data(), 10, nullptr, false, &a4), 0u);
        ASSERT_EQ(a4.block, a3.block);
      }
      const RecordAddress replaced = a3;
      if (remove) {
        ASSERT_EQ(RemoveRecord(a3), 0u);
      } else {
        ASSERT_EQ(PutRecord(other.data(), 30, nullptr, false, &a3), 0u);
        EXPECT_EQ(a3.block, replaced.block);
        EXPECT_EQ(a3.number, replaced.number);
        EXPECT_EQ(Read(a3), other);
      }
      EXPECT_EQ(Read(a1), one);
      if (changedBetween) {
        EXPECT_EQ(Read(a4), four);
      } else {
        EXPECT_EQ(Read(a2), two);
      }
      EXPECT_EQ(kit.numberOfRecords, remove ? 2u : 3u);
      if (remove) {
        FoundRecord found;
        EXPECT_NE(GetRecord(replaced, &found), 0u);
        ReleaseFoundRecord(&found);
      }
      TearDown();
      pfdt_ = nullptr;
    }
  }
}

TEST_F(RecordStoreTest, ALongerRecordThatNoLongerFitsMovesAndARecordTooLargeIsRefused) {
  IoKit& kit = MakeFile(256);
  Bytes a = RecordOf(1, 100), b = RecordOf(2, 100);
  RecordAddress first, second;
  ASSERT_EQ(PutRecord(a.data(), 100, nullptr, false, &first), 0u);
  ASSERT_EQ(PutRecord(b.data(), 100, nullptr, false, &second), 0u);
  ASSERT_EQ(first.block, second.block);
  Bytes longer = RecordOf(1, 200);
  RecordAddress moved = first;
  ASSERT_EQ(PutRecord(longer.data(), 200, nullptr, false, &moved), 0u);
  EXPECT_NE(moved.block, first.block);
  EXPECT_EQ(Read(moved), longer);
  EXPECT_EQ(Read(second), b);
  FoundRecord gone;
  EXPECT_EQ(GetRecord(first, &gone), FapStatusOf(98, 38));
  EXPECT_EQ(kit.numberOfRecords, 2u);

  Bytes huge(256 - 8 - 4 + 1, 'x');
  RecordAddress none;
  EXPECT_EQ(PutRecord(huge.data(), static_cast<uint32_t>(huge.size()), nullptr, false, &none),
            kStatusRecordFitsNoBlock);
}

TEST_F(RecordStoreTest, ADamagedChainHeadOrAddressIsA98) {
  IoKit& kit = MakeFile(256);
  Bytes a = RecordOf(1, 10);
  RecordAddress at;
  ASSERT_EQ(PutRecord(a.data(), 10, nullptr, false, &at), 0u);
  FoundRecord found;
  EXPECT_EQ(GetRecord({kit.numberOfBlocks, 1}, &found), FapStatusOf(98, 38));
  EXPECT_EQ(RemoveRecord({at.block, 9}), FapStatusOf(98, 55));
  uint8_t* block = nullptr;
  ASSERT_EQ(FetchBlock(at.block, &block), 0u);
  block[1] = kBlockData;  // a chain head that is not type 7
  ASSERT_EQ(WriteBuffer(block, 0), 0u);
  RecordAddress next;
  EXPECT_EQ(PutRecord(a.data(), 10, nullptr, false, &next), FapStatusOf(98, 41));
}

}  // namespace
}  // namespace zep::engine

namespace zep::engine {
namespace {

TEST(UpdateBracket, RecordLengthsOfAWriteAreCheckedAgainstTheFile) {
  IoKit kit;
  kit.minimumRecordSize = 10;
  kit.maximumRecordSize = 100;
  EXPECT_EQ(CheckRecordLength(std::nullopt, kit), FapStatusOf(90));
  EXPECT_EQ(CheckRecordLength(101, kit), kStatusWriteRecordTooLong);
  EXPECT_EQ(CheckRecordLength(9, kit), kStatusWriteRecordTooShort);
  EXPECT_EQ(CheckRecordLength(10, kit), 0u);
  kit.maximumRecordSize = 70000;  // a damaged kit: 65535 still bounds the length
  EXPECT_EQ(CheckRecordLength(65536, kit), kStatusWriteRecordTooLong);
}

TEST(UpdateBracket, OnlySeriousStatusesAreRecordedInTheKib) {
  struct Case {
    const char* name;
    FapStatus status;
    bool damaged;
    uint32_t already;
    bool recorded;
  };
  const Case cases[] = {
      {"a permanent error", FapStatusOf(30, 0, 5), false, 7, true},
      {"98 with a detail above 2", FapStatusOf(98, 38), false, 7, true},
      {"98,2 on a sound file", FapStatusOf(98, 2), false, 0, false},
      {"end of file never", FapStatusOf(10), true, 0, false},
      {"a duplicate key on a damaged file", FapStatusOf(22), true, 0, true},
      {"but not over an earlier error", FapStatusOf(22), true, 7, false},
      {"nor on a sound file", FapStatusOf(22), false, 0, false},
  };
  for (const auto& c : cases) {
    IoKit kit;
    kit.kitFlags = c.damaged ? kKitDamaged : 0;
    kit.errorStatus = c.already;
    std::tm when{};
    when.tm_year = 126;
    when.tm_mon = 11;
    when.tm_mday = 15;
    when.tm_hour = 1;
    when.tm_min = 0;
    when.tm_sec = 3;
    when.tm_isdst = -1;
    EXPECT_EQ(RecordFileError(c.status, &kit, std::mktime(&when)), c.recorded) << c.name;
    if (!c.recorded) continue;
    EXPECT_EQ(kit.errorStatus, c.status) << c.name;
    EXPECT_EQ(kit.errorYear, 2026 | 0x8000) << c.name;
    EXPECT_EQ(kit.errorMonth, 12) << c.name;
    EXPECT_EQ(kit.errorDay, 15) << c.name;
    EXPECT_EQ(kit.errorTime, 1801) << c.name;
  }
}

}  // namespace
}  // namespace zep::engine
