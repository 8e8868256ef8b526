#pragma once
// The index trees of an indexed file: one B-tree of index blocks (type 5) per key. This
// module fixes the index block and entry formats and searches the trees; insertion is in
// tree_insert, deletion and the shape checks after every change in tree_delete.
//
// Index block: 0 key number, 1 type 5, 2-5 right neighbour (0: rightmost), 6-7 used length,
// 8 zero, 9 level (0 leaf), entries from 10. Entry: block pointer (4), record number (1,
// leaves only), duplicate sequence value (4, keys with duplicates), then the full key, or with
// key compression a prefix count P, a suffix count S and S suffix bytes.
//
// Every count and length read from a block is checked before it is used: a violation is the
// matching 98,n status.
//
// Invariants of what the tree writes (the sanitizer and fuzz builds check them with
// ZEP_INVARIANT where they are made; the free chain's follow in free_chain.h). A block read from
// the file that breaks them is damage, answered with its 98,n status where it is read, so each
// is checked on what the code itself puts together:
//   I1  A block written as an index block is of type 5, holds the current key's number in byte
//       0, and its used length lies between 10 and the usable block size (WriteIndexBlock).
//   I2  A block's entries fill its used length: a node is encoded only when its entries fit its
//       block, its used length then 10 plus their stored size (EncodeIndexBlock), and the
//       entries stored into a window of a block end where the entries after the window begin
//       (StoreEntryWindow).
//   I3  Entries lie in ascending order of key, and of duplicate value among the equal keys of a
//       key with duplicates; no two are equal. A new leaf entry goes after the entry before its
//       place, which is lower, and before the entry after it, which is higher (InsertKey).
//   I4  Levels: a key's level count is its root's level plus one (0 for a leaf), and a root
//       that a split adds lies one level above the two halves it points at, whose separators
//       are in ascending order and name the halves (NewRoot, CollapseRoot).
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/function_ref.h"
#include "engine/files/indexed/tree/format.h"

namespace zep::engine {

// Relation modes (bits): 1 greater, 2 equal, 4 less. START: GT 1, EQ 2, GE 3, LT 4, LE 6.
inline constexpr uint8_t kRelGreater = 1;
inline constexpr uint8_t kRelEqual = 2;
inline constexpr uint8_t kRelNotLess = 3;
inline constexpr uint8_t kRelLess = 4;
inline constexpr uint8_t kRelNotGreater = 6;

inline constexpr FapStatus kStatusEndOfKeys = 16;     // 10
inline constexpr FapStatus kStatusDuplicateKey = 34;  // 22
inline constexpr FapStatus kStatusKeyNotFound = 35;   // 23

inline constexpr uint32_t kIndexHeaderSize = 10;
inline constexpr uint32_t kDuplicateSize = 4;

// The current key context (SelectKey) and the path of the last descent, root first.
struct KeyContext {
  uint32_t keyNumber = 0;
  IoKitKey* key = nullptr;
  uint32_t keyLength = 0;
  bool duplicates = false;
  bool compressed = false;
  uint8_t pad = 0x20;
  uint32_t usable = 0;  // UsableBlockSize
  uint32_t path[kMaximumIndexLevels] = {};
  uint32_t depth = 0;  // levels in the path
  // The current file's part and its kit re-read count when SelectKey made the selection (null
  // after SelectKeyOf): SelectKeyAgain trusts the selection while both stand.
  const IndexedFilePart* part = nullptr;
  uint32_t kitRereads = 0;

