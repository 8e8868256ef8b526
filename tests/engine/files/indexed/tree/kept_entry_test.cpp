// A leaf entry found by a search and kept for the removal that follows it (the prime key's entry
// of a DELETE): the removal takes the kept leaf only while its tree is unchanged and the entry is
// the one asked for; after a split, a merge, a change in place or a relocation between the two,
// or for another entry, it searches again. Either way the trees end as the model says and the
// file checks clean.
#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include "tests/engine/files/indexed/tree/tree_fixture.h"

namespace zep::engine {
namespace {

using testing::TreeFile;
using testing::TreeFileShape;

constexpr uint32_t kRecords = 60;

// A tree file whose key 0 holds K100 ... K159 (unique, record n for K1nn - 100) and key 1 the
// groups G0 (every third record) and G1 (the others: a run of duplicates over several leaves),
// the duplicate sequence value the record number; each key's entries are mirrored in a model.
class KeptEntryFile {
 public:
  explicit KeptEntryFile(bool compressed) : file_(Shape(compressed)) {
    for (uint8_t n = 0; n < kRecords; ++n) {
      Insert(0, PrimeKey(n), 0, n);
      Insert(1, GroupKey(n), n, n);
    }
  }

  static std::string PrimeKey(uint32_t n) { return Padded("K" + std::to_string(100 + n), 24); }
  static std::string GroupKey(uint32_t n) { return Padded(n % 3 == 0 ? "G0" : "G1", 12); }

  void Insert(uint32_t k, const std::string& key, uint32_t duplicate, uint8_t record) {
    ASSERT_TRUE(SelectKey(k));
    const std::string dup = Be32(duplicate);
    bool beyond = false;
    ASSERT_EQ(InsertKey(record, file_.dataBlock(), Dup(k, dup), key, &beyond), 0u) << key;
    model_[k][{key, duplicate}] = record;
  }

  // Removes the entry (through the kept one when given) and answers the status; the model
  // follows a removal that succeeds.
  FapStatus Remove(uint32_t k, const std::string& key, uint32_t duplicate, KeptKeyEntry* kept = nullptr) {
    EXPECT_TRUE(SelectKey(k));
    const std::string dup = Be32(duplicate);
    const uint8_t record = model_[k].at({key, duplicate});
    FapStatus status = DeleteKeyEntry(file_.dataBlock(), record, Dup(k, dup), key, kept);
    if (status == 0) model_[k].erase({key, duplicate});
    return status;
  }

  void Relocate(uint32_t k, const std::string& key, uint32_t duplicate, uint8_t newRecord) {
    ASSERT_TRUE(SelectKey(k));
    const std::string dup = Be32(duplicate);
    uint8_t& record = model_[k].at({key, duplicate});
    ASSERT_EQ(RelocateKeyEntry(record, file_.dataBlock(), Dup(k, dup), newRecord, file_.dataBlock(), key), 0u);
    record = newRecord;
  }

  // Searches the entry and keeps it; the record it names must be the model's.
  void Keep(uint32_t k, const std::string& key, uint32_t duplicate, KeptKeyEntry* kept) {
    ASSERT_TRUE(SelectKey(k));
    const std::string dup = Be32(duplicate);
    uint32_t block = 0;
    uint8_t record = 0;
    ASSERT_EQ(FindEqualKeyEntry(Dup(k, dup), key, kept, &block, &record), 0u) << key;
    EXPECT_TRUE(kept->valid);
    EXPECT_EQ(block, file_.dataBlock());
    EXPECT_EQ(record, model_[k].at({key, duplicate}));
  }

  // Whether the kept entry is the first or the last one of its leaf, and the leaf not the
  // rightmost.
  static bool FirstOfLeaf(const KeptKeyEntry& kept) { return kept.at.index == 0; }
  static bool LastOfInnerLeaf(const KeptKeyEntry& kept) {
    if (kept.at.index + 1 != kept.window.count) return false;
    uint8_t* leaf = nullptr;
    EXPECT_EQ(FetchBlock(kept.leafNumber, &leaf), 0u);
    const bool inner = leaf && BlockChainPointer(leaf) != 0;
    if (leaf) ReleaseBuffer(leaf);
    return inner;
  }

