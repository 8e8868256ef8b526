// The index trees against an in-memory model: random inserts and deletes on tiny blocks (many
// splits, shifts, merges and root changes), a unique key and a key with duplicates, key
// compression on and off; reads in both directions and every START relation compared with
// the model, and the file checked from the disk at the end.
#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "engine/base/diagnostic_log.h"
#include "tests/engine/files/indexed/tree/tree_fixture.h"

namespace zep::engine {
namespace {

using testing::TreeFile;
using testing::TreeFileShape;

// An entry of the model: key value, duplicate sequence value, record address.
struct ModelEntry {
  std::string key;
  uint32_t duplicate = 0;
  bool operator<(const ModelEntry& other) const {
    return key != other.key ? key < other.key : duplicate < other.duplicate;
  }
};

std::string Be32(uint32_t v) {
  uint8_t bytes[4];
  StoreBe32(bytes, v);
  return std::string(reinterpret_cast<char*>(bytes), 4);
}

class TreeModel {
 public:
  explicit TreeModel(TreeFile* file) : file_(file) {}

  // Key values of record id: key 0 unique with trailing spaces, key 1 from a few groups.
  std::string KeyOf(uint32_t key, uint32_t id) const {
    uint32_t length = file_->kit().keys[key].keyLength;
    std::string value = key == 0 ? "R" + std::to_string(id * 7919 % 100003) : "G" + std::to_string(id % 5);
    value.resize(length, ' ');
    return value;
  }

  void Insert(uint32_t id) {
    std::vector<uint32_t> duplicates;
    for (uint32_t k = 0; k < file_->kit().keys.size(); ++k) {
      ASSERT_TRUE(SelectKey(k));
      IoKitKey& key = file_->kit().keys[k];
      uint8_t duplicate[4] = {};
      if (key.AllowsDuplicates()) {
        std::memcpy(duplicate, key.nextDuplicate, 4);
        AdvanceBeCounter(key.nextDuplicate, 4);
      }
      bool beyond = false;
      ASSERT_EQ(InsertKey(RecordNumber(id), file_->dataBlock(), duplicate, KeyOf(k, id), &beyond), 0u)
          << "key " << k << " id " << id;
      duplicates.push_back(LoadBe32(duplicate));
      model_[k].insert({ModelEntry{KeyOf(k, id), LoadBe32(duplicate)}, id});
    }
    records_[id] = duplicates;
  }

  void Delete(uint32_t id) {
    const std::vector<uint32_t>& duplicates = records_.at(id);
    for (uint32_t k = 0; k < file_->kit().keys.size(); ++k) {
      ASSERT_TRUE(SelectKey(k));
      std::string duplicate = Be32(duplicates[k]);
      ASSERT_EQ(DeleteKeyEntry(file_->dataBlock(), RecordNumber(id), reinterpret_cast<const uint8_t*>(duplicate.data()),
                               KeyOf(k, id)),
                0u)
          << "key " << k << " id " << id;
      model_[k].erase(ModelEntry{KeyOf(k, id), duplicates[k]});
    }
    records_.erase(id);
  }

  // READ NEXT from before the first entry and READ PREVIOUS from beyond the last give the
  // model's order.
  void ExpectScans() {
    for (uint32_t k = 0; k < file_->kit().keys.size(); ++k) {
      ASSERT_TRUE(SelectKey(k));
      std::vector<ModelEntry> forward, backward;
      KeyPosition position;
      position.state = kPositionBeforeStart;
      for (;;) {
        SearchRequest request;
        request.mode = kRelGreater;
        FapStatus status = NextByKey(&request, &position);
        if (status == kStatusEndOfKeys) break;
        ASSERT_EQ(status, 0u);
        TakeKeyPosition(request, &position);
        forward.push_back({position.key, LoadBe32(position.duplicate)});
        ASSERT_LE(forward.size(), model_[k].size());
      }
      position = KeyPosition{};
      position.state = kPositionPastEnd;
      for (;;) {
        SearchRequest request;
        FapStatus status = PreviousByKey(&request, &position, nullptr);
        if (status == kStatusEndOfKeys) break;
        ASSERT_EQ(status, 0u);
        TakeKeyPosition(request, &position);
        backward.push_back({position.key, LoadBe32(position.duplicate)});
        ASSERT_LE(backward.size(), model_[k].size());
      }
      std::vector<ModelEntry> expected;
      for (const auto& [entry, id] : model_[k]) expected.push_back(entry);
      ASSERT_EQ(forward.size(), expected.size()) << "key " << k;
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(forward[i].key, expected[i].key) << "key " << k << " entry " << i;
        EXPECT_EQ(forward[i].duplicate, expected[i].duplicate);
        EXPECT_EQ(backward[expected.size() - 1 - i].key, expected[i].key);
      }
    }
  }

