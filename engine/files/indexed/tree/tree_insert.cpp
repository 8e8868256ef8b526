#include "engine/files/indexed/tree/tree_insert.h"

#include <algorithm>
#include <cstring>

#include "engine/files/indexed/tree/free_chain.h"
#include "engine/files/indexed/tree/tree_delete.h"
#include "engine/files/pool/block_pool.h"

namespace zep::engine {

namespace {

bool SameEntry(const IndexEntry& a, const IndexEntry& b) {
  return a.pointer == b.pointer && a.recordNumber == b.recordNumber && CompareEntries(a, b, true) == 0;
}

// How many of the combined entries stay in the left block when entries move from the left
// block to the right one (a split or a shift to the right neighbour); 0 when none fits.
size_t SeamMovingRight(const EntryRangeSizes& sizes, size_t total, size_t leftCount, size_t rightCount) {
  const KeyContext& ctx = CurrentKeyContext();
  if (!ctx.compressed) {
    if (leftCount <= rightCount) return 0;
    size_t moved = (leftCount - rightCount + 1) / 2;  // leftCount counts the new entry
    return leftCount - moved;
  }
  for (size_t k = 1; k < total; ++k) {
    if (sizes.Size(k, total) <= sizes.Size(0, k)) return k;
  }
  return total - 1;
}

// How many entries the left block holds when entries move from the right block to the left
// neighbour.
size_t SeamMovingLeft(const EntryRangeSizes& sizes, size_t total, size_t leftCount) {
  const KeyContext& ctx = CurrentKeyContext();
  size_t rightCount = total - leftCount;
  if (!ctx.compressed) {
    if (rightCount <= leftCount) return 0;
    size_t moved = (rightCount - leftCount + 1) / 2;
    return leftCount + moved;
  }
  size_t k = leftCount;
  while (k + 1 < total && kIndexHeaderSize + sizes.Size(0, k + 1) <= ctx.usable &&
         sizes.Size(0, k + 1) <= sizes.Size(k + 1, total))
    ++k;
  return k;
}

// Divides the combined entries (their sizes in `sizes`) between left and right at `seam`; false,
// with `all` as it was, when either half does not fit in a block.
bool Distribute(std::vector<IndexEntry>&& all, const EntryRangeSizes& sizes, size_t seam, TreeNode* left,
                TreeNode* right) {
  const KeyContext& ctx = CurrentKeyContext();
  if (seam == 0 || seam >= all.size()) return false;
  if (kIndexHeaderSize + sizes.Size(0, seam) > ctx.usable ||
      kIndexHeaderSize + sizes.Size(seam, all.size()) > ctx.usable)
    return false;
  right->node.entries.assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(seam)),
                             std::make_move_iterator(all.end()));
  all.resize(seam);
  left->node.entries = std::move(all);
  return true;
}

// Shift entries of an overfull node (stored size `nodeSize`) to its emptier neighbour; *done
// false when it cannot.
FapStatus ShiftToNeighbour(TreeNode* node, uint32_t nodeSize, bool* done) {
  *done = false;
  TreeNode parent, neighbour;
  size_t index = 0;
  bool found = false, neighbourLeft = false;
  if (FapStatus status = LoadNeighbour(node, &parent, &neighbour, &index, &found, &neighbourLeft)) return status;
  if (!found) {
    ReleaseNode(&parent);
    return 0;
  }
  TreeNode* left = neighbourLeft ? &neighbour : node;
  TreeNode* right = neighbourLeft ? node : &neighbour;
  size_t leftCount = left->node.entries.size();
  size_t rightCount = right->node.entries.size();
  // The entries move into one run and back when they stay where they were; the sizes of its
  // ranges give the neighbour's size and the seam.
  std::vector<IndexEntry> all = std::move(left->node.entries);
  all.insert(all.end(), std::make_move_iterator(right->node.entries.begin()),
             std::make_move_iterator(right->node.entries.end()));
  right->node.entries.clear();
  const EntryRangeSizes sizes(all, left->node.Leaf());
  auto giveBack = [&]() {
    right->node.entries.assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(leftCount)),
                               std::make_move_iterator(all.end()));
    all.resize(leftCount);
    left->node.entries = std::move(all);
    ReleaseNode(&neighbour);
    ReleaseNode(&parent);
  };
  const uint32_t neighbourSize =
      kIndexHeaderSize + (neighbourLeft ? sizes.Size(0, leftCount) : sizes.Size(leftCount, leftCount + rightCount));
  if (neighbourSize >= nodeSize) {
    giveBack();
    return 0;
  }
  size_t seam = neighbourLeft ? SeamMovingLeft(sizes, all.size(), leftCount)
                              : SeamMovingRight(sizes, all.size(), leftCount, rightCount);
  if (!Distribute(std::move(all), sizes, seam, left, right)) {
    // The halves did not fit: the node splits instead.
    giveBack();
    return 0;
  }
  *done = true;
  size_t leftIndex = neighbourLeft ? index - 1 : index;
  return WriteSiblingPair(&parent, leftIndex, left, right);
}

