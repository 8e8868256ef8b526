#include "engine/files/indexed/tree/tree_delete.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "engine/core/invariant.h"
#include "engine/files/indexed/tree/free_chain.h"
#include "engine/files/pool/block_pool.h"

namespace zep::engine {

namespace {

// Largest entry of a level: head + key length (+ 2 with key compression).
uint32_t LargestEntry(bool leaf) {
  const KeyContext& ctx = CurrentKeyContext();
  return ctx.HeadSize(leaf) + ctx.keyLength + (ctx.compressed ? 2 : 0);
}

// How many entries the left block holds after evening out an underfull pair (leftCount when
// nothing moves); `sizes` are those of the pair's `total` entries, left then right.
size_t EvenedSeam(const EntryRangeSizes& sizes, size_t total, size_t leftCount, bool leaf) {
  const KeyContext& ctx = CurrentKeyContext();
  uint32_t leftSize = sizes.Size(0, leftCount);
  uint32_t rightSize = sizes.Size(leftCount, total);
  if (!ctx.compressed) {
    uint32_t size = ctx.HeadSize(leaf) + ctx.keyLength;
    if (leftSize < rightSize) return leftCount + (rightSize - leftSize) / size / 2;
    return leftCount - (leftSize - rightSize) / size / 2;
  }
  size_t seam = leftCount;
  if (leftSize < rightSize) {
    while (seam + 1 < total && sizes.Size(0, seam + 1) <= sizes.Size(seam + 1, total)) ++seam;
  } else {
    while (seam > 1 && sizes.Size(seam - 1, total) <= sizes.Size(0, seam - 1)) --seam;
  }
  return seam;
}

// The root above the leaves with one child left gives way to that child.
FapStatus CollapseRoot(TreeNode* root) {
  KeyContext& ctx = CurrentKeyContext();
  ctx.key->levels = static_cast<uint8_t>(ctx.key->levels - 1);
  ctx.key->rootBlock = root->node.entries.front().pointer;
  // The child that becomes the root lies one level below it.
  ZEP_INVARIANT("I4", ctx.key->levels == root->node.level && root->node.entries.size() == 1);
  CurrentPfdt()->buffers.inxFlags |= kPfiKeyChanged;
  uint8_t* block = root->block;
  root->block = nullptr;
  return FreeBlock(block);
}

// Merges an underfull node with a neighbour or evens the pair out. `heldLayout`, when given,
// is the walk of the node's block, which holds its entries as EncodeIndexBlock stores them
// (the node then holds only the header fields decoded); else the node is decoded.
FapStatus MergeOrEvenOut(TreeNode* node, bool highKeyChanged, const EntryLayout* heldLayout = nullptr) {
  const KeyContext& ctx = CurrentKeyContext();
  TreeNode parent, neighbour;
  EntryWindow parentWindow;  // the parent's entries around the pair's, while it is held undecoded
  size_t index = 0;
  bool found = false, neighbourLeft = false;
  if (FapStatus status =
          LoadNeighbour(node, &parent, &neighbour, &index, &found, &neighbourLeft, false, &parentWindow)) {
    ReleaseNode(node);
    return status;
  }
  auto asWellFilled = [&]() -> FapStatus {
    ReleaseNode(&neighbour);
    ReleaseNode(&parent);
    if (heldLayout) {
      if (!highKeyChanged || heldLayout->Count() == 0) {
        node->block[8] = 0;  // as EncodeIndexBlock stores the header
        return WriteHeldBlock(node);
      }
      if (FapStatus status = DecodeHeldNode(node)) return status;
    }
    if (highKeyChanged && !node->node.entries.empty()) return UpdateParentKeys(node);
    return WriteNode(node);
  };
  if (!found) return asWellFilled();
  // The neighbour is walked on its bytes, the node's entries stored aside for the walk (buffers
  // kept from call to call); the pair's run gives the sizes of the merge, the seam and the halves.
  static EntryLayout neighbourLayout, nodeLayout;
  static std::vector<uint8_t> nodeBytes;
  if (FapStatus status = WalkEntries(neighbour.block, ctx.usable, &neighbourLayout)) {
    ReleaseNode(&neighbour);
    ReleaseNode(&parent);
    ReleaseNode(node);
    return status;
  }
  if (heldLayout == nullptr) {
    const uint32_t nodeSize = StoreNodeAside(node->node, &nodeBytes);
    if (FapStatus status = WalkEntries(nodeBytes.data(), nodeSize, &nodeLayout)) {
      ReleaseNode(&neighbour);
      ReleaseNode(&parent);
      ReleaseNode(node);
      return status;
    }
  }
  const EntryLayout& nodeWalk = heldLayout ? *heldLayout : nodeLayout;
  TreeNode* left = neighbourLeft ? &neighbour : node;
  TreeNode* right = neighbourLeft ? node : &neighbour;
  size_t leftIndex = neighbourLeft ? index - 1 : index;
  bool leaf = node->node.Leaf();
  static EntryRun run;
  run.Join(neighbourLeft ? neighbourLayout : nodeWalk, neighbourLeft ? nodeWalk : neighbourLayout);
  const EntryRangeSizes& sizes = run.Sizes();
  const size_t total = run.Count(), leftCount = run.LeftCount();

  if (kIndexHeaderSize + sizes.Size(0, total) <= ctx.usable) {
    // Merge: the left block takes everything, the right block is freed. The merged block is
    // built aside first: the run reads the block that is freed.
    static std::vector<uint8_t> merged;
    merged.assign(left->block, left->block + ctx.usable);
    StoreWholeRun(run, merged.data());
    const uint32_t rightNext = right->node.next;
    StoreBe32(merged.data() + 2, rightNext);
    IndexEntry last;
    run.EntryAt(total - 1, &last);
    IndexEntry separator = SeparatorFrom(left->number, rightNext, std::move(last));
    uint8_t* freed = right->block;
    right->block = nullptr;
    if (FapStatus status = FreeBlock(freed)) {
      ReleaseNode(left);
      ReleaseNode(&parent);
      return status;
    }
    std::memcpy(left->block, merged.data(), LoadBe16(merged.data() + 6));
    uint8_t* leftBlock = left->block;
    left->block = nullptr;
    if (FapStatus status = WriteIndexBlock(leftBlock)) {
      ReleaseNode(&parent);
      return status;
    }
    EntryWindow* held = HeldParentWindow(parent, &parentWindow);
    const size_t count = ParentCount(parent, held);
    if (leftIndex + 1 >= count) {
      ReleaseNode(&parent);
      return ZEP_IX98(Ix98::kChildNotInParent);
    }
    bool pairWasLast = leftIndex + 2 == count;
    bool changed = CompareEntries(ParentEntry(parent, held, leftIndex + 1), separator, true) != 0;
    return StoreParentEntries(&parent, held, leftIndex, 2, &separator, 1,
                              pairWasLast && changed && parent.node.next != 0, true);
  }

  size_t seam = EvenedSeam(sizes, total, leftCount, leaf);
  if (seam == leftCount || seam == 0 || seam >= total) return asWellFilled();
  if (kIndexHeaderSize + sizes.Size(0, seam) > ctx.usable || kIndexHeaderSize + sizes.Size(seam, total) > ctx.usable) {
    ReleaseNode(&neighbour);
    ReleaseNode(&parent);
    ReleaseNode(node);
    return ZEP_IX98(left == node ? Ix98::kRightOverfilled : Ix98::kLeftOverfilled);
  }
  IndexEntry leftSeparator, rightSeparator;
  SeparatorsAt(run, seam, left->number, left->node.next, right->number, right->node.next, &leftSeparator,
               &rightSeparator);
  // Both blocks are built aside before either changes.
  MoveToSeam(run, seam, left->block, right->block);
  return WriteSeparatedPair(&parent, leftIndex, left, right, std::move(leftSeparator), std::move(rightSeparator),
                            HeldParentWindow(parent, &parentWindow));
}

}  // namespace

bool IsUnderfull(uint32_t usedLength, bool leaf) {
  const KeyContext& ctx = CurrentKeyContext();
  uint32_t largest = LargestEntry(leaf);
  if (ctx.usable < largest + kIndexHeaderSize) return true;
  return 2 * (usedLength - kIndexHeaderSize) <= ctx.usable - largest - kIndexHeaderSize;
}

FapStatus AdjustAfterChange(TreeNode* node, bool highKeyChanged, uint32_t storedSize) {
  if (node->depth == 0) {
    if (!node->node.Leaf() && node->node.entries.size() == 1) return CollapseRoot(node);
    if (!node->node.Leaf() && node->node.entries.empty()) {
      ReleaseNode(node);
      return ZEP_IX98(Ix98::kBadRoot);
    }
    return WriteNode(node);
  }
  if (!IsUnderfull(storedSize != 0 ? storedSize : StoredNodeSize(node->node), node->node.Leaf())) {
    if (highKeyChanged) return UpdateParentKeys(node);
    return WriteNode(node);
  }
  return MergeOrEvenOut(node, highKeyChanged);
}

FapStatus AdjustUnderfullLeaf(TreeNode* leaf, bool highKeyChanged, uint32_t storedSize) {
  const KeyContext& ctx = CurrentKeyContext();
  static EntryLayout layout;  // kept from call to call for the room it took
  bool canonical = false;
  if (FapStatus status = WalkStoredEntries(leaf->block, ctx.usable, &layout, &canonical)) {
    ReleaseNode(leaf);
    return status;
  }
  if (!canonical) {
    // Stored otherwise than this code stores it: decoded, and stored anew by the change.
    if (FapStatus status = DecodeHeldNode(leaf)) return status;
    return AdjustAfterChange(leaf, highKeyChanged, storedSize);
  }
  // Its stored size is its used length, which the caller found underfull.
  DecodeIndexHeader(leaf->block, &leaf->node);
  return MergeOrEvenOut(leaf, highKeyChanged, &layout);
}

FapStatus DeleteKeyEntry(uint32_t recordBlock, uint8_t recordNumber, const uint8_t* duplicate, const std::string& key,
                         KeptKeyEntry* kept) {
  TreeNode leaf;
  static EntryWindow window;  // kept from call to call for the room its entries took
  size_t index = 0;
  if (FapStatus status = FindRecordKeyEntry(recordBlock, recordNumber, duplicate, key, &leaf, &window, &index, kept))
    return status;
  NoteKeyChanged();
  bool wasLast = index + 1 == window.count;
  const uint32_t next = BlockChainPointer(leaf.block);
  bool highKeyChanged = wasLast && next != 0;
  // Only the entries around the one removed change. The walk that found the leaf's last entry
  // checked the whole leaf as its decoding would.
  std::vector<IndexEntry>& rest = window.entries;  // the window's place stays as read
  const size_t at = index - window.first;
  if (!highKeyChanged || at > 0) {
    IndexEntry last;  // the leaf's new last entry, for a new high key
    if (highKeyChanged) last = rest[at - 1];
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(at));
    if (StoreEntryWindow(leaf.block, window, rest)) {
      if (!highKeyChanged) return WriteLeafChangedInPlace(&leaf);
      const uint32_t used = LoadBe16(leaf.block + 6);
      if (leaf.depth != 0 && IsUnderfull(used, true)) return AdjustUnderfullLeaf(&leaf, true, used);
      if (leaf.depth == 0) {
        if (FapStatus status = DecodeHeldNode(&leaf)) return status;
        return AdjustAfterChange(&leaf, true, used);
      }
      // AdjustAfterChange's UpdateParentKeys for the leaf as it stands.
      leaf.block[8] = 0;  // as EncodeIndexBlock stores the header
      const uint32_t number = leaf.number, depth = leaf.depth;
      if (FapStatus status = WriteHeldBlock(&leaf)) return status;
      return StoreSeparatorInParent(depth, number, SeparatorFrom(number, next, std::move(last)));
    }
  }
  if (FapStatus status = DecodeHeldNode(&leaf)) return status;
  leaf.node.entries.erase(leaf.node.entries.begin() + static_cast<std::ptrdiff_t>(index));
  return AdjustAfterChange(&leaf, highKeyChanged);
}

}  // namespace zep::engine