  // START with each relation for a probe key gives the model's answer.
  void ExpectStart(const std::string& probe) {
    ASSERT_TRUE(SelectKey(0));
    std::map<std::string, uint32_t> keys;
    for (const auto& [entry, id] : model_[0]) keys[entry.key] = id;
    struct Case {
      uint8_t mode;
      const char* name;
    };
    for (Case c : {Case{kRelGreater, "GT"}, Case{kRelEqual, "EQ"}, Case{kRelNotLess, "GE"}, Case{kRelLess, "LT"},
                   Case{kRelNotGreater, "LE"}}) {
      std::map<std::string, uint32_t>::iterator want = keys.end();
      switch (c.mode) {
        case kRelGreater:
          want = keys.upper_bound(probe);
          break;
        case kRelEqual:
          want = keys.find(probe);
          break;
        case kRelNotLess:
          want = keys.lower_bound(probe);
          break;
        case kRelLess:
          want = keys.lower_bound(probe);
          want = want == keys.begin() ? keys.end() : std::prev(want);
          break;
        default:
          want = keys.upper_bound(probe);
          want = want == keys.begin() ? keys.end() : std::prev(want);
      }
      KeyPosition position;
      position.workKey = probe;
      SearchRequest request;
      request.mode = c.mode;
      FapStatus status = PositionByKey(&request, &position);
      if (want == keys.end()) {
        EXPECT_EQ(status, kStatusKeyNotFound) << c.name << " " << probe;
      } else {
        ASSERT_EQ(status, 0u) << c.name << " " << probe;
        EXPECT_EQ(position.workKey, want->first) << c.name << " " << probe;
        EXPECT_EQ(request.recordNumber, RecordNumber(want->second)) << c.name;
      }
    }
  }

  // Every index block holds its entries exactly as a block rebuilt from them stores them: the
  // changes made in place compress as a full re-encoding does.
  void ExpectBlocksStoredAsRebuilt() {
    for (uint32_t k = 0; k < file_->kit().keys.size(); ++k) {
      ASSERT_TRUE(SelectKey(k));
      std::vector<uint32_t> level{file_->kit().keys[k].rootBlock};
      while (!level.empty()) {
        std::vector<uint32_t> below;
        for (uint32_t number : level) {
          uint8_t* block = nullptr;
          ASSERT_EQ(FetchBlock(number, &block), 0u);
          IndexNode node;
          FapStatus status = DecodeIndexBlock(block, &node);
          std::vector<uint8_t> rebuilt(block, block + file_->kit().UsableBlockSize());
          EncodeIndexBlock(node, rebuilt.data());
          uint32_t used = LoadBe16(block + 6);
          bool same = std::memcmp(rebuilt.data(), block, used) == 0 && LoadBe16(rebuilt.data() + 6) == used;
          ReleaseBuffer(block);
          ASSERT_EQ(status, 0u) << "key " << k << " block " << number;
          ASSERT_TRUE(same) << "key " << k << " block " << number << " level " << int(node.level);
          if (!node.Leaf())
            for (const IndexEntry& e : node.entries) below.push_back(e.pointer);
        }
        level = std::move(below);
      }
    }
  }

  size_t Size() const { return records_.size(); }
  const std::map<uint32_t, std::vector<uint32_t>>& records() const { return records_; }

 private:
  static uint8_t RecordNumber(uint32_t id) { return static_cast<uint8_t>(id); }