  // Entry head: block pointer, record number in leaves, duplicate sequence value.
  uint32_t HeadSize(bool leaf) const { return 4 + (leaf ? 1 : 0) + (duplicates ? kDuplicateSize : 0); }
  // Bytes compared when the duplicate sequence value takes part (held in 16 bits or more).
  uint32_t FullSearchLength() const { return keyLength + (duplicates ? kDuplicateSize : 0); }
};
KeyContext& CurrentKeyContext();
// False when the number is not below TotalNumberOfKeys; else sets the current key context.
bool SelectKey(uint32_t keyNumber);
// The same for a kit that is not the current file's (block decoding only, as in checks).
bool SelectKeyOf(IoKit* kit, uint32_t keyNumber);
// SelectKey within a request that selected the key before: when the context holds that key
// as SelectKey chose it from the current file's kit, and the kit has not been re-read since
// (its key table is rebuilt only by a re-read once the file is open), only the descent's path
// is forgotten, as SelectKey forgets it; else SelectKey.
bool SelectKeyAgain(uint32_t keyNumber);

// One entry, decoded: the full key (key length bytes).
struct IndexEntry {
  uint32_t pointer = 0;
  uint8_t recordNumber = 0;
  uint8_t duplicate[kDuplicateSize] = {};
  std::string key;
};

// A decoded index block.
struct IndexNode {
  uint8_t keyNumber = 0;
  uint8_t level = 0;
  uint32_t next = 0;
  std::vector<IndexEntry> entries;
  bool Leaf() const { return level == 0; }
};

// The node of a block's header alone: key number, level and next block, no entries.
inline void DecodeIndexHeader(const uint8_t* block, IndexNode* node) {
  node->keyNumber = block[0];
  node->level = block[9];
  node->next = BlockChainPointer(block);
  node->entries.clear();
}
// Checks the block header against the current key (type 5, key number, level when `level`
// is not negative) and decodes every entry (98,11, 98,12, 98,53 on a damaged entry).
FapStatus DecodeIndexBlock(const uint8_t* block, IndexNode* node);
// Bytes the entries [first, last) take when stored in one block (first stored with P = 0).
uint32_t EncodedEntriesSize(const std::vector<IndexEntry>& entries, size_t first, size_t last, bool leaf);
// EncodedEntriesSize of every range of one run of entries in constant time, after one pass
// over the run (the seam searches of splits, shifts and merges try many ranges).
class EntryRangeSizes {
 public:
  EntryRangeSizes() = default;
  EntryRangeSizes(const std::vector<IndexEntry>& entries, bool leaf);
  // The same from each entry's key length without trailing pad characters (`trimmed`, one per
  // entry) and the bytes it shares with the entry before it (`shared`, one more than the
  // entries, the first and last 0); both unused without key compression.
  void AssignCounts(const std::vector<uint32_t>& trimmed, const std::vector<uint32_t>& shared, bool leaf);
  uint32_t Size(size_t first, size_t last) const;

 private:
  void SumInnerSizes();