// A new root above the two halves of a split root.
FapStatus NewRoot(const TreeNode& left, const TreeNode& right) {
  KeyContext& ctx = CurrentKeyContext();
  uint8_t* block = nullptr;
  uint32_t number = 0;
  if (FapStatus status = AllocateBlock(&block, &number)) return status;
  TreeNode root;
  root.block = block;
  root.number = number;
  root.node.keyNumber = static_cast<uint8_t>(ctx.keyNumber);
  root.node.level = static_cast<uint8_t>(left.node.level + 1);
  root.node.next = 0;
  IndexEntry leftSeparator = SeparatorOf(left);
  root.node.entries.push_back(leftSeparator);
  root.node.entries.push_back(HighValuesEntry(right.number));
  ctx.key->levels = static_cast<uint8_t>(ctx.key->levels + 1);
  ctx.key->rootBlock = number;
  CurrentPfdt()->buffers.inxFlags |= kPfiKeyChanged;
  return WriteNode(&root);
}

FapStatus SplitNode(TreeNode* node) {
  const KeyContext& ctx = CurrentKeyContext();
  uint8_t* block = nullptr;
  uint32_t number = 0;
  if (FapStatus status = AllocateBlock(&block, &number)) {
    ReleaseNode(node);
    return status;
  }
  TreeNode right;
  right.block = block;
  right.number = number;
  right.depth = node->depth;
  right.node.keyNumber = node->node.keyNumber;
  right.node.level = node->node.level;
  right.node.next = node->node.next;
  node->node.next = number;
  std::vector<IndexEntry> all = std::move(node->node.entries);
  const EntryRangeSizes sizes(all, node->node.Leaf());
  size_t seam = ctx.compressed ? SeamMovingRight(sizes, all.size(), all.size(), 0) : all.size() / 2;
  if (!Distribute(std::move(all), sizes, seam, node, &right)) {
    ReleaseBuffer(block);
    ReleaseNode(node);
    return ZEP_IX98(node->node.Leaf() ? Ix98::kSplitDoesNotFit : Ix98::kParentSplitDoesNotFit);
  }
  bool wasRoot = node->depth == 0;
  uint32_t parentDepth = node->depth - 1;
  // Written nodes keep their decoded entries: the separators are taken from them.
  FapStatus status = WriteNode(node);
  if (FapStatus other = WriteNode(&right); status == 0) status = other;
  if (status) return status;
  if (wasRoot) return NewRoot(*node, right);
  TreeNode parent;
  if (FapStatus st = LoadPathNode(parentDepth, ctx.path[parentDepth], Ix98::kBadNeighbour, &parent)) return st;
  size_t index = 0;
  if (FapStatus st = FindChildEntry(parent, node->number, &index)) {
    ReleaseNode(&parent);
    return st;
  }
  // The old block's entry now bounds the new block; the old block gets its own before it.
  parent.node.entries.insert(parent.node.entries.begin() + static_cast<std::ptrdiff_t>(index), IndexEntry{});
  return ReplaceSeparatorPair(&parent, index, *node, right);
}

}  // namespace

uint32_t StoredNodeSize(const IndexNode& node, size_t first, size_t last) {
  return kIndexHeaderSize + EncodedEntriesSize(node.entries, first, last, node.Leaf());
}

uint32_t StoredNodeSize(const IndexNode& node) { return StoredNodeSize(node, 0, node.entries.size()); }

