#pragma once
// Changes to the current key's index tree. An entry inserted into or removed from a leaf that
// keeps its shape and high key changes only the entries beside it, in place; every other
// change works on decoded blocks: entries are
// spliced into or out of a block, which is then stored again with its compression rebuilt
// exactly (prefix counts against the previous key, stored text trimmed of pad characters but
// long enough for the next entry's prefix) and the tree's shape restored: a block that no
// longer fits shifts entries to an emptier neighbour under the same parent or splits (a split
// root grows the tree by one level); a block that became underfull is merged with or evened
// out against its neighbour (tree_delete); parents always hold each child's high key, and the
// rightmost block of each level above the leaves ends in the high-values key.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/files/indexed/tree/entry_moves.h"
#include "engine/files/indexed/tree/tree_search.h"

namespace zep::engine {

// Inserts the record's entry for the current key (value in `key`, key length bytes). 34 when
// the key exists and allows no duplicates; 98,6 when the same key and duplicate sequence
// value exist. *beyondLeaf is set when the key went after every key of its leaf.
// With `sameKey` given, whether an entry with the same key value (any duplicate sequence
// value) exists is worked out from the entries on both sides of the insertion point in the
// leaf: *sameKey is 1 or 0 and the entry is inserted; when one side lies in another leaf and
// the other does not tell, *sameKey is -1 and nothing is inserted (the caller asks the tree).
FapStatus InsertKey(uint8_t recordNumber, uint32_t recordBlock, const uint8_t* duplicate, const std::string& key,
                    bool* beyondLeaf, int* sameKey = nullptr);
// An insert whose key goes after every key of the tree, while the key's tree is unchanged
// since the last insert appended to its rightmost leaf, goes straight to that leaf (same
// stored bytes as after a search). Tests turn this off to compare with the search's result.
void SetAppendHintsEnabled(bool enabled);
// Points the record's entry at the record's new place (98,21 when the entry is not found).
FapStatus RelocateKeyEntry(uint8_t oldRecordNumber, uint32_t oldRecordBlock, const uint8_t* duplicate,
                           uint8_t newRecordNumber, uint32_t newRecordBlock, const std::string& key);

// ---- Shared by insertion and deletion ----

// A decoded block of the last search path, locked in the pool.
struct TreeNode {
  uint8_t* block = nullptr;
  uint32_t number = 0;
  uint32_t depth = 0;  // index in the path, 0 the root
  IndexNode node;
};

// Fetches and decodes the block at path depth `depth` (98 with `failureDetail`, e.g. 19, when
// it is not an index block of the key at the level the depth implies).
// With `decode` false only the header fields are decoded (no entries).
FapStatus LoadPathNode(uint32_t depth, uint32_t number, uint32_t failureDetail, TreeNode* out, bool decode = true);
// Used length of a node's entries [first, last) when stored in one block.
uint32_t StoredNodeSize(const IndexNode& node, size_t first, size_t last);
uint32_t StoredNodeSize(const IndexNode& node);
// The neighbour of a node under the same parent: the left one unless the node is the first
// child (*found false for an only child). The parent stays locked in *parent, the neighbour
// in *neighbour (decoded only when `decodeNeighbour`); *childIndex is the node's entry in the
// parent. With `parentWindow`, a sound parent is held undecoded (its entries empty) and
// *parentWindow holds its entries around those of the pair of the node and its neighbour, as
// ReadChangeWindow reads them for a change of the pair's entries; else the parent is decoded
// and the window is not to be used (HeldParentWindow tells which).
FapStatus LoadNeighbour(TreeNode* node, TreeNode* parent, TreeNode* neighbour, size_t* childIndex, bool* found,
                        bool* neighbourLeft, bool decodeNeighbour = true, EntryWindow* parentWindow = nullptr);
// The window LoadNeighbour left for the parent: null when the parent is held decoded.
inline EntryWindow* HeldParentWindow(const TreeNode& parent, EntryWindow* window) {
  return parent.node.entries.empty() ? window : nullptr;
}
// Reads the entries [first - 1, last + 1) of an index block, checked whole as DecodeIndexBlock
// checks it, for a change of the entries [first, last): those on either side are stored again
// with them, as EncodeIndexBlock would store them all. False on a damaged block (its decoding
// answers the status) or when the block holds no entries [first, last).
bool ReadChangeWindow(const uint8_t* block, size_t first, size_t last, EntryWindow* window);
// Entry i and the number of entries of a parent, held decoded (`window` null) or undecoded with
// the window of its entries around i.
const IndexEntry& ParentEntry(const TreeNode& parent, const EntryWindow* window, size_t i);
size_t ParentCount(const TreeNode& parent, const EntryWindow* window);
// Replaces the parent's `count` entries from `first` on by the `n` entries given (moved from),
// then stores it as StoreChangedNode(parent, highKeyChanged, adjust). A parent held undecoded,
// with the window ReadChangeWindow read for the change, is changed in its bytes when the result
// fits, and written when the store needs no more of it (the high key stays; with `adjust` it is
// not underfull, or a root keeps two entries); else it is decoded, with the change or, when the
// change does not fit, as it was and then changed.
FapStatus StoreParentEntries(TreeNode* parent, EntryWindow* window, size_t first, size_t count, IndexEntry* entries,
                             size_t n, bool highKeyChanged, bool adjust);
// Encodes and writes a node (its block is released; its decoded fields and entries stay).
FapStatus WriteNode(TreeNode* node);
// Releases a node's block unwritten.
void ReleaseNode(TreeNode* node);
// A leaf entry of one key as a search from the root found it, with what a change of the entry
// needs (the leaf, the entry's place and its neighbours, the path of blocks to the leaf), so that
// a later step of the same operation need not search again. It stands for the tree only while
// the key's tree is unchanged: the same file, no re-read of its key information, the key's
// change counter, root and levels as they were and the leaf's used length the same.
struct KeptKeyEntry {
  bool valid = false;
  const IndexedFilePart* part = nullptr;
  uint32_t kitRereads = 0;
  uint32_t keyNumber = 0;
  uint8_t changeCounter[4] = {};
  uint32_t rootBlock = 0;
  uint32_t depth = 0;  // levels of the path, root first
  uint32_t path[kMaximumIndexLevels] = {};
  uint32_t leafNumber = 0;
  uint32_t usedLength = 0;
  BlockSearch at;      // the entry in the leaf
  EntryWindow window;  // the entries [index - 1, index + 2) around it
};
// The current key's entry equal to `key` and, with duplicates, to the duplicate value (null:
// zeros), as PositionByKey finds it with kRelEqual: its record in *recordBlock and
// *recordNumber, 35 when no entry is equal. With `keep`, the entry goes there when the search
// could also read its neighbours (else *keep is left invalid: a damaged neighbour is answered
// where the change reads it, as without keeping).
FapStatus FindEqualKeyEntry(const uint8_t* duplicate, const std::string& key, KeptKeyEntry* keep, uint32_t* recordBlock,
                            uint8_t* recordNumber);
// Finds the leaf entry of the current key that holds `key` (and the duplicate value) and
// points at the record: the leaf stays locked in *leaf (not decoded), *index is the entry and
// *window holds it with its neighbours in the leaf. 98,21 when no such entry exists (the leaf
// is then released). A valid `kept` entry (used up here) that is the one asked for, with its
// tree unchanged, stands for the search.
FapStatus FindRecordKeyEntry(uint32_t recordBlock, uint8_t recordNumber, const uint8_t* duplicate,
                             const std::string& key, TreeNode* leaf, EntryWindow* window, size_t* index,
                             KeptKeyEntry* kept = nullptr);
// Writes a leaf whose block was changed in place (StoreEntryWindow), or, when it became
// underfull below the root, decodes it and restores the tree's shape.
FapStatus WriteLeafChangedInPlace(TreeNode* leaf);
// The separator a parent holds for a child: its high key, or high values for the rightmost
// block of its level.
IndexEntry SeparatorOf(const TreeNode& child);
// The same for block `number` with right neighbour `next` and last entry `last`.
IndexEntry SeparatorFrom(uint32_t number, uint32_t next, IndexEntry last);
// The separators of the two blocks a run is divided into at `seam` (the left block `leftNumber`
// with right neighbour `leftNext`, the right one likewise).
void SeparatorsAt(const EntryRun& run, size_t seam, uint32_t leftNumber, uint32_t leftNext, uint32_t rightNumber,
                  uint32_t rightNext, IndexEntry* leftSeparator, IndexEntry* rightSeparator);
// Stores a node whose entries changed: in place when it fits (then the checks after a change
// when `adjust`, else only the parent's separator when the high key changed), else shifted to
// a neighbour or split. `highKeyChanged`: its last entry changed and it has a right neighbour.
FapStatus StoreChangedNode(TreeNode* node, bool highKeyChanged, bool adjust);
// Replaces the parent's entries for the pair of children (left at `leftIndex`, right after it)
// by the children's separators given, and stores the parent (`parentWindow` as LoadNeighbour
// left it).
FapStatus ReplaceSeparators(TreeNode* parent, size_t leftIndex, IndexEntry leftSeparator, IndexEntry rightSeparator,
                            EntryWindow* parentWindow = nullptr);
// Writes back two siblings whose blocks hold their redistributed entries (both writes are tried;
// the first failure is answered and the parent released), then their separators in the parent
// at `leftIndex` (ReplaceSeparators).
FapStatus WriteSeparatedPair(TreeNode* parent, size_t leftIndex, TreeNode* left, TreeNode* right,
                             IndexEntry leftSeparator, IndexEntry rightSeparator, EntryWindow* parentWindow = nullptr);
// The index of the parent's entry pointing to the child (98,26 when none does).
FapStatus FindChildEntry(const TreeNode& parent, uint32_t child, size_t* index);
// Carries a written node's new high key into its parent (the node is written here).
FapStatus UpdateParentKeys(TreeNode* node);
// UpdateParentKeys after the write: `separator` becomes the parent's entry of the child
// `childNumber` at path depth `childDepth` (not 0).
FapStatus StoreSeparatorInParent(uint32_t childDepth, uint32_t childNumber, IndexEntry separator);
// Decodes the block a node holds; on a failure the block is released.
FapStatus DecodeHeldNode(TreeNode* node);
// Writes the block a node holds as it stands (the node lets it go).
FapStatus WriteHeldBlock(TreeNode* node);

// Restores the tree's shape after a change of a node that fits in its block (tree_delete);
// `storedSize`, when not 0, is StoredNodeSize of the node, already worked out.
FapStatus AdjustAfterChange(TreeNode* node, bool highKeyChanged, uint32_t storedSize = 0);
// AdjustAfterChange for a leaf below the root, changed in place and held undecoded, that its
// used length makes underfull: one stored as EncodeIndexBlock stores it is merged or evened out
// on its bytes; any other is decoded and given to AdjustAfterChange with `storedSize`.
FapStatus AdjustUnderfullLeaf(TreeNode* leaf, bool highKeyChanged, uint32_t storedSize);

}  // namespace zep::engine