  TreeFile* file_;
  std::map<ModelEntry, uint32_t> model_[2];
  std::map<uint32_t, std::vector<uint32_t>> records_;
};

struct ModelCase {
  uint32_t blockSize;
  bool compressed;
  uint32_t steps;
};

class TreeModelTest : public ::testing::TestWithParam<ModelCase> {};

TEST_P(TreeModelTest, RandomInsertsAndDeletesMatchTheModel) {
  const ModelCase& c = GetParam();
  TreeFileShape shape;
  shape.blockSize = c.blockSize;
  shape.compressed = c.compressed;
  TreeFile file(shape);
  TreeModel model(&file);
  std::mt19937 random(c.blockSize * 2 + c.compressed);
  uint32_t nextId = 1;
  uint32_t maxLevels = 0;
  for (uint32_t step = 0; step < c.steps; ++step) {
    // Grow for the first half, shrink towards empty in the second.
    bool grow = step < c.steps / 2 ? random() % 4 != 0 : random() % 4 == 0;
    if (grow || model.Size() == 0) {
      model.Insert(nextId++);
    } else {
      auto it = model.records().begin();
      std::advance(it, random() % model.Size());
      model.Delete(it->first);
    }
    if (::testing::Test::HasFatalFailure()) return;
    maxLevels = std::max<uint32_t>(maxLevels, file.kit().keys[0].levels);
    if (step % 97 == 0) {
      model.ExpectBlocksStoredAsRebuilt();
      model.ExpectScans();
      model.ExpectStart(model.KeyOf(0, static_cast<uint32_t>(random() % nextId)));
      model.ExpectStart(std::string(24, ' '));
      model.ExpectStart(std::string(24, '\xFF'));
    }
  }
  model.ExpectScans();
  model.ExpectBlocksStoredAsRebuilt();
  // Compressed keys pack more entries into a block: their trees stay a level lower.
  if (c.blockSize <= 512) {
    EXPECT_GE(maxLevels, c.compressed ? 2u : 3u) << "the tree stayed too flat to split its upper levels";
  }
  IndexedFileCheck check = file.FlushAndCheck(static_cast<uint32_t>(model.Size()));
  for (const std::string& problem : check.problems) ADD_FAILURE() << problem;
  // Emptied trees shrink back to small roots.
  while (model.Size() > 0) model.Delete(model.records().begin()->first);
  EXPECT_EQ(file.kit().keys[0].levels, 1u);
  EXPECT_EQ(file.kit().keys[1].levels, 1u);
  check = file.FlushAndCheck(0);
  for (const std::string& problem : check.problems) ADD_FAILURE() << problem;
}

INSTANTIATE_TEST_SUITE_P(Shapes, TreeModelTest,
                         ::testing::Values(ModelCase{300, false, 1500}, ModelCase{300, true, 1500},
                                           ModelCase{512, true, 2500}, ModelCase{1024, false, 2500}),
                         [](const ::testing::TestParamInfo<ModelCase>& info) {
                           return "Block" + std::to_string(info.param.blockSize) +
                                  (info.param.compressed ? "Compressed" : "Fixed");
                         });

}  // namespace
}  // namespace zep::engine

namespace zep::engine {
namespace {

TEST(IndexTreeKeysTest, UniqueKeysRefuseASecondEntryAndDuplicatesKeepTheirWritingOrder) {
  TreeFile file(TreeFileShape{});
  auto insert = [&](uint32_t key, const std::string& text, uint32_t sequence, uint8_t record) {
    EXPECT_TRUE(SelectKey(key));
    std::string value = text;
    value.resize(file.kit().keys[key].keyLength, ' ');
    uint8_t duplicate[4];
    StoreBe32(duplicate, sequence);
    bool beyond = false;
    return InsertKey(record, file.dataBlock(), duplicate, value, &beyond);
  };
  EXPECT_EQ(insert(0, "SAME", 0, 1), 0u);
  EXPECT_EQ(insert(0, "SAME", 0, 2), kStatusDuplicateKey);
  for (uint8_t record = 1; record <= 40; ++record)
    ASSERT_EQ(insert(1, record % 2 ? "ODD" : "EVEN", record, record), 0u);
  EXPECT_EQ(insert(1, "ODD", 1, 99), FapStatusOf(98, 6));  // same key and sequence value
  // READ NEXT over the duplicates of ODD: in writing order; each but the last is followed by
  // an entry with the same key.
  ASSERT_TRUE(SelectKey(1));
  KeyPosition position;
  position.workKey = "ODD";
  position.workKey.resize(12, ' ');
  SearchRequest request;
  request.mode = kRelEqual;
  ASSERT_EQ(PositionByKey(&request, &position), 0u);
  TakeKeyPosition(request, &position);
  std::vector<uint8_t> order = {request.recordNumber};
  for (;;) {
    uint8_t same = 0;
    ASSERT_EQ(NextEntryHasSameKey(position, &same), 0u);
    SearchRequest next;
    next.mode = kRelGreater;
    FapStatus status = NextByKey(&next, &position);
    if (status == kStatusEndOfKeys) {
      EXPECT_EQ(same, 0);
      break;
    }
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(same, 2) << "after record " << int(order.back());
    TakeKeyPosition(next, &position);
    order.push_back(next.recordNumber);
  }
  ASSERT_EQ(order.size(), 20u);
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], 2 * i + 1);
  uint8_t same = 0;
  ASSERT_EQ(PreviousEntryHasSameKey(position, &same), 0u);
  EXPECT_EQ(same, 2);
}

}  // namespace
}  // namespace zep::engine