FapStatus LoadNeighbour(TreeNode* node, TreeNode* parent, TreeNode* neighbour, size_t* childIndex, bool* found,
                        bool* neighbourLeft) {
  const KeyContext& ctx = CurrentKeyContext();
  *found = false;
  if (FapStatus status = LoadPathNode(node->depth - 1, ctx.path[node->depth - 1], Ix98::kBadNeighbour, parent))
    return status;
  if (FapStatus status = FindChildEntry(*parent, node->number, childIndex)) {
    ReleaseNode(parent);
    return status;
  }
  size_t index = *childIndex;
  size_t other;
  *neighbourLeft = index > 0;
  if (index > 0) {
    other = index - 1;
  } else if (parent->node.entries.size() > 1) {
    other = 1;
  } else {
    return 0;  // an only child has no neighbour
  }
  if (FapStatus status =
          LoadPathNode(node->depth, parent->node.entries[other].pointer, Ix98::kBadNeighbour, neighbour)) {
    ReleaseNode(parent);
    return status;
  }
  *found = true;
  return 0;
}

FapStatus LoadPathNode(uint32_t depth, uint32_t number, uint32_t failureDetail, TreeNode* out) {
  const KeyContext& ctx = CurrentKeyContext();
  const IoKit& kit = CurrentIndexedPart()->kit;
  *out = TreeNode{};
  if (number == 0 || number >= kit.numberOfBlocks || depth >= ctx.key->levels) return ZEP_IX98(failureDetail);
  uint8_t* block = nullptr;
  if (FapStatus status = FetchBlock(number, &block)) return status;
  uint32_t level = ctx.key->levels - 1 - depth;
  if (BlockType(block) != kBlockIndex || block[0] != ctx.keyNumber || block[9] != level) {
    ReleaseBuffer(block);
    return ZEP_IX98(failureDetail);
  }
  if (FapStatus status = DecodeIndexBlock(block, &out->node)) {
    ReleaseBuffer(block);
    return status;
  }
  out->block = block;
  out->number = number;
  out->depth = depth;
  return 0;
}

FapStatus WriteNode(TreeNode* node) {
  EncodeIndexBlock(node->node, node->block);
  uint8_t* block = node->block;
  node->block = nullptr;
  FapStatus status = WriteIndexBlock(block);
  return status;
}

void ReleaseNode(TreeNode* node) {
  if (node->block) ReleaseBuffer(node->block);
  node->block = nullptr;
}

IndexEntry SeparatorOf(const TreeNode& child) {
  if (child.node.next == 0 || child.node.entries.empty()) return HighValuesEntry(child.number);
  IndexEntry separator = child.node.entries.back();
  separator.pointer = child.number;
  separator.recordNumber = 0;
  return separator;
}

FapStatus FindChildEntry(const TreeNode& parent, uint32_t child, size_t* index) {
  for (size_t i = 0; i < parent.node.entries.size(); ++i)
    if (parent.node.entries[i].pointer == child) {
      *index = i;
      return 0;
    }
  return ZEP_IX98(Ix98::kChildNotInParent);
}

FapStatus ReplaceSeparatorPair(TreeNode* parent, size_t leftIndex, const TreeNode& left, const TreeNode& right) {
  std::vector<IndexEntry>& entries = parent->node.entries;
  if (leftIndex + 1 >= entries.size()) {
    ReleaseNode(parent);
    return ZEP_IX98(Ix98::kChildNotInParent);
  }
  IndexEntry leftSeparator = SeparatorOf(left);
  IndexEntry rightSeparator = SeparatorOf(right);
  bool rightWasLast = leftIndex + 2 == entries.size();
  bool rightChanged = !SameEntry(entries[leftIndex + 1], rightSeparator);
  if (SameEntry(entries[leftIndex], leftSeparator) && !rightChanged) {
    ReleaseNode(parent);
    return 0;
  }
  entries[leftIndex] = std::move(leftSeparator);
  entries[leftIndex + 1] = std::move(rightSeparator);
  return StoreChangedNode(parent, rightWasLast && rightChanged && parent->node.next != 0, true);
}

FapStatus WriteSiblingPair(TreeNode* parent, size_t leftIndex, TreeNode* left, TreeNode* right) {
  FapStatus status = WriteNode(left);
  if (FapStatus other = WriteNode(right); status == 0) status = other;
  if (status) {
    ReleaseNode(parent);
    return status;
  }
  return ReplaceSeparatorPair(parent, leftIndex, *left, *right);
}

