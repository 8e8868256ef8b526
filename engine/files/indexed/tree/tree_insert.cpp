#include "engine/files/indexed/tree/tree_insert.h"

#include <algorithm>
#include <cstring>

#include "engine/core/invariant.h"
#include "engine/files/indexed/tree/entry_moves.h"
#include "engine/files/indexed/tree/free_chain.h"
#include "engine/files/indexed/tree/tree_delete.h"
#include "engine/files/pool/block_pool.h"

namespace zep::engine {

namespace {

// I3: a new leaf entry at `index` lies above the window's entry before it and below the one
// after it, as the search that chose its place found them.
bool BetweenItsNeighbours(const EntryWindow& window, uint32_t index, const IndexEntry& entry) {
  const bool withDuplicate = CurrentKeyContext().duplicates;
  if (index < window.first) return true;
  const size_t at = index - window.first;
  if (at > 0 && at <= window.entries.size() && CompareEntries(window.entries[at - 1], entry, withDuplicate) >= 0)
    return false;
  return index >= window.count || at >= window.entries.size() ||
         CompareEntries(entry, window.entries[at], withDuplicate) < 0;
}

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

// Whether the run split at `seam` leaves entries on both sides and both halves fit in a block.
bool HalvesFit(const EntryRangeSizes& sizes, size_t seam, size_t total) {
  const KeyContext& ctx = CurrentKeyContext();
  if (seam == 0 || seam >= total) return false;
  return kIndexHeaderSize + sizes.Size(0, seam) <= ctx.usable && kIndexHeaderSize + sizes.Size(seam, total) <= ctx.usable;
}

// Shift entries of an overfull node (its entries stored aside as `nodeLayout`, size `nodeSize`)
// to its emptier neighbour; *done false when it cannot.
FapStatus ShiftToNeighbour(TreeNode* node, const EntryLayout& nodeLayout, uint32_t nodeSize, bool* done) {
  const KeyContext& ctx = CurrentKeyContext();
  *done = false;
  TreeNode parent, neighbour;
  EntryWindow parentWindow;  // the parent's entries around the pair's, while it is held undecoded
  size_t index = 0;
  bool found = false, neighbourLeft = false;
  if (FapStatus status = LoadNeighbour(node, &parent, &neighbour, &index, &found, &neighbourLeft, false, &parentWindow))
    return status;
  if (!found) {
    ReleaseNode(&parent);
    return 0;
  }
  static EntryLayout neighbourLayout;  // kept from call to call for the room it took
  if (FapStatus status = WalkEntries(neighbour.block, ctx.usable, &neighbourLayout)) {
    ReleaseNode(&neighbour);
    ReleaseNode(&parent);
    return status;
  }
  const EntryLayout& leftLayout = neighbourLeft ? neighbourLayout : nodeLayout;
  const EntryLayout& rightLayout = neighbourLeft ? nodeLayout : neighbourLayout;
  static EntryRun run;
  run.Join(leftLayout, rightLayout);
  const EntryRangeSizes& sizes = run.Sizes();
  const size_t leftCount = run.LeftCount(), total = run.Count();
  const uint32_t neighbourSize =
      kIndexHeaderSize + (neighbourLeft ? sizes.Size(0, leftCount) : sizes.Size(leftCount, total));
  size_t seam = 0;
  if (neighbourSize < nodeSize)
    seam = neighbourLeft ? SeamMovingLeft(sizes, total, leftCount)
                         : SeamMovingRight(sizes, total, leftCount, total - leftCount);
  // No emptier neighbour, or halves that do not fit: the node splits instead.
  if (neighbourSize >= nodeSize || !HalvesFit(sizes, seam, total)) {
    ReleaseNode(&neighbour);
    ReleaseNode(&parent);
    return 0;
  }
  TreeNode* left = neighbourLeft ? &neighbour : node;
  TreeNode* right = neighbourLeft ? node : &neighbour;
  IndexEntry leftSeparator, rightSeparator;
  SeparatorsAt(run, seam, left->number, BlockChainPointer(left->block), right->number,
               BlockChainPointer(right->block), &leftSeparator, &rightSeparator);
  if (!MoveToSeam(run, seam, left->block, right->block)) {
    ReleaseNode(&neighbour);
    ReleaseNode(&parent);
    return ZEP_IX98(neighbourLeft ? Ix98::kSplitDoesNotFit : Ix98::kParentSplitDoesNotFit);
  }
  *done = true;
  size_t leftIndex = neighbourLeft ? index - 1 : index;
  return WriteSeparatedPair(&parent, leftIndex, left, right, std::move(leftSeparator), std::move(rightSeparator),
                            HeldParentWindow(parent, &parentWindow));
}

// A new root above the two halves of a split root (level `level`, the left half's separator).
FapStatus NewRoot(uint8_t level, IndexEntry leftSeparator, uint32_t rightNumber) {
  KeyContext& ctx = CurrentKeyContext();
  uint8_t* block = nullptr;
  uint32_t number = 0;
  if (FapStatus status = AllocateBlock(&block, &number)) return status;
  TreeNode root;
  root.block = block;
  root.number = number;
  root.node.keyNumber = static_cast<uint8_t>(ctx.keyNumber);
  root.node.level = static_cast<uint8_t>(level + 1);
  root.node.next = 0;
  root.node.entries.push_back(std::move(leftSeparator));
  root.node.entries.push_back(HighValuesEntry(rightNumber));
  ctx.key->levels = static_cast<uint8_t>(ctx.key->levels + 1);
  ctx.key->rootBlock = number;
  ZEP_INVARIANT("I4", ctx.key->levels == root.node.level + 1 && root.node.entries[0].pointer != rightNumber &&
                          CompareEntries(root.node.entries[0], root.node.entries[1], ctx.duplicates) < 0);
  CurrentPfdt()->buffers.inxFlags |= kPfiKeyChanged;
  return WriteNode(&root);
}

// Splits an overfull node (its entries stored aside as `nodeLayout`) with a new right
// neighbour.
FapStatus SplitNode(TreeNode* node, const EntryLayout& nodeLayout) {
  const KeyContext& ctx = CurrentKeyContext();
  uint8_t* block = nullptr;
  uint32_t number = 0;
  if (FapStatus status = AllocateBlock(&block, &number)) {
    ReleaseNode(node);
    return status;
  }
  static const EntryLayout kNoEntries;
  static EntryRun run;
  run.Join(nodeLayout, kNoEntries);
  const size_t total = run.Count();
  size_t seam = ctx.compressed ? SeamMovingRight(run.Sizes(), total, total, 0) : total / 2;
  if (!HalvesFit(run.Sizes(), seam, total)) {
    ReleaseBuffer(block);
    ReleaseNode(node);
    return ZEP_IX98(node->node.Leaf() ? Ix98::kSplitDoesNotFit : Ix98::kParentSplitDoesNotFit);
  }
  const uint32_t oldNext = node->node.next;
  IndexEntry leftSeparator, rightSeparator;
  SeparatorsAt(run, seam, node->number, number, number, oldNext, &leftSeparator, &rightSeparator);
  // The new block takes the node's header and right neighbour; the node points at it.
  IndexNode header;
  header.keyNumber = node->node.keyNumber;
  header.level = node->node.level;
  header.next = oldNext;
  EncodeIndexBlock(header, block);
  node->node.next = number;
  StoreBe32(node->block + 2, number);
  MoveToSeam(run, seam, node->block, block);
  bool wasRoot = node->depth == 0;
  uint32_t parentDepth = node->depth - 1;
  uint8_t* leftBlock = node->block;
  node->block = nullptr;
  FapStatus status = WriteIndexBlock(leftBlock);
  if (FapStatus other = WriteIndexBlock(block); status == 0) status = other;
  if (status) return status;
  if (wasRoot) return NewRoot(node->node.level, std::move(leftSeparator), number);
  TreeNode parent;
  if (FapStatus st = LoadPathNode(parentDepth, ctx.path[parentDepth], Ix98::kBadNeighbour, &parent)) return st;
  size_t index = 0;
  if (FapStatus st = FindChildEntry(parent, node->number, &index)) {
    ReleaseNode(&parent);
    return st;
  }
  // The old block's entry now bounds the new block; the old block gets its own before it.
  parent.node.entries.insert(parent.node.entries.begin() + static_cast<std::ptrdiff_t>(index), IndexEntry{});
  return ReplaceSeparators(&parent, index, std::move(leftSeparator), std::move(rightSeparator));
}

// A buffer kept from call to call for an overfull node's entries stored aside.
std::vector<uint8_t>& OverfullBytes() {
  static std::vector<uint8_t> bytes;
  return bytes;
}

// Shifts the entries of an overfull node, stored aside in `bytes` (within `limit` bytes), to
// its neighbour or splits it; of the node's decoded fields only the header ones are used.
FapStatus StoreOverfullNode(TreeNode* node, const uint8_t* bytes, uint32_t limit) {
  static EntryLayout nodeLayout;
  if (FapStatus status = WalkEntries(bytes, limit, &nodeLayout)) {
    ReleaseNode(node);
    return status;
  }
  if (node->depth > 0) {
    bool done = false;
    if (FapStatus status = ShiftToNeighbour(node, nodeLayout, LoadBe16(bytes + 6), &done)) {
      ReleaseNode(node);
      return status;
    }
    if (done) return 0;
  }
  return SplitNode(node, nodeLayout);
}

}  // namespace

IndexEntry SeparatorFrom(uint32_t number, uint32_t next, IndexEntry last) {
  if (next == 0) return HighValuesEntry(number);
  last.pointer = number;
  last.recordNumber = 0;
  return last;
}

void SeparatorsAt(const EntryRun& run, size_t seam, uint32_t leftNumber, uint32_t leftNext, uint32_t rightNumber,
                  uint32_t rightNext, IndexEntry* leftSeparator, IndexEntry* rightSeparator) {
  IndexEntry last;
  run.EntryAt(seam - 1, &last);
  *leftSeparator = SeparatorFrom(leftNumber, leftNext, std::move(last));
  run.EntryAt(run.Count() - 1, &last);
  *rightSeparator = SeparatorFrom(rightNumber, rightNext, std::move(last));
}

uint32_t StoredNodeSize(const IndexNode& node, size_t first, size_t last) {
  return kIndexHeaderSize + EncodedEntriesSize(node.entries, first, last, node.Leaf());
}

uint32_t StoredNodeSize(const IndexNode& node) { return StoredNodeSize(node, 0, node.entries.size()); }

FapStatus DecodeHeldNode(TreeNode* node) {
  FapStatus status = DecodeIndexBlock(node->block, &node->node);
  if (status) ReleaseNode(node);
  return status;
}

FapStatus WriteHeldBlock(TreeNode* node) {
  uint8_t* block = node->block;
  node->block = nullptr;
  return WriteIndexBlock(block);
}

FapStatus LoadNeighbour(TreeNode* node, TreeNode* parent, TreeNode* neighbour, size_t* childIndex, bool* found,
                        bool* neighbourLeft, bool decodeNeighbour, EntryWindow* parentWindow) {
  const KeyContext& ctx = CurrentKeyContext();
  *found = false;
  const bool undecoded = parentWindow != nullptr;
  if (FapStatus status =
          LoadPathNode(node->depth - 1, ctx.path[node->depth - 1], Ix98::kBadNeighbour, parent, !undecoded))
    return status;
  size_t count = 0;
  uint32_t at = 0;
  // The pair of the node and its neighbour starts at the node's entry or the one before it.
  if (undecoded && FindEntryPointing(parent->block, node->number, &at) == 0 &&
      ReadChangeWindow(parent->block, at > 0 ? at - 1 : 0, (at > 0 ? at - 1 : 0) + 2, parentWindow) &&
      at < parentWindow->count) {
    *childIndex = at;
    count = parentWindow->count;
  } else {
    if (undecoded)
      if (FapStatus status = DecodeHeldNode(parent)) return status;
    if (FapStatus status = FindChildEntry(*parent, node->number, childIndex)) {
      ReleaseNode(parent);
      return status;
    }
    count = parent->node.entries.size();
  }
  size_t index = *childIndex;
  size_t other;
  *neighbourLeft = index > 0;
  if (index > 0) {
    other = index - 1;
  } else if (count > 1) {
    other = 1;
  } else {
    return 0;  // an only child has no neighbour
  }
  if (FapStatus status = LoadPathNode(node->depth, ParentEntry(*parent, HeldParentWindow(*parent, parentWindow), other).pointer,
                                      Ix98::kBadNeighbour, neighbour, decodeNeighbour)) {
    ReleaseNode(parent);
    return status;
  }
  *found = true;
  return 0;
}

FapStatus LoadPathNode(uint32_t depth, uint32_t number, uint32_t failureDetail, TreeNode* out, bool decode) {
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
  if (!decode) {
    out->node.keyNumber = block[0];
    out->node.level = block[9];
    out->node.next = BlockChainPointer(block);
  } else if (FapStatus status = DecodeIndexBlock(block, &out->node)) {
    ReleaseBuffer(block);
    return status;
  }
  out->block = block;
  out->number = number;
  out->depth = depth;
  return 0;
}

FapStatus WriteNode(TreeNode* node) {
  ZEP_INVARIANT("I2", StoredNodeSize(node->node) <= CurrentKeyContext().usable);
  EncodeIndexBlock(node->node, node->block);
  return WriteHeldBlock(node);
}

void ReleaseNode(TreeNode* node) {
  if (node->block) ReleaseBuffer(node->block);
  node->block = nullptr;
}

IndexEntry SeparatorOf(const TreeNode& child) {
  if (child.node.entries.empty()) return HighValuesEntry(child.number);
  return SeparatorFrom(child.number, child.node.next, child.node.entries.back());
}

FapStatus FindChildEntry(const TreeNode& parent, uint32_t child, size_t* index) {
  for (size_t i = 0; i < parent.node.entries.size(); ++i)
    if (parent.node.entries[i].pointer == child) {
      *index = i;
      return 0;
    }
  return ZEP_IX98(Ix98::kChildNotInParent);
}

FapStatus ReplaceSeparators(TreeNode* parent, size_t leftIndex, IndexEntry leftSeparator, IndexEntry rightSeparator,
                             EntryWindow* parentWindow) {
  const size_t count = ParentCount(*parent, parentWindow);
  if (leftIndex + 1 >= count) {
    ReleaseNode(parent);
    return ZEP_IX98(Ix98::kChildNotInParent);
  }
  bool rightWasLast = leftIndex + 2 == count;
  bool rightChanged = !SameEntry(ParentEntry(*parent, parentWindow, leftIndex + 1), rightSeparator);
  if (SameEntry(ParentEntry(*parent, parentWindow, leftIndex), leftSeparator) && !rightChanged) {
    ReleaseNode(parent);
    return 0;
  }
  IndexEntry pair[2] = {std::move(leftSeparator), std::move(rightSeparator)};
  return StoreParentEntries(parent, parentWindow, leftIndex, 2, pair, 2,
                            rightWasLast && rightChanged && parent->node.next != 0, true);
}

FapStatus WriteSeparatedPair(TreeNode* parent, size_t leftIndex, TreeNode* left, TreeNode* right,
                             IndexEntry leftSeparator, IndexEntry rightSeparator, EntryWindow* parentWindow) {
  uint8_t* leftBlock = left->block;
  uint8_t* rightBlock = right->block;
  left->block = right->block = nullptr;
  FapStatus status = WriteIndexBlock(leftBlock);
  if (FapStatus other = WriteIndexBlock(rightBlock); status == 0) status = other;
  if (status) {
    ReleaseNode(parent);
    return status;
  }
  return ReplaceSeparators(parent, leftIndex, std::move(leftSeparator), std::move(rightSeparator), parentWindow);
}

FapStatus UpdateParentKeys(TreeNode* node) {
  const TreeNode& child = *node;  // written, its entries kept
  if (FapStatus status = WriteNode(node)) return status;
  if (child.node.next == 0 || child.depth == 0 || child.node.entries.empty()) return 0;
  return StoreSeparatorInParent(child.depth, child.number, SeparatorOf(child));
}

FapStatus StoreSeparatorInParent(uint32_t childDepth, uint32_t childNumber, IndexEntry separator) {
  const KeyContext& ctx = CurrentKeyContext();
  TreeNode parent;
  if (FapStatus status = LoadPathNode(childDepth - 1, ctx.path[childDepth - 1], Ix98::kBadParent, &parent, false))
    return status;
  // The parent is changed in its bytes when they are sound and hold the child's entry.
  EntryWindow window;  // its own: the store of the parent may carry a high key further up
  uint32_t at = 0;
  EntryWindow* held = nullptr;
  if (FindEntryPointing(parent.block, childNumber, &at) == 0 && ReadChangeWindow(parent.block, at, at + 1, &window) &&
      at < window.count) {
    held = &window;
  } else if (FapStatus status = DecodeHeldNode(&parent)) {
    return status;
  }
  size_t index = at;
  if (held == nullptr) {
    if (FapStatus status = FindChildEntry(parent, childNumber, &index)) {
      ReleaseNode(&parent);
      return status;
    }
  }
  if (SameEntry(ParentEntry(parent, held, index), separator)) {
    ReleaseNode(&parent);
    return 0;
  }
  bool wasLast = index + 1 == ParentCount(parent, held);
  return StoreParentEntries(&parent, held, index, 1, &separator, 1, wasLast && parent.node.next != 0, false);
}

namespace {

// StoreChangedNode for a node that fits its block, stored in `size` bytes.
FapStatus StoreFittingNode(TreeNode* node, bool highKeyChanged, bool adjust, uint32_t size) {
  if (adjust) return AdjustAfterChange(node, highKeyChanged, size);
  if (highKeyChanged) return UpdateParentKeys(node);
  return WriteNode(node);
}

}  // namespace

bool ReadChangeWindow(const uint8_t* block, size_t first, size_t last, EntryWindow* window) {
  return ReadEntryWindow(block, static_cast<uint32_t>(first > 0 ? first - 1 : 0), static_cast<uint32_t>(last + 1),
                         window) == 0 &&
         first >= window->first && last <= window->first + window->entries.size();
}

const IndexEntry& ParentEntry(const TreeNode& parent, const EntryWindow* window, size_t i) {
  return window ? window->entries[i - window->first] : parent.node.entries[i];
}

size_t ParentCount(const TreeNode& parent, const EntryWindow* window) {
  return window ? window->count : parent.node.entries.size();
}

FapStatus StoreParentEntries(TreeNode* parent, EntryWindow* window, size_t first, size_t count, IndexEntry* entries,
                             size_t n, bool highKeyChanged, bool adjust) {
  // The n entries given take the places of the count entries from `first` on.
  auto replace = [&](std::vector<IndexEntry>* v, size_t at, IndexEntry* from) {
    const size_t kept = std::min(count, n);
    for (size_t k = 0; k < kept; ++k) (*v)[at + k] = std::move(from[k]);
    const auto end = v->begin() + static_cast<std::ptrdiff_t>(at + count);
    if (count > n)
      v->erase(v->begin() + static_cast<std::ptrdiff_t>(at + n), end);
    else
      v->insert(end, std::make_move_iterator(from + kept), std::make_move_iterator(from + n));
  };
  if (window == nullptr) {
    replace(&parent->node.entries, first, entries);
    return StoreChangedNode(parent, highKeyChanged, adjust);
  }
  std::vector<IndexEntry>& changed = window->entries;  // the window's place stays as read
  const size_t at = first - window->first;
  replace(&changed, at, entries);
  if (StoreEntryWindow(parent->block, *window, changed)) {
    parent->block[8] = 0;  // as EncodeIndexBlock stores the header
    const uint32_t used = LoadBe16(parent->block + 6);
    const size_t entriesNow = window->count - count + n;
    // What StoreFittingNode would do beyond writing the block needs the decoded node.
    const bool written = !highKeyChanged && (!adjust || (parent->depth == 0 ? entriesNow > 1 : !IsUnderfull(used, false)));
    if (written) return WriteHeldBlock(parent);
    if (FapStatus status = DecodeHeldNode(parent)) return status;
    return StoreFittingNode(parent, highKeyChanged, adjust, used);
  }
  // The change overfills the block, which is unchanged: the decoded node takes it.
  if (FapStatus status = DecodeHeldNode(parent)) return status;
  replace(&parent->node.entries, first, changed.data() + at);  // the new entries, from their place in the window
  return StoreChangedNode(parent, highKeyChanged, adjust);
}

FapStatus StoreChangedNode(TreeNode* node, bool highKeyChanged, bool adjust) {
  const KeyContext& ctx = CurrentKeyContext();
  const uint32_t size = StoredNodeSize(node->node);
  if (size <= ctx.usable) return StoreFittingNode(node, highKeyChanged, adjust, size);
  std::vector<uint8_t>& bytes = OverfullBytes();
  StoreNodeAside(node->node, &bytes);
  return StoreOverfullNode(node, bytes.data(), size);
}

FapStatus WriteLeafChangedInPlace(TreeNode* leaf) {
  if (leaf->depth == 0 || !IsUnderfull(LoadBe16(leaf->block + 6), true)) return WriteHeldBlock(leaf);
  return AdjustUnderfullLeaf(leaf, false, 0);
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
  ZEP_INVARIANT("I3", BetweenItsNeighbours(window, index, entry));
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
    // The leaf overflows: a copy of it with the new entry, in a buffer with room for the
    // growth, gives the entries to shift or split (the walk of it checks the whole leaf).
    std::vector<uint8_t>& bytes = OverfullBytes();
    const uint32_t used = LoadBe16(found.leaf + 6);
    bytes.assign(ctx.usable + 2 * (ctx.HeadSize(true) + 2 + ctx.keyLength), 0);
    std::memcpy(bytes.data(), found.leaf, used);
    const uint32_t limit = static_cast<uint32_t>(bytes.size());
    if (StoreEntryWindow(bytes.data(), window, changed, nullptr, nullptr, limit)) {
      leaf.node.keyNumber = found.leaf[0];
      leaf.node.level = found.leaf[9];
      leaf.node.next = BlockChainPointer(found.leaf);
      return StoreOverfullNode(&leaf, bytes.data(), limit);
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
  if (StoreEntryWindow(leaf.block, window, changed)) return WriteHeldBlock(&leaf);
  if (FapStatus status = DecodeHeldNode(&leaf)) return status;
  leaf.node.entries[index].pointer = newRecordBlock;
  leaf.node.entries[index].recordNumber = newRecordNumber;
  return WriteNode(&leaf);
}

}  // namespace zep::engine