namespace zep::engine {
namespace {

// The n-th of the keys the tests below insert: 24 bytes, in an order spread over the key range.
std::string SpreadKey(uint32_t n) {
  std::string value = "K" + std::to_string(n * 7919 % 1009);
  value.resize(24, ' ');
  return value;
}

// A leaf damaged behind the place of a change: a change reads and checks the entries up to the
// one after those it changes, so one that stops before the damage is made and moves the
// damaged bytes as they are, and the change that reaches the damaged entry answers the status a
// full decoding of the leaf gives and leaves the block as it was. Fixed-size entries are
// counted by arithmetic over the whole leaf: every change answers a used length inside an entry.
struct DamageCase {
  const char* name;
  bool compressed;
  void (*damage)(uint8_t* leaf, uint32_t lastEntry);
  bool everyChangeSeesIt;
};

TEST(IndexTreeDamageTest, AChangeThatReachesTheDamageOfALeafAnswersTheDecodingStatus) {
  const DamageCase cases[] = {
      {"prefix count beyond the key", true, [](uint8_t* b, uint32_t last) { b[last + 5] = 200; }, false},
      {"last suffix beyond the used length", true, [](uint8_t* b, uint32_t) { StoreBe16(b + 6, LoadBe16(b + 6) - 1); },
       false},
      {"used length inside an entry", false, [](uint8_t* b, uint32_t) { StoreBe16(b + 6, LoadBe16(b + 6) - 1); }, true},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    TreeFileShape shape;
    shape.compressed = c.compressed;
    TreeFile file(shape);
    ASSERT_TRUE(SelectKey(0));
    const uint8_t noDuplicate[4] = {};
    auto key = [](const char* text) {
      std::string value = text;
      value.resize(24, ' ');
      return value;
    };
    bool beyond = false;
    for (const char* text : {"K10", "K11", "K12", "K13", "K14"})
      ASSERT_EQ(InsertKey(static_cast<uint8_t>(text[2]), file.dataBlock(), noDuplicate, key(text), &beyond), 0u);
    uint8_t* leaf = nullptr;
    ASSERT_EQ(FetchBlock(file.kit().keys[0].rootBlock, &leaf), 0u);
    // The offset of the leaf's last entry (head 5 bytes, then the counts or the key).
    uint32_t last = kIndexHeaderSize;
    for (uint32_t at = kIndexHeaderSize; at < LoadBe16(leaf + 6); at += 5 + (c.compressed ? 2 + leaf[at + 6] : 24))
      last = at;
    c.damage(leaf, last);
    IndexNode node;
    const FapStatus expected = DecodeIndexBlock(leaf, &node);
    const uint32_t used = LoadBe16(leaf + 6);
    const std::vector<uint8_t> damagedTail(leaf + last, leaf + used);
    std::vector<uint8_t> before(leaf, leaf + file.kit().UsableBlockSize());
    ReleaseBuffer(leaf);
    ASSERT_NE(expected, 0u);

    // Changes at the leaf's front: they stop before the last entry.
    const FapStatus atFront = c.everyChangeSeesIt ? expected : FapStatus{0};
    EXPECT_EQ(InsertKey(1, file.dataBlock(), noDuplicate, key("A"), &beyond), atFront) << "insertion at the front";
    EXPECT_EQ(DeleteKeyEntry(file.dataBlock(), '1', noDuplicate, key("K11")), atFront) << "deletion at the front";
    ASSERT_EQ(FetchBlock(file.kit().keys[0].rootBlock, &leaf), 0u);
    if (c.everyChangeSeesIt) {
      EXPECT_TRUE(std::equal(before.begin(), before.end(), leaf)) << "the damaged leaf was changed";
    } else {
      const uint32_t nowUsed = LoadBe16(leaf + 6);
      ASSERT_GE(nowUsed, damagedTail.size());
      EXPECT_TRUE(std::equal(damagedTail.begin(), damagedTail.end(), leaf + nowUsed - damagedTail.size()))
          << "the damaged entry was not moved as it was";
      EXPECT_EQ(DecodeIndexBlock(leaf, &node), expected);
      before.assign(leaf, leaf + file.kit().UsableBlockSize());
    }
    ReleaseBuffer(leaf);

    // Changes that reach the damaged entry: the insertion after it and its own deletion.
    EXPECT_EQ(InsertKey(1, file.dataBlock(), noDuplicate, key("K15"), &beyond), expected) << "insertion at the end";
    EXPECT_EQ(DeleteKeyEntry(file.dataBlock(), '4', noDuplicate, key("K14")), expected) << "deletion of the entry";
    ASSERT_EQ(FetchBlock(file.kit().keys[0].rootBlock, &leaf), 0u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), leaf)) << "the damaged leaf was changed";
    ReleaseBuffer(leaf);
  }
}