FapStatus UpdateParentKeys(TreeNode* node) {
  const KeyContext& ctx = CurrentKeyContext();
  const TreeNode& child = *node;  // written, its entries kept
  if (FapStatus status = WriteNode(node)) return status;
  if (child.node.next == 0 || child.depth == 0 || child.node.entries.empty()) return 0;
  TreeNode parent;
  if (FapStatus status = LoadPathNode(child.depth - 1, ctx.path[child.depth - 1], Ix98::kBadParent, &parent))
    return status;
  size_t index = 0;
  if (FapStatus status = FindChildEntry(parent, child.number, &index)) {
    ReleaseNode(&parent);
    return status;
  }
  IndexEntry separator = SeparatorOf(child);
  if (SameEntry(parent.node.entries[index], separator)) {
    ReleaseNode(&parent);
    return 0;
  }
  bool wasLast = index + 1 == parent.node.entries.size();
  parent.node.entries[index] = std::move(separator);
  return StoreChangedNode(&parent, wasLast && parent.node.next != 0, false);
}

FapStatus StoreChangedNode(TreeNode* node, bool highKeyChanged, bool adjust) {
  const KeyContext& ctx = CurrentKeyContext();
  const uint32_t size = StoredNodeSize(node->node);
  if (size <= ctx.usable) {
    if (adjust) return AdjustAfterChange(node, highKeyChanged, size);
    if (highKeyChanged) return UpdateParentKeys(node);
    return WriteNode(node);
  }
  if (node->depth > 0) {
    bool done = false;
    if (FapStatus status = ShiftToNeighbour(node, size, &done)) {
      ReleaseNode(node);
      return status;
    }
    if (done) return 0;
  }
  return SplitNode(node);
}

FapStatus WriteLeafChangedInPlace(TreeNode* leaf) {
  if (leaf->depth == 0 || !IsUnderfull(LoadBe16(leaf->block + 6), true)) {
    uint8_t* block = leaf->block;
    leaf->block = nullptr;
    return WriteIndexBlock(block);
  }
  if (FapStatus status = DecodeIndexBlock(leaf->block, &leaf->node)) {
    ReleaseNode(leaf);
    return status;
  }
  return AdjustAfterChange(leaf, false);
}

namespace {

bool appendHintsEnabled = true;

AppendHint* HintOfCurrentKey() {
  IndexedFilePart* part = CurrentIndexedPart();
  const KeyContext& ctx = CurrentKeyContext();
  if (!appendHintsEnabled || part == nullptr) return nullptr;
  if (part->appendHints.size() <= ctx.keyNumber) part->appendHints.resize(ctx.keyNumber + 1);
  return &part->appendHints[ctx.keyNumber];
}

// The rightmost leaf from the hint when the key goes after its last entry (then after every
// key of the tree) and neither the tree nor the leaf changed since the hint was made: the leaf
// is locked in *found as a search would leave it, ctx.path holds the rightmost path and
// *window the leaf's last entry. False leaves nothing locked: the caller searches.
bool TakeAppendHint(const AppendHint& hint, const std::string& key, const uint8_t* duplicate, TreeSearch* found,
                    EntryWindow* window) {
  KeyContext& ctx = CurrentKeyContext();
  if (!hint.valid || std::memcmp(hint.changeCounter, ctx.key->changeCounter, 4) != 0) return false;
  if (hint.depth != ctx.key->levels || hint.depth == 0 || hint.depth > kMaximumIndexLevels ||
      hint.path[0] != ctx.key->rootBlock || hint.entries == 0 || hint.lastKey.size() != ctx.keyLength)
    return false;
  int order = std::memcmp(key.data(), hint.lastKey.data(), ctx.keyLength);
  if (order == 0 && ctx.duplicates) {
    static const uint8_t kZeros[kDuplicateSize] = {};
    order = std::memcmp(duplicate ? duplicate : kZeros, hint.lastDuplicate, kDuplicateSize);
  }
  if (order <= 0 || hint.leaf == 0 || hint.leaf >= CurrentIndexedPart()->kit.numberOfBlocks) return false;
  uint8_t* block = nullptr;
  if (FetchBlock(hint.leaf, &block) != 0) return false;
  if (BlockType(block) != kBlockIndex || block[0] != ctx.keyNumber || block[9] != 0 || BlockChainPointer(block) != 0 ||
      LoadBe16(block + 6) != hint.usedLength || hint.lastStart >= hint.usedLength) {
    ReleaseBuffer(block);
    return false;
  }
  std::copy(hint.path, hint.path + hint.depth, ctx.path);
  ctx.depth = hint.depth;
  found->leaf = block;
  found->leafNumber = hint.leaf;
  found->at = BlockSearch{};
  found->at.position = hint.usedLength;
  found->at.index = hint.entries;
  found->at.result = 4;
  found->at.previous = hint.lastStart;
  // What ReadEntryWindow answers for the last entry and the place after it.
  window->first = hint.entries - 1;
  window->start = hint.lastStart;
  window->end = hint.usedLength;
  window->count = hint.entries;
  window->firstPrefix = ctx.compressed ? hint.lastPrefix : 0;
  window->nextPrefix = 0;
  window->entries.resize(1);
  IndexEntry& last = window->entries[0];
  last.pointer = hint.lastPointer;
  last.recordNumber = hint.lastRecordNumber;
  std::memcpy(last.duplicate, hint.lastDuplicate, kDuplicateSize);
  last.key = hint.lastKey;
  return true;
}

}  // namespace