  // Every key's entries, in order, as READ NEXT gives them, against the model; the file from
  // the disk.
  void ExpectAsModel() {
    for (uint32_t k = 0; k < 2; ++k) {
      ASSERT_TRUE(SelectKey(k));
      std::vector<std::tuple<std::string, uint32_t, uint8_t>> read, expected;
      KeyPosition position;
      position.state = kPositionBeforeStart;
      for (;;) {
        SearchRequest request;
        request.mode = kRelGreater;
        FapStatus status = NextByKey(&request, &position);
        if (status == kStatusEndOfKeys) break;
        ASSERT_EQ(status, 0u);
        TakeKeyPosition(request, &position);
        read.emplace_back(position.key, LoadBe32(position.duplicate), request.recordNumber);
        ASSERT_LE(read.size(), model_[k].size()) << "key " << k;
      }
      for (const auto& [entry, record] : model_[k]) expected.emplace_back(entry.first, entry.second, record);
      EXPECT_EQ(read, expected) << "key " << k;
    }
    // The keys' entry counts differ where a case changed one key only: they are the model's.
    IndexedFileCheck check = file_.FlushAndCheck(static_cast<uint32_t>(model_[0].size()));
    for (const std::string& problem : check.problems)
      if (problem.find(" entries for ") == std::string::npos) ADD_FAILURE() << problem;
    ASSERT_EQ(check.entriesPerKey.size(), 2u);
    for (uint32_t k = 0; k < 2; ++k) EXPECT_EQ(check.entriesPerKey[k], model_[k].size()) << "key " << k;
  }

  TreeFile& file() { return file_; }

  static std::string Padded(std::string text, uint32_t length) {
    text.resize(length, ' ');
    return text;
  }

 private:
  static TreeFileShape Shape(bool compressed) {
    TreeFileShape shape;
    shape.compressed = compressed;
    return shape;
  }
  static std::string Be32(uint32_t v) {
    uint8_t bytes[4];
    StoreBe32(bytes, v);
    return std::string(reinterpret_cast<char*>(bytes), 4);
  }
  // The duplicate sequence value for key k (none for the unique key).
  static const uint8_t* Dup(uint32_t k, const std::string& dup) {
    return k == 1 ? reinterpret_cast<const uint8_t*>(dup.data()) : nullptr;
  }