  uint32_t entryHead_ = 0;  // head + 2 with key compression, head + key length without
  bool compressed_ = false;
  std::vector<uint32_t> trimmed_;    // key length without trailing pad characters
  std::vector<uint32_t> shared_;     // [i]: bytes entry i shares with entry i - 1; [0], [n]: 0
  std::vector<uint64_t> innerSums_;  // [k]: sum of the inner sizes of entries below k
};
// Bytes two keys share from their start.
uint32_t SharedKeyPrefix(const std::string& a, const std::string& b);
// A run of consecutive entries of one block, decoded, for a change that touches only them (an
// insertion or deletion in place): the entries before the run are read only as far as their
// keys are needed, those after it only checked.
struct EntryWindow {
  uint32_t first = 0;        // index of the run's first entry
  uint32_t start = 0;        // its offset (the used length when the run is empty at the end)
  uint32_t end = 0;          // offset past the run's last entry
  uint32_t count = 0;        // entries in the block up to the one after the run (all of them when
                             // the run ends the block, `end` then the used length)
  uint32_t firstPrefix = 0;  // stored prefix count of the run's first entry (compressed keys)
  uint32_t nextPrefix = 0;   // stored prefix count of the entry after the run; 0 when none
  std::vector<IndexEntry> entries;
};
// Reads the entries [first, last) of a block (clamped to the entries it holds), checking every
// entry of the block as DecodeIndexBlock does and answering its statuses.
FapStatus ReadEntryWindow(const uint8_t* block, uint32_t first, uint32_t last, EntryWindow* out);
// The index of the first entry of an index block whose block pointer is `pointer` (the count of
// its entries when none is), each entry up to it checked as DecodeIndexBlock checks it.
FapStatus FindEntryPointing(const uint8_t* block, uint32_t pointer, uint32_t* index);
// Replaces the window's entries in the block by `entries` (in key order between the entries
// around the window), compressed exactly as EncodeIndexBlock stores them: the first keeps the
// window's first prefix count, the last must keep the following entry's prefix valid. False,
// with the block unchanged, when the result would not fit in the block.
// *lastStart and *lastPrefix, when given, receive the offset and stored prefix count of the
// last of `entries` as stored. `limit`, when not 0, replaces the usable block size (a copy of
// the block in a larger buffer that may overflow).
bool StoreEntryWindow(uint8_t* block, const EntryWindow& window, const std::vector<IndexEntry>& entries,
                      uint32_t* lastStart = nullptr, uint32_t* lastPrefix = nullptr, uint32_t limit = 0);
// Stores the node's entries and header fields into a block (used length included).
void EncodeIndexBlock(const IndexNode& node, uint8_t* block);
// The 'high values' key: every key byte 0xFF and duplicate 0xFFFFFFFF.
IndexEntry HighValuesEntry(uint32_t pointer);
bool IsHighValues(const IndexEntry& entry);
// Compares entry a with b over key and, when `withDuplicate`, duplicate sequence value.
int CompareEntries(const IndexEntry& a, const IndexEntry& b, bool withDuplicate);

// While one lives, the searches take no restart points of leaves (below): a DELETE searches each
// key's leaf once and changes it at once, so that points made for it would seldom be used.
class LeafRestartsWithheld {
 public:
  LeafRestartsWithheld();
  ~LeafRestartsWithheld();
  LeafRestartsWithheld(const LeafRestartsWithheld&) = delete;
  LeafRestartsWithheld& operator=(const LeafRestartsWithheld&) = delete;