void SetAppendHintsEnabled(bool enabled) { appendHintsEnabled = enabled; }

FapStatus InsertKey(uint8_t recordNumber, uint32_t recordBlock, const uint8_t* duplicate, const std::string& key,
                    bool* beyondLeaf, int* sameKey) {
  KeyContext& ctx = CurrentKeyContext();
  *beyondLeaf = false;
  if (key.size() != ctx.keyLength) return ZEP_IX98(Ix98::kEntryDoesNotFit);
  AppendHint* hint = HintOfCurrentKey();
  TreeSearch found;
  // The entries on either side of the insertion point: only they change. Kept from call to
  // call for the room its entries took.
  static EntryWindow window;
  const bool hinted = hint && TakeAppendHint(*hint, key, duplicate, &found, &window);
  if (hint) hint->valid = false;
  if (!hinted) {
    if (FapStatus status = SearchIndexWindow(kRelNotLess, duplicate, ctx.FullSearchLength(),
                                             reinterpret_cast<const uint8_t*>(key.data()), 1, false, &found, &window))
      return status;
    if (found.at.result == 2) {
      ReleaseBuffer(found.leaf);
      return ctx.duplicates ? ZEP_IX98(Ix98::kDuplicateEntry) : kStatusDuplicateKey;
    }
  }
  *beyondLeaf = found.at.result == 4;
  TreeNode leaf;
  leaf.block = found.leaf;
  leaf.number = found.leafNumber;
  leaf.depth = ctx.depth - 1;
  uint32_t index = std::min(found.at.index, window.count);
  if (sameKey) {
    // Entries with the key value lie next to each other, around the insertion point.
    const bool before = index > window.first && index - window.first <= window.entries.size();
    const bool after = index < window.count && index - window.first < window.entries.size();
    const bool sameBefore = before && window.entries[index - window.first - 1].key == key;
    const bool sameAfter = after && window.entries[index - window.first].key == key;
    *sameKey = sameBefore || sameAfter ? 1 : before && after ? 0 : -1;
    if (*sameKey < 0) {
      ReleaseNode(&leaf);
      return 0;
    }
  }
  NoteKeyChanged();
  IndexEntry entry;
  entry.pointer = recordBlock;
  entry.recordNumber = recordNumber;
  if (ctx.duplicates && duplicate) std::memcpy(entry.duplicate, duplicate, kDuplicateSize);
  entry.key = key;
  bool last = index == window.count;
  const bool rightmost = BlockChainPointer(found.leaf) == 0;
  bool highKeyChanged = last && !rightmost;
  if (!highKeyChanged) {
    std::vector<IndexEntry>& changed = window.entries;  // the window's place stays as read
    changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(index - window.first), entry);
    uint32_t lastStart = 0, lastPrefix = 0;
    if (StoreEntryWindow(found.leaf, window, changed, &lastStart, &lastPrefix)) {
      const uint32_t used = LoadBe16(found.leaf + 6);
      // An append that leaves the rightmost leaf as it is (no merge of an underfull leaf)
      // becomes the hint for the next ascending key.
      AppendHint next;
      next.valid = hint && last && rightmost && (leaf.depth == 0 || !IsUnderfull(used, true));
      if (next.valid) {
        std::memcpy(next.changeCounter, ctx.key->changeCounter, 4);
        next.leaf = found.leafNumber;
        next.usedLength = used;
        next.entries = window.count + 1;
        next.lastStart = lastStart;
        next.lastPrefix = lastPrefix;
        next.lastPointer = entry.pointer;
        next.lastRecordNumber = entry.recordNumber;
        std::memcpy(next.lastDuplicate, entry.duplicate, kDuplicateSize);
        next.lastKey = entry.key;
        next.depth = ctx.depth;
        std::copy(ctx.path, ctx.path + ctx.depth, next.path);
      }
      FapStatus status = WriteLeafChangedInPlace(&leaf);
      if (status == 0 && next.valid) *HintOfCurrentKey() = std::move(next);
      return status;
    }
  }
  // The leaf overflows or its high key changes: the whole node is rebuilt.
  if (FapStatus status = DecodeIndexBlock(found.leaf, &leaf.node)) {
    ReleaseNode(&leaf);
    return status;
  }
  leaf.node.entries.insert(leaf.node.entries.begin() + static_cast<std::ptrdiff_t>(index), std::move(entry));
  return StoreChangedNode(&leaf, highKeyChanged, true);
}