// The error-98 log holds failures only: a tree that splits, merges and is searched without a
// fault leaves it empty.
TEST(IndexTreeDamageTest, SoundTreeChangesAndSearchesLogNoError98) {
  testing::ScratchDirectory logs;
  TreeFile file(TreeFileShape{});
  SetDiagnosticLogSettings(logs.path() + "/", kLog98Errors);
  const uint8_t noDuplicate[4] = {};
  bool beyond = false;
  ASSERT_TRUE(SelectKey(0));
  for (uint32_t n = 0; n < 60; ++n)
    ASSERT_EQ(InsertKey(static_cast<uint8_t>(n), file.dataBlock(), noDuplicate, SpreadKey(n), &beyond), 0u);
  ASSERT_GE(file.kit().keys[0].levels, 2u);
  for (uint32_t n = 0; n < 60; n += 3) {
    KeyPosition position;
    position.workKey = SpreadKey(n);
    SearchRequest request;
    request.mode = kRelEqual;
    ASSERT_EQ(PositionByKey(&request, &position), 0u);
  }
  for (uint32_t n = 0; n < 60; n += 2)
    ASSERT_EQ(DeleteKeyEntry(file.dataBlock(), static_cast<uint8_t>(n), noDuplicate, SpreadKey(n)), 0u);
  SetDiagnosticLogSettings("", 0);
  EXPECT_EQ(testing::ReadFileBytes(logs.File("KV98ERR.LOG")), "");
}

}  // namespace
}  // namespace zep::engine

