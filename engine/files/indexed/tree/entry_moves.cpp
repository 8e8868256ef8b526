#include "engine/files/indexed/tree/entry_moves.h"

#include <algorithm>
#include <cstring>

namespace zep::engine {

// *canonical false when an entry of a compressed block is stored otherwise than EncodeIndexBlock
// stores it (a prefix count below what the entry shares with the one before, or stored text
// longer or shorter than its key and its follower need).
FapStatus WalkStoredEntries(const uint8_t* block, uint32_t limit, EntryLayout* out, bool* canonical) {
  const KeyContext& ctx = CurrentKeyContext();
  *canonical = true;
  const bool leaf = block[9] == 0;
  const uint32_t used = LoadBe16(block + 6);
  const uint32_t head = ctx.HeadSize(leaf);
  const uint32_t keyLength = ctx.keyLength;
  out->block = block;
  out->leaf = leaf;
  out->offsets.clear();
  out->prefixes.clear();
  out->trimmed.clear();
  out->lastKey.clear();
  if (used < kIndexHeaderSize || used > limit)
    return ctx.compressed ? ZEP_IX98(Ix98::kCompressedEntryOverrun) : ZEP_IX98(Ix98::kFixedEntryOverrun);
  if (!ctx.compressed) {
    const uint32_t size = head + keyLength;
    for (uint32_t at = kIndexHeaderSize; at < used; at += size) {
      if (at + size > used) return ZEP_IX98(Ix98::kFixedEntryOverrun);
      out->offsets.push_back(at);
    }
    out->offsets.push_back(used);
    if (out->Count() > 0) {
      const uint8_t* p = block + used - keyLength;
      out->lastKey.assign(reinterpret_cast<const char*>(p), keyLength);
    }
    return 0;
  }
  // The key of the entry reached, pad characters past its first keyEnd bytes.
  std::string& work = out->lastKey;
  work.assign(keyLength, static_cast<char>(ctx.pad));
  uint32_t keyEnd = 0;
  // Room for as many entries as the used length can hold (two counts and no text each), cut
  // to the entries found.
  const size_t most = (used - kIndexHeaderSize) / (head + 2) + 1;
  out->offsets.resize(most);
  out->prefixes.resize(most);
  out->trimmed.resize(most);
  size_t n = 0;
  uint32_t lastEnd = 0;     // the previous entry's prefix count plus stored text
  uint32_t lastNeeded = 0;  // the larger of its key's length without pads and its prefix count
  bool otherwise = false;   // an entry is not stored as EncodeIndexBlock stores it
  auto cut = [&](size_t count) {
    out->offsets.resize(count);
    out->prefixes.resize(count);
    out->trimmed.resize(count);
  };
  for (uint32_t at = kIndexHeaderSize; at < used;) {
    if (at == kIndexHeaderSize && used > at + head && block[at + head] != 0)
      return ZEP_IX98(Ix98::kBadKeyPrefix);  // a block's first key has nothing to share
    if (at + head + 2 > used) return ZEP_IX98(Ix98::kCompressedEntryOverrun);
    const uint32_t prefix = block[at + head], suffix = block[at + head + 1];
    if (at + head + 2 + suffix > used) return ZEP_IX98(Ix98::kCompressedEntryOverrun);
    if (prefix > keyLength || prefix + suffix > keyLength) return ZEP_IX98(Ix98::kBadKeyPrefix);
    // Suffixes are a few bytes: copied byte by byte, as are the pad characters that replace a
    // longer previous key's tail.
    char* key = work.data();
    const uint8_t* stored = block + at + head + 2;
    // The previous entry stores text up to its key's end or this entry's prefix, whichever is
    // longer (for the first entry all three are 0); this entry's prefix count is all it shares
    // with the previous key.
    otherwise |= lastEnd != std::max(lastNeeded, prefix);
    const char previousByte = prefix < keyLength ? key[prefix] : 0;
    for (uint32_t j = 0; j < suffix; ++j) key[prefix + j] = static_cast<char>(stored[j]);
    const uint32_t end = prefix + suffix;
    for (uint32_t j = end; j < keyEnd; ++j) key[j] = static_cast<char>(ctx.pad);
    keyEnd = end;
    otherwise |= n > 0 && prefix < keyLength && key[prefix] == previousByte;
    lastEnd = end;
    uint32_t trimmed = end;
    while (trimmed > 0 && static_cast<uint8_t>(key[trimmed - 1]) == ctx.pad) --trimmed;
    lastNeeded = std::max(trimmed, prefix);
    out->offsets[n] = at;
    out->prefixes[n] = prefix;
    out->trimmed[n] = trimmed;
    ++n;
    at += head + 2 + suffix;
  }
  cut(n);
  out->offsets.push_back(used);
  *canonical = !otherwise && lastEnd == lastNeeded;
  return 0;
}

uint32_t StoreNodeAside(const IndexNode& node, std::vector<uint8_t>* bytes) {
  const uint32_t used = kIndexHeaderSize + EncodedEntriesSize(node.entries, 0, node.entries.size(), node.Leaf());
  bytes->assign(used, 0);
  EncodeIndexBlock(node, bytes->data());
  return used;
}

FapStatus WalkEntries(const uint8_t* block, uint32_t limit, EntryLayout* out) {
  bool canonical = true;
  if (FapStatus status = WalkStoredEntries(block, limit, out, &canonical)) return status;
  if (canonical) return 0;
  // The moves copy entries as stored and count them as EncodeIndexBlock stores them: a block
  // stored otherwise (sound, but not by this code) is stored anew aside and walked there.
  EntryRun run;
  EntryLayout none;
  run.Join(*out, none);
  IndexNode node;
  DecodeIndexHeader(block, &node);
  node.entries.resize(run.Count());
  for (size_t i = 0; i < run.Count(); ++i) run.EntryAt(i, &node.entries[i]);
  const uint32_t used = StoreNodeAside(node, &out->canonicalBytes);
  const FapStatus status = WalkStoredEntries(out->canonicalBytes.data(), used, out, &canonical);
  return status != 0 || canonical ? status : ZEP_IX98(Ix98::kBadKeyPrefix);
}

void EntryRun::Join(const EntryLayout& left, const EntryLayout& right) {
  const KeyContext& ctx = CurrentKeyContext();
  left_ = &left;
  right_ = &right;
  leftCount_ = left.Count();
  count_ = leftCount_ + right.Count();
  trimmed_.clear();
  shared_.clear();
  if (ctx.compressed) {
    // Within each block an entry's stored prefix count is what it shares with the entry
    // before it; across the boundary the two keys are compared.
    trimmed_.insert(trimmed_.end(), left.trimmed.begin(), left.trimmed.end());
    trimmed_.insert(trimmed_.end(), right.trimmed.begin(), right.trimmed.end());
    shared_.insert(shared_.end(), left.prefixes.begin(), left.prefixes.end());
    shared_.insert(shared_.end(), right.prefixes.begin(), right.prefixes.end());
    shared_.push_back(0);
    if (leftCount_ > 0 && count_ > leftCount_) {
      std::string first;
      KeyOf(leftCount_, &first);
      shared_[leftCount_] = SharedKeyPrefix(left.lastKey, first);
    }
  }
  sizes_.AssignCounts(trimmed_, shared_, left.leaf);
}

const EntryLayout& EntryRun::LayoutOf(size_t i, size_t* local) const {
  if (i < leftCount_) {
    *local = i;
    return *left_;
  }
  *local = i - leftCount_;
  return *right_;
}

void EntryRun::KeyOf(size_t i, std::string* key) const {
  const KeyContext& ctx = CurrentKeyContext();
  size_t local = 0;
  const EntryLayout& layout = LayoutOf(i, &local);
  if (local + 1 == layout.Count()) {
    *key = layout.lastKey;
    return;
  }
  const uint32_t head = ctx.HeadSize(layout.leaf);
  if (!ctx.compressed) {
    key->assign(reinterpret_cast<const char*>(layout.block + layout.offsets[local] + head), ctx.keyLength);
    return;
  }
  // Rebuilt from the block's first entry, as the walk built it (the counts were checked there).
  key->assign(ctx.keyLength, static_cast<char>(ctx.pad));
  char* work = key->data();
  uint32_t keyEnd = 0;
  for (size_t j = 0; j <= local; ++j) {
    const uint8_t* p = layout.block + layout.offsets[j] + head;
    const uint32_t prefix = p[0], suffix = p[1];
    std::memcpy(work + prefix, p + 2, suffix);
    const uint32_t end = prefix + suffix;
    if (end < keyEnd) std::memset(work + end, ctx.pad, keyEnd - end);
    keyEnd = end;
  }
}

void EntryRun::EntryAt(size_t i, IndexEntry* out) const {
  const KeyContext& ctx = CurrentKeyContext();
  size_t local = 0;
  const EntryLayout& layout = LayoutOf(i, &local);
  const uint8_t* p = layout.block + layout.offsets[local];
  out->pointer = LoadBe32(p);
  out->recordNumber = layout.leaf ? p[4] : 0;
  if (ctx.duplicates)
    std::memcpy(out->duplicate, p + 4 + (layout.leaf ? 1 : 0), kDuplicateSize);
  else
    std::memset(out->duplicate, 0, kDuplicateSize);
  KeyOf(i, &out->key);
}

bool EntryRun::Rewritten(size_t i, size_t first, size_t last) const {
  // A range's ends, and the entries meeting across the old block boundary, get new
  // neighbours; every other entry keeps both of its own.
  return i == first || i + 1 == last || i + 1 == leftCount_ || i == leftCount_;
}

uint32_t EntryRun::Store(size_t first, size_t last, uint8_t* block) const {
  const KeyContext& ctx = CurrentKeyContext();
  const uint32_t head = ctx.HeadSize(left_->leaf);
  uint32_t at = kIndexHeaderSize;
  std::string key;
  for (size_t i = first; i < last;) {
    size_t local = 0;
    const EntryLayout& layout = LayoutOf(i, &local);
    const uint8_t* from = layout.block + layout.offsets[local];
    if (ctx.compressed && Rewritten(i, first, last)) {
      const uint32_t before = i == first ? 0 : shared_[i];
      const uint32_t after = i + 1 == last ? 0 : shared_[i + 1];
      const uint32_t stored = std::max({trimmed_[i], before, after});
      KeyOf(i, &key);
      std::memcpy(block + at, from, head);
      block[at + head] = static_cast<uint8_t>(before);
      block[at + head + 1] = static_cast<uint8_t>(stored - before);
      std::memcpy(block + at + head + 2, key.data() + before, stored - before);
      at += head + 2 + stored - before;
      ++i;
      continue;
    }
    // A stretch of entries kept as stored: it ends at the end of its block and, with key
    // compression, before the next rewritten entry (the range's last, or the left block's).
    size_t end = last;
    if (ctx.compressed) end = last - 1;
    if (i < leftCount_) end = std::min(end, ctx.compressed ? leftCount_ - 1 : leftCount_);
    const uint32_t bytes = layout.offsets[local + (end - i)] - layout.offsets[local];
    std::memcpy(block + at, from, bytes);
    at += bytes;
    i = end;
  }
  return at;
}

namespace {

bool MoveEntries(const EntryRun& run, size_t seam, uint8_t* left, uint8_t* right) {
  const KeyContext& ctx = CurrentKeyContext();
  const EntryRangeSizes& sizes = run.Sizes();
  const size_t total = run.Count();
  if (seam > total || kIndexHeaderSize + sizes.Size(0, seam) > ctx.usable ||
      kIndexHeaderSize + sizes.Size(seam, total) > ctx.usable)
    return false;
  // Both blocks are built aside first: the run reads the blocks it changes.
  static std::vector<uint8_t> leftBytes, rightBytes;
  leftBytes.resize(ctx.usable);
  rightBytes.resize(ctx.usable);
  const uint32_t leftUsed = run.Store(0, seam, leftBytes.data());
  const uint32_t rightUsed = run.Store(seam, total, rightBytes.data());
  std::memcpy(left + kIndexHeaderSize, leftBytes.data() + kIndexHeaderSize, leftUsed - kIndexHeaderSize);
  std::memcpy(right + kIndexHeaderSize, rightBytes.data() + kIndexHeaderSize, rightUsed - kIndexHeaderSize);
  StoreBe16(left + 6, leftUsed);
  StoreBe16(right + 6, rightUsed);
  left[8] = right[8] = 0;
  return true;
}

}  // namespace

bool MoveToSeam(const EntryRun& run, size_t seam, uint8_t* left, uint8_t* right) {
  return seam >= run.LeftCount() ? MoveHeadToLeft(run, seam - run.LeftCount(), left, right)
                                 : MoveTailToRight(run, run.LeftCount() - seam, left, right);
}

bool StoreWholeRun(const EntryRun& run, uint8_t* block) {
  const KeyContext& ctx = CurrentKeyContext();
  if (kIndexHeaderSize + run.Sizes().Size(0, run.Count()) > ctx.usable) return false;
  static std::vector<uint8_t> bytes;
  bytes.resize(ctx.usable);
  const uint32_t used = run.Store(0, run.Count(), bytes.data());
  std::memcpy(block + kIndexHeaderSize, bytes.data() + kIndexHeaderSize, used - kIndexHeaderSize);
  StoreBe16(block + 6, used);
  block[8] = 0;
  return true;
}

bool MoveHeadToLeft(const EntryRun& run, size_t count, uint8_t* left, uint8_t* right) {
  if (count > run.Count() - run.LeftCount()) return false;
  return MoveEntries(run, run.LeftCount() + count, left, right);
}

bool MoveTailToRight(const EntryRun& run, size_t count, uint8_t* left, uint8_t* right) {
  if (count > run.LeftCount()) return false;
  return MoveEntries(run, run.LeftCount() - count, left, right);
}

}  // namespace zep::engine