FapStatus FindEqualKeyEntry(const uint8_t* duplicate, const std::string& key, KeptKeyEntry* keep, uint32_t* recordBlock,
                            uint8_t* recordNumber) {
  KeyContext& ctx = CurrentKeyContext();
  const uint32_t length = ctx.FullSearchLength();
  if (keep) keep->valid = false;
  if (keep && key.size() == ctx.keyLength) {
    // The search FindRecordKeyEntry makes: its descent and its leaf walk are PositionByKey's.
    TreeSearch found;
    EntryWindow& window = keep->window;
    if (SearchIndexWindow(kRelEqual, duplicate, length, reinterpret_cast<const uint8_t*>(key.data()), 2, true, &found,
                          &window) == 0) {
      const BlockSearch& at = found.at;
      const uint32_t used = LoadBe16(found.leaf + 6);
      const bool equal = at.result == 2 && at.position < used;
      if (equal && at.index >= window.first && at.index - window.first < window.entries.size()) {
        const IndexEntry& entry = window.entries[at.index - window.first];
        *recordBlock = entry.pointer;
        *recordNumber = entry.recordNumber;
        const IndexedFilePart* part = CurrentIndexedPart();
        keep->part = part;
        keep->kitRereads = part->kitRereads;
        keep->keyNumber = ctx.keyNumber;
        std::memcpy(keep->changeCounter, ctx.key->changeCounter, 4);
        keep->rootBlock = ctx.key->rootBlock;
        keep->depth = ctx.depth;
        std::copy(ctx.path, ctx.path + ctx.depth, keep->path);
        keep->leafNumber = found.leafNumber;
        keep->usedLength = used;
        keep->at = at;
        keep->valid = true;
      }
      ReleaseBuffer(found.leaf);
      if (keep->valid) return 0;
      if (!equal) return kStatusKeyNotFound;
    }
  }
  // Nothing to keep, a damaged block, or a key of another length: the positioning as it always
  // was.
  KeyPosition probe;
  probe.workKey = key;
  SearchRequest request;
  request.mode = kRelEqual;
  request.duplicate = duplicate;
  request.searchLength = length;
  if (FapStatus status = PositionByKey(&request, &probe)) return status;
  *recordBlock = request.recordBlock;
  *recordNumber = request.recordNumber;
  return 0;
}