 private:
  bool restartPointsBefore_;
};

// Result of a search in one block or tree.
struct BlockSearch {
  uint32_t position = 0;   // entry offset, or the used length past the last entry
  uint32_t index = 0;      // entry index of the position
  uint8_t result = 4;      // 1 entry greater, 2 equal, 4 entry less (past the end)
  uint32_t previous = 0;   // previous entry's offset (0: none)
  bool equalSeen = false;  // an entry with an equal key (before the duplicate) was seen
};
// Searches one block: mode 1 stops at the first entry greater than the key, the other modes
// at the first not less than it. `searchLength` is the key length, or plus 4 with the
// duplicate sequence value taking part. A compressed leaf named by its block number
// `leafNumber` (not 0) of the current file is searched from its restart points (below); blocks
// above the leaves are decoded once and searched by halving while they hold the same bytes.
FapStatus SearchIndexBlock(const uint8_t* block, uint8_t mode, const uint8_t* duplicate, uint32_t searchLength,
                           const uint8_t* key, BlockSearch* out, uint32_t leafNumber = 0);

// Restart points of compressed leaves: the offset, index and full key of every few entries of
// a leaf, kept by block number with a copy of the used bytes they were read from and used only
// while the block holds those bytes, so that a search halves them and walks a few entries from
// the one it takes. They are made when a leaf is searched again soon after, only for a leaf
// whose every entry passes the walk's checks in ascending order (on those the restart points
// and the walk answer the same), are kept for a few hundred leaves, those searched least
// recently giving way, and StoreEntryWindow keeps them for the leaf last searched through them.
// Forgets them all (a test's fresh start).
void ForgetLeafRestarts();
// Restart points of the current file's leaf `leafNumber` describing `block` as it now is.
bool LeafRestartsKept(const uint8_t* block, uint32_t leafNumber);

// SearchIndexBlock on a leaf (modes below kRelLess), then the entries [i - 1, i + after)
// around the entry i found read as ReadEntryWindow reads them, in one walk of the block that
// ends at the entry after the window: the statuses are those of a damaged entry up to there,
// in the order of the two steps; entries past it are neither read nor checked (the block's
// decode checks them when the change rebuilds it), and `count` stops there too. With
// `windowOnEqual` false an equal entry found leaves the window unread.
// `leafNumber` as for SearchIndexBlock.
FapStatus SearchLeafWindow(const uint8_t* block, uint8_t mode, const uint8_t* duplicate, uint32_t searchLength,
                           const uint8_t* key, uint32_t after, bool windowOnEqual, BlockSearch* found, EntryWindow* out,
                           uint32_t leafNumber = 0);

// A descent to the leaf; the leaf is left locked in *leaf.
struct TreeSearch {
  uint8_t* leaf = nullptr;
  uint32_t leafNumber = 0;
  BlockSearch at;
};
FapStatus SearchIndex(uint8_t mode, const uint8_t* duplicate, uint32_t searchLength, const uint8_t* key,
                      TreeSearch* out);
// SearchIndex for the modes below kRelLess that also reads the entries [i - 1, i + after) of
// the leaf around the entry i found into *window in the same walk of the leaf
// (SearchLeafWindow); with `windowOnEqual` false an equal entry found leaves the window
// unread. On a failure no block stays locked.
FapStatus SearchIndexWindow(uint8_t mode, const uint8_t* duplicate, uint32_t searchLength, const uint8_t* key,
                            uint32_t after, bool windowOnEqual, TreeSearch* out, EntryWindow* window);

// Sets *key to the `length` bytes at `bytes`, as assign does. A key that keeps its length (the
// key length of the file, as most do) is overwritten in place, without the library's general
// assignment.
inline void AssignKeyBytes(const char* bytes, size_t length, std::string* key) {
  if (key->size() == length) {
    if (length != 0) std::memmove(key->data(), bytes, length);
  } else {
    key->assign(bytes, length);
  }
}
inline void AssignKey(const std::string& from, std::string* key) {
  if (&from != key) AssignKeyBytes(from.data(), from.size(), key);
}

// The key position of a connector (kept by the record layer). AssignKeyPosition and
// KeptKeyPosition below take each of its fields: a field added here is added there.
inline constexpr uint8_t kPositionRead = 1;
inline constexpr uint8_t kPositionStarted = 3;
inline constexpr uint8_t kPositionPastEnd = 4;
inline constexpr uint8_t kPositionBeforeStart = 5;
struct KeyPosition {
  uint8_t state = 0;
  uint8_t changeCount[4] = {};
  uint32_t recordBlock = 0;
  uint8_t recordNumber = 0;
  uint32_t leafBlock = 0;  // 0: no remembered leaf position
  uint32_t entryOffset = 0;
  std::string key;  // PositionKey (key length bytes)
  uint8_t duplicate[kDuplicateSize] = {};
  std::string workKey;  // KeyWorkBuffer: receives the key of each entry returned
};

// Sets *to to `from`, field by field: keys that keep their length are overwritten in place.
void AssignKeyPosition(const KeyPosition& from, KeyPosition* to);

// A key position kept aside, to be put back as it was: its fields, and its keys in room of its
// own while they are short (a long key keeps a whole copy). Keeping it makes no string, which a
// READ NEXT that succeeds never needs.
class KeptKeyPosition {
 public:
  explicit KeptKeyPosition(const KeyPosition& from)
      : state_(from.state),
        recordNumber_(from.recordNumber),
        recordBlock_(from.recordBlock),
        leafBlock_(from.leafBlock),
        entryOffset_(from.entryOffset),
        keyLength_(from.key.size()),
        workKeyLength_(from.workKey.size()) {
    std::memcpy(changeCount_, from.changeCount, sizeof changeCount_);
    std::memcpy(duplicate_, from.duplicate, sizeof duplicate_);
    if (keyLength_ <= kShortKey && workKeyLength_ <= kShortKey) {
      std::memcpy(key_, from.key.data(), keyLength_);
      std::memcpy(workKey_, from.workKey.data(), workKeyLength_);
    } else {
      whole_ = std::make_unique<KeyPosition>(from);
    }
  }
  KeptKeyPosition(const KeptKeyPosition&) = delete;
  KeptKeyPosition& operator=(const KeptKeyPosition&) = delete;