  TreeFile file_;
  std::map<std::pair<std::string, uint32_t>, uint8_t> model_[2];  // (key, duplicate) -> record
};

// The keys a case keeps: a prime key in the middle of the tree, or the first entry found of
// key k's entries (in the order of record numbers) that `fits`.
struct Target {
  uint32_t key = 0;
  std::string value;
  uint32_t duplicate = 0;
};

Target FindTarget(KeptEntryFile& f, uint32_t k, const std::function<bool(const KeptKeyEntry&)>& fits) {
  for (uint32_t n = 1; n < kRecords; ++n) {
    if (k == 1 && KeptEntryFile::GroupKey(n) != KeptEntryFile::GroupKey(1)) continue;
    Target t{k, k == 0 ? KeptEntryFile::PrimeKey(n) : KeptEntryFile::GroupKey(n), k == 0 ? 0 : n};
    KeptKeyEntry probe;
    f.Keep(t.key, t.value, t.duplicate, &probe);
    if (fits(probe)) return t;
  }
  ADD_FAILURE() << "no entry of key " << k << " fits the case";
  return Target{};
}

struct KeptCase {
  const char* name;
  uint32_t key;
  std::function<bool(const KeptKeyEntry&)> fits;  // the entry kept
  // Between the search and the removal (the target kept); answers the entry the removal asks
  // for (the target unless it says otherwise).
  std::function<Target(KeptEntryFile&, const Target&)> between;
};

bool Anywhere(const KeptKeyEntry& kept) { return kept.at.index > 0; }

TEST(KeptKeyEntryTest, TheRemovalTakesTheKeptLeafOnlyWhileItStandsForTheTree) {
  const KeptCase cases[] = {
      {"nothing between", 0, Anywhere, [](KeptEntryFile&, const Target& t) { return t; }},
      // The kept path leads the change of the parent's separator, after a search of another tree.
      {"the last entry of an inner leaf after a search of another key", 0, KeptEntryFile::LastOfInnerLeaf,
       [](KeptEntryFile& f, const Target& t) {
         KeptKeyEntry other;
         f.Keep(1, KeptEntryFile::GroupKey(2), 2, &other);
         return t;
       }},
      {"an insert that splits the leaf", 0, Anywhere,
       [](KeptEntryFile& f, const Target& t) {
         for (uint8_t i = 0; i < 12; ++i)
           f.Insert(0, KeptEntryFile::Padded(t.value.substr(0, 4) + static_cast<char>('A' + i), 24), 0,
                    static_cast<uint8_t>(100 + i));
         return t;
       }},
      {"removals that merge the leaf with its neighbour", 0, Anywhere,
       [](KeptEntryFile& f, const Target& t) {
         const uint32_t n = std::stoul(t.value.substr(1, 3)) - 100;
         for (uint32_t m = n > 6 ? n - 6 : 0; m < n + 6 && m < kRecords; ++m)
           if (m != n) {
             EXPECT_EQ(f.Remove(0, KeptEntryFile::PrimeKey(m), 0), 0u);
           }
         return t;
       }},
      {"the removal of its neighbour in place", 0, Anywhere,
       [](KeptEntryFile& f, const Target& t) {
         const uint32_t n = std::stoul(t.value.substr(1, 3)) - 100;
         EXPECT_EQ(f.Remove(0, KeptEntryFile::PrimeKey(n - 1), 0), 0u);
         return t;
       }},
      {"its record moved", 0, Anywhere,
       [](KeptEntryFile& f, const Target& t) {
         f.Relocate(0, t.value, 0, 200);
         return t;
       }},
      {"another entry asked for", 0, Anywhere,
       [](KeptEntryFile&, const Target& t) {
         const uint32_t n = std::stoul(t.value.substr(1, 3)) - 100;
         return Target{0, KeptEntryFile::PrimeKey(n + 1), 0};
       }},
      {"a duplicate that starts a leaf of a run over leaves", 1, KeptEntryFile::FirstOfLeaf,
       [](KeptEntryFile&, const Target& t) { return t; }},
      {"a duplicate that ends an inner leaf of a run over leaves", 1, KeptEntryFile::LastOfInnerLeaf,
       [](KeptEntryFile&, const Target& t) { return t; }},
      {"another duplicate of the run asked for", 1, KeptEntryFile::FirstOfLeaf,
       [](KeptEntryFile&, const Target& t) {
         const uint32_t next = (t.duplicate + 1) % 3 == 0 ? t.duplicate + 2 : t.duplicate + 1;  // also in G1
         return Target{1, t.value, next};
       }},
      {"duplicates inserted into the run", 1, KeptEntryFile::FirstOfLeaf,
       [](KeptEntryFile& f, const Target& t) {
         for (uint8_t i = 0; i < 30; ++i) f.Insert(1, t.value, 1000 + i, static_cast<uint8_t>(100 + i));
         return t;
       }},
  };
  for (bool compressed : {false, true}) {
    for (const KeptCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (compressed ? ", compressed keys" : ", fixed keys"));
      KeptEntryFile f(compressed);
      ASSERT_GE(f.file().kit().keys[0].levels, 2u);
      ASSERT_GE(f.file().kit().keys[1].levels, 2u);
      const Target target = FindTarget(f, c.key, c.fits);
      if (::testing::Test::HasFailure()) return;
      KeptKeyEntry kept;
      f.Keep(target.key, target.value, target.duplicate, &kept);
      const Target asked = c.between(f, target);
      if (::testing::Test::HasFailure()) return;
      EXPECT_EQ(f.Remove(asked.key, asked.value, asked.duplicate, &kept), 0u);
      EXPECT_FALSE(kept.valid) << "a kept entry serves one removal";
      f.ExpectAsModel();
    }
  }
}

// A key value or duplicate that has no entry: 35 with nothing kept, as the positioning answers.
TEST(KeptKeyEntryTest, AnEntryThatIsNotThereAnswers35AndKeepsNothing) {
  for (bool compressed : {false, true}) {
    KeptEntryFile f(compressed);
    struct Case {
      uint32_t key;
      std::string value;
      uint32_t duplicate;
    };
    const Case cases[] = {{0, KeptEntryFile::PrimeKey(kRecords), 0},
                          {0, std::string(24, ' '), 0},
                          {1, KeptEntryFile::GroupKey(1), 3},  // record 3 is in G0
                          {1, KeptEntryFile::GroupKey(1), 999}};
    for (const Case& c : cases) {
      ASSERT_TRUE(SelectKey(c.key));
      uint8_t dup[4];
      StoreBe32(dup, c.duplicate);
      KeptKeyEntry kept;
      uint32_t block = 0;
      uint8_t record = 0;
      EXPECT_EQ(FindEqualKeyEntry(c.key == 1 ? dup : nullptr, c.value, &kept, &block, &record), kStatusKeyNotFound)
          << c.value << " " << c.duplicate;
      EXPECT_FALSE(kept.valid);
    }
  }
}

}  // namespace
}  // namespace zep::engine