namespace {

// The kept entry (used up) as the search for `key` and `duplicate` would find it: the leaf locked
// in *found, ctx.path its path and *window the entries around it. False, with nothing locked,
// when it is not the entry asked for or the tree may have changed since it was kept.
bool TakeKeptKeyEntry(KeptKeyEntry* kept, const uint8_t* duplicate, const std::string& key, TreeSearch* found,
                      EntryWindow* window) {
  KeyContext& ctx = CurrentKeyContext();
  if (!kept->valid) return false;
  kept->valid = false;
  const IndexedFilePart* part = CurrentIndexedPart();
  if (part == nullptr || kept->part != part || kept->kitRereads != part->kitRereads ||
      kept->keyNumber != ctx.keyNumber || std::memcmp(kept->changeCounter, ctx.key->changeCounter, 4) != 0 ||
      kept->rootBlock != ctx.key->rootBlock || kept->depth != ctx.key->levels || kept->depth == 0 ||
      kept->depth > kMaximumIndexLevels || kept->path[0] != kept->rootBlock ||
      kept->path[kept->depth - 1] != kept->leafNumber || kept->leafNumber >= part->kit.numberOfBlocks)
    return false;
  const EntryWindow& kw = kept->window;
  const uint32_t index = kept->at.index;
  if (index < kw.first || index - kw.first >= kw.entries.size()) return false;
  const IndexEntry& entry = kw.entries[index - kw.first];
  static const uint8_t kZeros[kDuplicateSize] = {};
  if (entry.key != key ||
      (ctx.duplicates && std::memcmp(entry.duplicate, duplicate ? duplicate : kZeros, kDuplicateSize) != 0))
    return false;
  uint8_t* block = nullptr;
  if (FetchBlock(kept->leafNumber, &block) != 0) return false;
  if (BlockType(block) != kBlockIndex || block[0] != ctx.keyNumber || block[9] != 0 ||
      LoadBe16(block + 6) != kept->usedLength) {
    ReleaseBuffer(block);
    return false;
  }
  std::copy(kept->path, kept->path + kept->depth, ctx.path);
  ctx.depth = kept->depth;
  found->leaf = block;
  found->leafNumber = kept->leafNumber;
  found->at = kept->at;
  std::swap(*window, kept->window);  // both keep the room their entries took
  return true;
}

}  // namespace

FapStatus FindRecordKeyEntry(uint32_t recordBlock, uint8_t recordNumber, const uint8_t* duplicate,
                             const std::string& key, TreeNode* leaf, EntryWindow* window, size_t* index,
                             KeptKeyEntry* kept) {
  KeyContext& ctx = CurrentKeyContext();
  if (key.size() != ctx.keyLength) return ZEP_IX98(Ix98::kEntryMisplaced);
  TreeSearch found;
  if (kept == nullptr || !TakeKeptKeyEntry(kept, duplicate, key, &found, window)) {
    if (FapStatus status = SearchIndexWindow(kRelEqual, duplicate, ctx.FullSearchLength(),
                                             reinterpret_cast<const uint8_t*>(key.data()), 2, true, &found, window))
      return status;
  }
  leaf->block = found.leaf;
  leaf->number = found.leafNumber;
  leaf->depth = ctx.depth - 1;
  *index = found.at.index;
  if (found.at.result != 2 || *index >= window->count || *index < window->first ||
      window->entries[*index - window->first].pointer != recordBlock ||
      window->entries[*index - window->first].recordNumber != recordNumber) {
    ReleaseNode(leaf);
    return ZEP_IX98(Ix98::kEntryMisplaced);
  }
  return 0;
}

FapStatus RelocateKeyEntry(uint8_t oldRecordNumber, uint32_t oldRecordBlock, const uint8_t* duplicate,
                           uint8_t newRecordNumber, uint32_t newRecordBlock, const std::string& key) {
  TreeNode leaf;
  static EntryWindow window;  // kept from call to call for the room its entries took
  size_t index = 0;
  if (FapStatus status = FindRecordKeyEntry(oldRecordBlock, oldRecordNumber, duplicate, key, &leaf, &window, &index))
    return status;
  NoteKeyChanged();
  std::vector<IndexEntry>& changed = window.entries;  // the window's place stays as read
  changed[index - window.first].pointer = newRecordBlock;
  changed[index - window.first].recordNumber = newRecordNumber;
  if (StoreEntryWindow(leaf.block, window, changed)) {
    uint8_t* block = leaf.block;
    leaf.block = nullptr;
    return WriteIndexBlock(block);
  }
  if (FapStatus status = DecodeIndexBlock(leaf.block, &leaf.node)) {
    ReleaseNode(&leaf);
    return status;
  }
  leaf.node.entries[index].pointer = newRecordBlock;
  leaf.node.entries[index].recordNumber = newRecordNumber;
  return WriteNode(&leaf);
}

}  // namespace zep::engine
