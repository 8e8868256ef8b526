#pragma once
// Index entries moved between two neighbouring blocks on their stored bytes (shifts and
// splits). The entries of both blocks are walked once into an EntryLayout; the two layouts
// joined give the stored size of every range of the combined run (the seam searches) and
// store any range into a block: entries whose neighbours stay the same are copied as bytes;
// only a range's first entry (prefix count 0, its prefix bytes become stored text), its last
// entry (trailing pad characters no follower needs are dropped) and the two entries that meet
// across the old block boundary (prefix and stored text against the new neighbour) are
// written anew, as EncodeIndexBlock would store them.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/files/indexed/tree/tree_search.h"

namespace zep::engine {

// The entries of one stored index block of the current key, from one checked walk.
struct EntryLayout {
  const uint8_t* block = nullptr;
  bool leaf = false;
  std::vector<uint32_t> offsets;        // each entry's offset, then the used length (empty: no block)
  std::vector<uint32_t> prefixes;       // each entry's stored prefix count (compressed keys)
  std::vector<uint32_t> trimmed;        // each key's length without trailing pad characters (compressed keys)
  std::string lastKey;                  // the last entry's key
  std::vector<uint8_t> canonicalBytes;  // the block stored anew when its entries were not stored canonically
  size_t Count() const { return offsets.empty() ? 0 : offsets.size() - 1; }
};

// Stores a decoded node into `bytes`, sized to hold it, as EncodeIndexBlock stores it (for a walk
// of its entries); answers its used length.
uint32_t StoreNodeAside(const IndexNode& node, std::vector<uint8_t>* bytes);

// Walks every entry of a block whose used length may reach `limit` (the usable block size for
// a block read from disk), with the checks and statuses of DecodeIndexBlock (after a failure
// the layout is not to be used).
FapStatus WalkEntries(const uint8_t* block, uint32_t limit, EntryLayout* out);

// The walk of WalkEntries without the store aside: *canonical false when the block's entries
// are not stored as EncodeIndexBlock stores them (the layout is then not to be used).
FapStatus WalkStoredEntries(const uint8_t* block, uint32_t limit, EntryLayout* out, bool* canonical);

// Two neighbouring blocks' entries as one run in key order, the left block's first. The
// layouts must outlive the run and their blocks stay unchanged while it is used.
class EntryRun {
 public:
  // `right` with no entries (a default EntryLayout) makes the run the left block's alone.
  void Join(const EntryLayout& left, const EntryLayout& right);
  size_t Count() const { return count_; }
  size_t LeftCount() const { return leftCount_; }
  // Stored sizes of the run's ranges as one block each (EncodedEntriesSize).
  const EntryRangeSizes& Sizes() const { return sizes_; }
  // The run's entry i, decoded.
  void EntryAt(size_t i, IndexEntry* out) const;
  // Stores the entries [first, last) into `block` from offset 10 as EncodeIndexBlock stores
  // them in a block of their own; answers the used length (the header is not touched). The
  // block has room for Sizes().Size(first, last) bytes past the header.
  uint32_t Store(size_t first, size_t last, uint8_t* block) const;

 private:
  const EntryLayout& LayoutOf(size_t i, size_t* local) const;
  // The full key of the run's entry i into *key.
  void KeyOf(size_t i, std::string* key) const;
  bool Rewritten(size_t i, size_t first, size_t last) const;

  const EntryLayout* left_ = nullptr;
  const EntryLayout* right_ = nullptr;
  size_t leftCount_ = 0, count_ = 0;
  std::vector<uint32_t> trimmed_, shared_;  // as EntryRangeSizes::AssignCounts takes them
  EntryRangeSizes sizes_;
};

// Moves the right block's first `count` entries of the run, in order, to the end of the left
// block; MoveTailToRight the left block's last `count` entries to the start of the right one.
// `left` and `right` receive the entries (used length and byte 8 of their headers set; the
// rest of the headers kept) and may be the run's own blocks. False, with both blocks
// unchanged, when either would not fit in the usable block size.
bool MoveHeadToLeft(const EntryRun& run, size_t count, uint8_t* left, uint8_t* right);
bool MoveTailToRight(const EntryRun& run, size_t count, uint8_t* left, uint8_t* right);
// The one of the two that leaves `seam` entries of the run in the left block.
bool MoveToSeam(const EntryRun& run, size_t seam, uint8_t* left, uint8_t* right);
// Stores all of the run's entries into `block` (used length and byte 8 set, the rest of the
// header kept), which may be one of the run's blocks; false, with the block unchanged, when
// they do not fit in the usable block size.
bool StoreWholeRun(const EntryRun& run, uint8_t* block);

}  // namespace zep::engine