namespace zep::engine {
namespace {

using testing::TreeFile;
using testing::TreeFileShape;

// A leaf stored otherwise than this code stores it (an entry's prefix count below what its key
// shares with the key before) is merged or evened out, when deletions leave it underfull, as its
// decoded entries: the leaves come out as this code stores them, the tree sound, holding exactly
// the keys not deleted.
TEST(IndexTreeShapeTest, ALeafStoredOtherwiseIsMergedAsItsDecodedEntries) {
  TreeFile file(TreeFileShape{300, true, {{24, false}}});
  const uint8_t noDuplicate[4] = {};
  bool beyond = false;
  ASSERT_TRUE(SelectKey(0));
  const KeyContext& ctx = CurrentKeyContext();
  constexpr uint32_t kKeys = 80;
  for (uint32_t n = 0; n < kKeys; ++n)
    ASSERT_EQ(InsertKey(static_cast<uint8_t>(n), file.dataBlock(), noDuplicate, SpreadKey(n), &beyond), 0u);
  ASSERT_GE(file.kit().keys[0].levels, 2u);
  // The first leaf of several entries with room for it stores its second entry's whole text
  // from byte 0 (every key shares its first byte); it decodes to the same entries.
  IndexNode node;
  for (uint32_t number = 1; number < file.kit().numberOfBlocks && node.entries.empty(); ++number) {
    uint8_t* block = nullptr;
    ASSERT_EQ(FetchBlock(number, &block), 0u);
    if (BlockType(block) != kBlockIndex || block[9] != 0 || file.kit().keys[0].rootBlock == number ||
        DecodeIndexBlock(block, &node) != 0 || node.entries.size() < 5) {
      node.entries.clear();
      ReleaseBuffer(block);
      continue;
    }
    std::vector<uint8_t> other(block, block + kIndexHeaderSize);
    for (size_t i = 0; i < node.entries.size(); ++i) {
      const std::string& k = node.entries[i].key;
      const uint32_t prefix = i <= 1 ? 0 : SharedKeyPrefix(node.entries[i - 1].key, k);
      const uint32_t next = i + 1 < node.entries.size() ? SharedKeyPrefix(k, node.entries[i + 1].key) : 0;
      uint32_t trimmed = ctx.keyLength;
      while (trimmed > 0 && k[trimmed - 1] == ' ') --trimmed;
      const uint32_t stored = std::max({trimmed, prefix, next});
      uint8_t head[5];
      StoreBe32(head, node.entries[i].pointer);
      head[4] = node.entries[i].recordNumber;
      other.insert(other.end(), head, head + 5);
      other.push_back(static_cast<uint8_t>(prefix));
      other.push_back(static_cast<uint8_t>(stored - prefix));
      other.insert(other.end(), k.begin() + prefix, k.begin() + stored);
    }
    if (other.size() > ctx.usable) {
      node.entries.clear();
      ReleaseBuffer(block);
      continue;
    }
    StoreBe16(other.data() + 6, static_cast<uint16_t>(other.size()));
    std::memcpy(block, other.data(), other.size());
    IndexNode again;
    ASSERT_EQ(DecodeIndexBlock(block, &again), 0u);
    ASSERT_EQ(again.entries.size(), node.entries.size());
    for (size_t i = 0; i < node.entries.size(); ++i) ASSERT_EQ(again.entries[i].key, node.entries[i].key);
    ASSERT_EQ(WriteIndexBlock(block), 0u);
  }
  ASSERT_FALSE(node.entries.empty());
  // Every entry of the leaf but its first two goes: the leaf becomes underfull on the way.
  std::set<std::string> left;
  for (uint32_t n = 0; n < kKeys; ++n) left.insert(SpreadKey(n));
  for (size_t i = 2; i < node.entries.size(); ++i) {
    const IndexEntry& e = node.entries[i];
    ASSERT_EQ(DeleteKeyEntry(e.pointer, e.recordNumber, noDuplicate, e.key), 0u) << "entry " << i;
    left.erase(e.key);
  }
  for (uint32_t n = 0; n < kKeys; ++n) {
    uint32_t block = 0;
    uint8_t number = 0;
    EXPECT_EQ(FindEqualKeyEntry(nullptr, SpreadKey(n), nullptr, &block, &number),
              left.count(SpreadKey(n)) ? FapStatus{0} : kStatusKeyNotFound)
        << "key " << n;
  }
  for (uint32_t number = 1; number < file.kit().numberOfBlocks; ++number) {
    uint8_t* block = nullptr;
    ASSERT_EQ(FetchBlock(number, &block), 0u);
    IndexNode leaf;
    if (BlockType(block) == kBlockIndex && block[9] == 0 && DecodeIndexBlock(block, &leaf) == 0) {
      std::vector<uint8_t> encoded(block, block + ctx.usable);
      EncodeIndexBlock(leaf, encoded.data());
      const uint32_t used = LoadBe16(block + 6);
      EXPECT_TRUE(LoadBe16(encoded.data() + 6) == used && std::equal(block, block + used, encoded.data()))
          << "leaf " << number << " is not stored as this code stores it";
    }
    ReleaseBuffer(block);
  }
  IndexedFileCheck check = file.FlushAndCheck(static_cast<uint32_t>(left.size()));
  EXPECT_TRUE(check.problems.empty()) << check.problems.front();
  EXPECT_EQ(check.entriesPerKey, (std::vector<uint64_t>{left.size()}));
}

}  // namespace
}  // namespace zep::engine