  void PutInto(KeyPosition* to) const;

 private:
  static constexpr size_t kShortKey = 48;
  uint8_t state_;
  uint8_t recordNumber_;
  uint8_t changeCount_[4];
  uint32_t recordBlock_;
  uint32_t leafBlock_;
  uint32_t entryOffset_;
  uint8_t duplicate_[kDuplicateSize];
  size_t keyLength_;
  size_t workKeyLength_;
  std::unique_ptr<KeyPosition> whole_;
  char key_[kShortKey];
  char workKey_[kShortKey];
};

// Search request: the relation mode and duplicate sequence value in, the entry found out.
struct SearchRequest {
  uint8_t mode = kRelNotLess;
  const uint8_t* duplicate = nullptr;  // null: zeros
  uint32_t searchLength = 0;           // 0: the key length
  uint8_t recordNumber = 0;
  uint32_t recordBlock = 0;
  uint32_t entryOffset = 0;
  uint32_t leafBlock = 0;
  uint8_t duplicateFound[kDuplicateSize] = {};
  // NextByKey: the record block that the leaf entry after the one found (before it, reading
  // backward) names when that entry is in the same leaf, else 0: unchecked, a hint of the block
  // the next step in the same direction reads.
  uint32_t followingBlock = 0;
  uint8_t followingNumber = 0;  // the record number in that entry
};

// Finds the entry satisfying the relation with the key in position->workKey; its key goes to
// workKey. 35 when none satisfies it.
FapStatus PositionByKey(SearchRequest* request, KeyPosition* position);
// The entry after (modes 1-3) or before (4, 6) the connector's key position; 16 at the end.
FapStatus NextByKey(SearchRequest* request, KeyPosition* position);
// NextByKey until `matches` accepts the entry's key (no filter: NextByKey); a skipped entry
// becomes the position, after which `skipped` (when given) runs: a status from it ends the
// search (it may give up and retake the file's read lock: the position carries the change
// counter that tells the next step whether the tree changed meanwhile).
using KeyFilter = FunctionRef<bool(const std::string& key)>;
using SkipHook = FunctionRef<FapStatus()>;
FapStatus NextMatchingByKey(SearchRequest* request, KeyPosition* position, const KeyFilter& matches,
                            const SkipHook& skipped = nullptr);
// READ PREVIOUS from the connector's position.
FapStatus PreviousByKey(SearchRequest* request, KeyPosition* position, const KeyFilter& matches,
                        const SkipHook& skipped = nullptr);
// Makes the entry just returned the connector's position (state 1).
void TakeKeyPosition(const SearchRequest& request, KeyPosition* position);
// 2 in *same when the entry after (before) the position has the position's key, else 0.
FapStatus NextEntryHasSameKey(const KeyPosition& position, uint8_t* same);
FapStatus PreviousEntryHasSameKey(const KeyPosition& position, uint8_t* same);

// Key values of records.
void GatherCurrentKey(const uint8_t* record, uint8_t* out);
// Each of the key's bytes through a 256-byte table (a code set or a collating table); no
// table, no change.
inline void TranslateKey(const uint8_t* table, uint32_t length, uint8_t* key) {
  if (table)
    for (uint32_t i = 0; i < length; ++i) key[i] = table[key[i]];
}
uint8_t CompareRecordKey(const uint8_t* keyValue, const uint8_t* record, const uint8_t* codeSet);

// The high key (last entry) of an index block.
FapStatus GetLastKey(const uint8_t* block, IndexEntry* out);
// Marks the current key's tree changed: its change counter advances and the key
// descriptions are to be written.
void NoteKeyChanged();
// Writes a changed index block (at once under FORCE-INDEX).
FapStatus WriteIndexBlock(uint8_t* block);

}  // namespace zep::engine
