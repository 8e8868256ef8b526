#include "engine/files/indexed/tree/tree_search.h"

#include <algorithm>
#include <bit>

#include "engine/core/invariant.h"
#include "engine/files/pool/block_pool.h"

namespace zep::engine {

namespace {

KeyContext keyContext;

uint32_t UsedLength(const uint8_t* block) { return LoadBe16(block + 6); }

// Size of the entry at `offset` in a block of used length `used`; 0 when it passes `used`
// or (compressed) its counts exceed the key length.
[[gnu::always_inline]] inline FapStatus EntrySizeAt(const uint8_t* block, uint32_t offset, bool leaf, uint32_t used,
                                                    uint32_t* size) {
  const KeyContext& ctx = keyContext;
  uint32_t head = ctx.HeadSize(leaf);
  if (!ctx.compressed) {
    if (offset + head + ctx.keyLength > used) return ZEP_IX98(Ix98::kFixedEntryOverrun);
    *size = head + ctx.keyLength;
    return 0;
  }
  if (offset + head + 2 > used) return ZEP_IX98(Ix98::kCompressedEntryOverrun);
  uint32_t prefix = block[offset + head], suffix = block[offset + head + 1];
  if (offset + head + 2 + suffix > used) return ZEP_IX98(Ix98::kCompressedEntryOverrun);
  if (prefix > ctx.keyLength || prefix + suffix > ctx.keyLength) return ZEP_IX98(Ix98::kBadKeyPrefix);
  *size = head + 2 + suffix;
  return 0;
}

// Reads an entry's head at `p` (its pointer, a leaf's record number, its duplicate value, zero
// without duplicates) into *out; answers where its key (or key prefix and suffix) begins.
const uint8_t* ReadEntryHead(const uint8_t* p, bool leaf, IndexEntry* out) {
  out->pointer = LoadBe32(p);
  p += 4;
  out->recordNumber = leaf ? *p++ : 0;
  if (keyContext.duplicates) {
    std::memcpy(out->duplicate, p, kDuplicateSize);
    p += kDuplicateSize;
  } else {
    std::memset(out->duplicate, 0, kDuplicateSize);
  }
  return p;
}

// Reads the entry at `offset`; a compressed key takes its first P bytes from `work`, which
// holds the previous entry's key (or any key sharing those bytes), and leaves the key there.
// The entry's stored size goes to *entrySize when given.
FapStatus ExtractEntry(const uint8_t* block, uint32_t offset, bool leaf, std::string* work, IndexEntry* out,
                       uint32_t* entrySize = nullptr) {
  const KeyContext& ctx = keyContext;
  uint32_t used = UsedLength(block);
  uint32_t size = 0;
  if (FapStatus status = EntrySizeAt(block, offset, leaf, used, &size)) return status;
  if (entrySize) *entrySize = size;
  const uint8_t* p = ReadEntryHead(block + offset, leaf, out);
  if (!ctx.compressed) {
    out->key.assign(reinterpret_cast<const char*>(p), ctx.keyLength);
  } else {
    // EntrySizeAt checked prefix + suffix against the key length.
    uint32_t prefix = p[0], suffix = p[1];
    work->resize(ctx.keyLength, static_cast<char>(ctx.pad));
    out->key.resize(ctx.keyLength);
    char* key = out->key.data();
    std::memcpy(key, work->data(), prefix);
    std::memcpy(key + prefix, p + 2, suffix);
    std::memset(key + prefix + suffix, ctx.pad, ctx.keyLength - prefix - suffix);
  }
  work->assign(out->key);
  return 0;
}

// Copies n stored key bytes into a buffer with 8 bytes of room past them, in 8-byte steps
// while a whole step lies before `limit` (the end of the block's used bytes): suffixes are a
// few bytes, and a call of memcpy per entry costs more than the copy.
inline void CopyKeyBytes(char* to, const uint8_t* from, uint32_t n, const uint8_t* limit) {
  uint32_t i = 0;
  for (; i < n && from + i + 8 <= limit; i += 8) std::memcpy(to + i, from + i, 8);
  if (i < n) std::memcpy(to + i, from + i, n - i);
}

// An index block of the current key (at `level` when it is not negative) with a sound used
// length.
bool IsIndexBlockOfKey(const uint8_t* block, int level) {
  const KeyContext& ctx = keyContext;
  if (BlockType(block) != kBlockIndex || block[0] != ctx.keyNumber) return false;
  if (level >= 0 && block[9] != level) return false;
  uint32_t used = UsedLength(block);
  return used >= kIndexHeaderSize && used <= ctx.usable;
}

int CompareBytes(const uint8_t* a, const uint8_t* b, uint32_t n) { return n ? std::memcmp(a, b, n) : 0; }

uint8_t ResultOf(int order) { return order > 0 ? 1 : order < 0 ? 4 : 2; }

// The offset of the entry before `offset` in the block (0 when `offset` is the first), and in
// *beforePrevious, when given, that of the entry before that one (0 when none).
FapStatus PreviousEntryOffset(const uint8_t* block, uint32_t offset, uint32_t* previous,
                              uint32_t* beforePrevious = nullptr) {
  *previous = 0;
  uint32_t before = 0;
  bool leaf = block[9] == 0;
  uint32_t used = UsedLength(block);
  for (uint32_t at = kIndexHeaderSize; at < offset;) {
    uint32_t size = 0;
    if (FapStatus status = EntrySizeAt(block, at, leaf, used, &size)) return status;
    if (at + size > offset) return ZEP_IX98(Ix98::kFixedEntryOverrun);
    before = *previous;
    *previous = at;
    at += size;
  }
  if (beforePrevious) *beforePrevious = before;
  return 0;
}

FapStatus LastEntryOffset(const uint8_t* block, uint32_t* last) {
  uint32_t used = UsedLength(block);
  if (used <= kIndexHeaderSize) return ZEP_IX98(Ix98::kBadDescent);
  return PreviousEntryOffset(block, used, last);
}

// The full key of the entry at `offset`, rebuilt from the block's first entry; the entry's
// stored size goes to *entrySize when given.
FapStatus RebuildKeyAt(const uint8_t* block, uint32_t offset, IndexEntry* out, uint32_t* entrySize = nullptr) {
  const KeyContext& ctx = keyContext;
  const bool leaf = block[9] == 0;
  const uint32_t used = UsedLength(block);
  const uint32_t head = ctx.HeadSize(leaf);
  const uint32_t keyLength = ctx.keyLength;
  // The key of the entry before `at` (pad characters before the first), with room for the
  // 8-byte steps of CopyKeyBytes; only the entry at `offset` is extracted.
  std::string work(keyLength + 8, static_cast<char>(ctx.pad));
  for (uint32_t at = kIndexHeaderSize;;) {
    if (at >= used) return ZEP_IX98(Ix98::kFixedEntryOverrun);
    if (at == offset) {
      work.resize(keyLength);
      return ExtractEntry(block, at, leaf, &work, out, entrySize);
    }
    uint32_t size = 0;
    if (FapStatus status = EntrySizeAt(block, at, leaf, used, &size)) return status;
    if (ctx.compressed) {
      // EntrySizeAt checked prefix + suffix against the key length.
      const uint32_t prefix = block[at + head], suffix = block[at + head + 1];
      char* key = work.data();
      CopyKeyBytes(key + prefix, block + at + head + 2, suffix, block + used);
      for (uint32_t i = prefix + suffix; i < keyLength; ++i) key[i] = static_cast<char>(ctx.pad);
    }
    at += size;
    if (at > offset) return ZEP_IX98(Ix98::kFixedEntryOverrun);
  }
}

namespace {

// ExtractEntry of a leaf entry whose key is wanted in the work buffer alone: the key is built
// there in place (a compressed key keeps the P bytes the buffer holds, as ExtractEntry takes
// them from it), with ExtractEntry's checks; entry->key is left as it is. The entry's stored
// size goes to *size when given.
FapStatus ExtractLeafEntryInPlace(const uint8_t* leaf, uint32_t offset, std::string* work, IndexEntry* entry,
                                  uint32_t* size) {
  const KeyContext& ctx = keyContext;
  uint32_t entrySize = 0;
  if (FapStatus status = EntrySizeAt(leaf, offset, true, UsedLength(leaf), &entrySize)) return status;
  if (size) *size = entrySize;
  const uint8_t* p = ReadEntryHead(leaf + offset, true, entry);
  if (!ctx.compressed) {
    work->assign(reinterpret_cast<const char*>(p), ctx.keyLength);
    return 0;
  }
  // EntrySizeAt checked prefix + suffix against the key length.
  const uint32_t prefix = p[0], suffix = p[1];
  work->resize(ctx.keyLength, static_cast<char>(ctx.pad));
  // Suffixes and pad runs are a few bytes: byte steps cost less than the library calls.
  char* key = work->data();
  for (uint32_t i = 0; i < suffix; ++i) key[prefix + i] = static_cast<char>(p[2 + i]);
  for (uint32_t i = prefix + suffix; i < ctx.keyLength; ++i) key[i] = static_cast<char>(ctx.pad);
  return 0;
}

// The leaf entry at `offset` into *entry, its key in *workKey: extracted there when `extract`
// (the work buffer holds the key the entry extends; entry->key is then not filled), else
// rebuilt and copied there. The entry's stored size goes to *size when given.
FapStatus TakeLeafEntryKey(const uint8_t* leaf, uint32_t offset, bool extract, std::string* workKey, IndexEntry* entry,
                           uint32_t* size = nullptr) {
  if (extract) return ExtractLeafEntryInPlace(leaf, offset, workKey, entry, size);
  FapStatus status = RebuildKeyAt(leaf, offset, entry, size);
  if (status == 0) *workKey = entry->key;
  return status;
}

}  // namespace

// Fetches an index block of the current key at `level`; one that is not answers 98 with
// `failureDetail` (made, and so logged, only when the block fails).
FapStatus FetchIndexBlock(uint32_t number, int level, uint32_t failureDetail, uint8_t** block) {
  const IoKit& kit = CurrentIndexedPart()->kit;
  if (number == 0 || number >= kit.numberOfBlocks) return ZEP_IX98(failureDetail);
  if (FapStatus status = FetchBlock(number, block)) return status;
  if (!IsIndexBlockOfKey(*block, level)) {
    ReleaseBuffer(*block);
    *block = nullptr;
    return ZEP_IX98(failureDetail);
  }
  return 0;
}

// The last leaf entry below the entry at `offset` of the block at path level `depth`.
FapStatus DescendBelowEntry(uint32_t depth, uint32_t offset, TreeSearch* out) {
  KeyContext& ctx = keyContext;
  uint32_t levels = ctx.key->levels;
  uint8_t* block = nullptr;
  if (FapStatus status =
          FetchIndexBlock(ctx.path[depth], static_cast<int>(levels - 1 - depth), Ix98::kBadDescent, &block))
    return status;
  for (;;) {
    uint32_t child = LoadBe32(block + offset);
    ReleaseBuffer(block);
    ++depth;
    if (depth >= kMaximumIndexLevels) return ZEP_IX98(Ix98::kTooManyLevels);
    ctx.path[depth] = child;
    ctx.depth = depth + 1;
    if (FapStatus status = FetchIndexBlock(child, static_cast<int>(levels - 1 - depth), Ix98::kBadDescent, &block))
      return status;
    if (FapStatus status = LastEntryOffset(block, &offset)) {
      ReleaseBuffer(block);
      return status;
    }
    if (block[9] == 0) break;
  }
  out->leaf = block;
  out->leafNumber = ctx.path[depth];
  out->at.position = offset;
  out->at.result = 4;
  return 0;
}

void ReleaseIf(uint8_t* block) {
  if (block) ReleaseBuffer(block);
}

// A leaf of the current key holding at least one entry.
bool UsableLeaf(const uint8_t* block) { return IsIndexBlockOfKey(block, 0) && UsedLength(block) > kIndexHeaderSize; }

// The entry following `*offset`, crossing to the next leaf; 16 at the end of the chain.
FapStatus NextLeafEntry(uint8_t** leaf, uint32_t* leafNumber, uint32_t* offset) {
  uint32_t used = UsedLength(*leaf);
  uint32_t size = 0;
  if (FapStatus status = EntrySizeAt(*leaf, *offset, true, used, &size)) return status;
  uint32_t next = *offset + size;
  if (next > 65535) return ZEP_IX98(Ix98::kBadNextLeaf);
  if (next < used) {
    *offset = next;
    return 0;
  }
  uint32_t nextLeaf = BlockChainPointer(*leaf);
  ReleaseBuffer(*leaf);
  *leaf = nullptr;
  if (nextLeaf == 0) return kStatusEndOfKeys;
  if (nextLeaf >= CurrentIndexedPart()->kit.numberOfBlocks) return ZEP_IX98(Ix98::kBadNextLeaf);
  if (FapStatus status = FetchBlock(nextLeaf, leaf)) return status;
  if (!UsableLeaf(*leaf)) {
    ReleaseBuffer(*leaf);
    *leaf = nullptr;
    return ZEP_IX98(Ix98::kBadNextLeaf);
  }
  *leafNumber = nextLeaf;
  *offset = kIndexHeaderSize;
  return 0;
}

void FillRequest(const IndexEntry& entry, uint32_t leafNumber, uint32_t offset, SearchRequest* request) {
  request->recordBlock = entry.pointer;
  request->recordNumber = entry.recordNumber;
  std::memcpy(request->duplicateFound, entry.duplicate, kDuplicateSize);
  request->leafBlock = leafNumber;
  request->entryOffset = offset;
}

const uint8_t kZeroDuplicate[kDuplicateSize] = {};

// A sound compressed index block above the leaves decoded once: the offset and the full key of
// every entry, kept while the block holds the same bytes (compared with a copy of them), so that
// a search in it is a binary one. Only blocks whose every entry passes the checks of the walk, in
// ascending order of key and duplicate sequence value, are kept: on those the walk and the
// binary search answer the same; every other block takes the walk, with its checks and
// statuses. Leaves are not decoded whole: most changes of a file change them, a pool smaller
// than the file's leaves holds each only for a few searches, and the restart points (below)
// serve their searches by block number, whatever buffer holds them; a leaf's decoding costs as
// much as tens of walks and is seldom searched again before its buffer or its slot goes to
// another block, whose decoding it would also displace.
// The bytes of a block kept with what was read from them under a key's description (its key
// length, pad character and whether it has duplicates): what was read holds while the block
// holds those bytes and the current key has that description.
struct KeptBlockReading {
  bool valid = false;
  bool duplicates = false;
  uint8_t pad = 0;
  uint32_t keyLength = 0;
  std::vector<uint8_t> bytes;  // the used bytes of the block read

  bool SameKeyDescription() const {
    const KeyContext& ctx = keyContext;
    return keyLength == ctx.keyLength && pad == ctx.pad && duplicates == ctx.duplicates;
  }
  void TakeKeyDescription() {
    const KeyContext& ctx = keyContext;
    keyLength = ctx.keyLength;
    pad = ctx.pad;
    duplicates = ctx.duplicates;
  }
  // What was read describes `block`, whose used length `used` has been checked.
  bool Describes(const uint8_t* block, uint32_t used) const {
    return valid && SameKeyDescription() && bytes.size() == used && std::memcmp(bytes.data(), block, used) == 0;
  }
};

struct DecodedBlock : KeptBlockReading {
  uint32_t count = 0;
  std::vector<uint32_t> offsets;  // of each entry, then the used length
  std::vector<char> keys;         // count keys of the key length, padded

  const char* Key(uint32_t i) const { return keys.data() + size_t{i} * keyLength; }
};
constexpr uint32_t kDecodedSlotBits = 7;
bool leafRestartsTaken = true;               // searches may take restart points of leaves
constexpr size_t kDecodedKeyBudget = 65536;  // larger decodings are not kept
DecodedBlock decodedBlocks[size_t{1} << kDecodedSlotBits];

// The slot of a pool buffer (by its address; the content decides whether it matches).
DecodedBlock& DecodedSlotOf(const uint8_t* block) {
  uint64_t address = reinterpret_cast<uintptr_t>(block);
  return decodedBlocks[((address >> 4) * 0x9E3779B97F4A7C15ull) >> (64 - kDecodedSlotBits)];
}

// The kept decoding of a compressed block above the leaves of the current key whose used length
// `used` has been checked; when there is none, the block is decoded and kept if it is sound. Null
// for a leaf, and for a block that is not sound.
const DecodedBlock* DecodedBlockOf(const uint8_t* block, uint32_t used) {
  const KeyContext& ctx = keyContext;
  if (block[9] == 0) return nullptr;
  DecodedBlock& d = DecodedSlotOf(block);
  if (d.Describes(block, used)) return &d;
  d.valid = false;
  const uint32_t head = ctx.HeadSize(false);
  const uint32_t keyLength = ctx.keyLength;
  const uint32_t most = (used - kIndexHeaderSize) / (head + 2);
  if (keyLength == 0 || size_t{most} * keyLength > kDecodedKeyBudget) return nullptr;
  d.offsets.resize(most + 1);
  d.keys.resize(size_t{most} * keyLength + 8);  // 8 bytes of room for the copies' last steps
  uint32_t n = 0;
  for (uint32_t at = kIndexHeaderSize; at < used; ++n) {
    if (at + head + 2 > used) return nullptr;
    const uint32_t prefix = block[at + head], suffix = block[at + head + 1];
    if (at + head + 2 + suffix > used || prefix + suffix > keyLength) return nullptr;
    char* key = d.keys.data() + size_t{n} * keyLength;
    if (n == 0 && prefix != 0) return nullptr;
    // The prefix from the key before and the suffix from the block, eight bytes a step (keys
    // and suffixes are short, and a library call per entry costs more): a step may write past
    // them into the rest of this key, which the suffix and the pad characters then replace, or
    // into the next key's place (or the room past the last), which its own decoding replaces.
    // Each step is loaded before it is stored, so that keys shorter than a step copy their
    // prefix bytes right.
    for (uint32_t i = 0; i < prefix; i += 8) {
      uint64_t step;
      std::memcpy(&step, key - keyLength + i, 8);
      std::memcpy(key + i, &step, 8);
    }
    const uint8_t* stored = block + at + head + 2;
    CopyKeyBytes(key + prefix, stored, suffix, block + used);
    for (uint32_t i = prefix + suffix; i < keyLength; ++i) key[i] = static_cast<char>(ctx.pad);
    if (n > 0) {
      // The two share their first `prefix` bytes.
      const uint8_t* before = reinterpret_cast<const uint8_t*>(key - keyLength);
      const uint8_t* now = reinterpret_cast<const uint8_t*>(key);
      uint32_t j = prefix;
      while (j < keyLength && before[j] == now[j]) ++j;
      int order = j == keyLength ? 0 : before[j] < now[j] ? -1 : 1;
      if (order == 0 && ctx.duplicates)
        order = std::memcmp(block + d.offsets[n - 1] + head - kDuplicateSize, block + at + head - kDuplicateSize,
                            kDuplicateSize);
      if (order > 0) return nullptr;
    }
    d.offsets[n] = at;
    at += head + 2 + suffix;
  }
  d.offsets[n] = used;
  d.count = n;
  d.bytes.assign(block, block + used);
  d.TakeKeyDescription();
  d.valid = true;
  return &d;
}

// The kept decoding of a compressed block of the current key when it holds the block's bytes
// (whose used length `used` has been checked); null when there is none. Nothing is decoded or
// noted: a search chooses what is kept.
DecodedBlock* KeptDecodingOf(const uint8_t* block, uint32_t used) {
  if (block[9] == 0) return nullptr;  // leaves are not decoded
  DecodedBlock& d = DecodedSlotOf(block);
  return d.Describes(block, used) ? &d : nullptr;
}

// Makes the kept decoding `d` of a compressed block above the leaves follow StoreEntryWindow's
// change of it: the entries stored from `start` on take the place of those that lay in
// [start, end) from entry `first` on; `oldUsed` and the block's used length are those before
// and after. False when the decoding cannot follow (the caller drops it): a decoding kept
// stays what decoding the block anew would make, its entries sound and in order.
bool FollowStoredWindow(DecodedBlock* d, const uint8_t* block, uint32_t first, uint32_t start, uint32_t end,
                        const std::vector<IndexEntry>& entries, uint32_t oldUsed) {
  const KeyContext& ctx = keyContext;
  const uint32_t keyLength = d->keyLength;
  const uint32_t head = ctx.HeadSize(false);
  const uint32_t used = UsedLength(block);
  const uint32_t n = static_cast<uint32_t>(entries.size());
  if (first > d->count || d->offsets[first] != start) return false;
  uint32_t last = first;
  while (last < d->count && d->offsets[last] < end) ++last;
  if (d->offsets[last] != end) return false;
  const uint32_t count = d->count - (last - first) + n;
  if (size_t{(used - kIndexHeaderSize) / (head + 2)} * keyLength > kDecodedKeyBudget) return false;
  // The entries after the window keep their bytes, moved by the change of size; the first of
  // them keeps its key when its prefix still comes from the key before it.
  const uint32_t newEnd = end + used - oldUsed;
  if (last < d->count) {
    const uint32_t prefix = block[newEnd + head];
    const char* before = n > 0 ? entries[n - 1].key.data() : first > 0 ? d->Key(first - 1) : nullptr;
    if (prefix > 0 && (before == nullptr || std::memcmp(before, d->Key(last), prefix) != 0)) return false;
  }
  for (const IndexEntry& e : entries)
    if (e.key.size() != keyLength) return false;
  // The first entry stored takes its prefix from the key before the window.
  if (n > 0 && first > 0 && std::memcmp(d->Key(first - 1), entries[0].key.data(), block[start + head]) != 0)
    return false;
  std::vector<uint32_t>& offsets = d->offsets;
  std::vector<char>& keys = d->keys;
  const auto at = [](size_t i) { return static_cast<std::ptrdiff_t>(i); };
  if (n > last - first) {
    offsets.insert(offsets.begin() + at(last), n - (last - first), 0);
    keys.insert(keys.begin() + at(size_t{last} * keyLength), size_t{n - (last - first)} * keyLength, 0);
  } else {
    offsets.erase(offsets.begin() + at(first + n), offsets.begin() + at(last));
    keys.erase(keys.begin() + at(size_t{first + n} * keyLength), keys.begin() + at(size_t{last} * keyLength));
  }
  uint32_t offset = start;
  for (uint32_t k = 0; k < n; ++k) {
    offsets[first + k] = offset;
    std::memcpy(keys.data() + size_t{first + k} * keyLength, entries[k].key.data(), keyLength);
    offset += head + 2 + block[offset + head + 1];
  }
  for (uint32_t i = first + n; i <= count; ++i) offsets[i] = offsets[i] - end + newEnd;
  d->count = count;
  if (offset != newEnd || offsets[count] != used) return false;
  // In order, as the decoding requires, from the entry before the window to the one after it.
  for (uint32_t i = std::max(first, 1u); i <= first + n && i < count; ++i) {
    int order = std::memcmp(d->Key(i - 1), d->Key(i), keyLength);
    if (order == 0 && d->duplicates)
      order = std::memcmp(block + offsets[i - 1] + head - kDuplicateSize, block + offsets[i] + head - kDuplicateSize,
                          kDuplicateSize);
    if (order > 0) return false;
  }
  d->bytes.assign(block, block + used);
  return true;
}

}  // namespace

LeafRestartsWithheld::LeafRestartsWithheld() : restartPointsBefore_(leafRestartsTaken) { leafRestartsTaken = false; }
LeafRestartsWithheld::~LeafRestartsWithheld() { leafRestartsTaken = restartPointsBefore_; }

KeyContext& CurrentKeyContext() { return keyContext; }

bool SelectKey(uint32_t keyNumber) {
  IndexedFilePart* part = CurrentIndexedPart();
  if (!part || !SelectKeyOf(&part->kit, keyNumber)) return false;
  keyContext.part = part;
  keyContext.kitRereads = part->kitRereads;
  return true;
}

bool SelectKeyAgain(uint32_t keyNumber) {
  KeyContext& ctx = keyContext;
  const IndexedFilePart* part = CurrentIndexedPart();
  if (part != nullptr && ctx.part == part && ctx.kitRereads == part->kitRereads && ctx.keyNumber == keyNumber) {
    ctx.depth = 0;
    return true;
  }
  return SelectKey(keyNumber);
}

bool SelectKeyOf(IoKit* kit, uint32_t keyNumber) {
  if (keyNumber >= kit->totalNumberOfKeys || keyNumber >= kit->keys.size()) return false;
  KeyContext& ctx = keyContext;
  ctx.keyNumber = keyNumber;
  ctx.key = &kit->keys[keyNumber];
  ctx.keyLength = ctx.key->keyLength;
  ctx.duplicates = ctx.key->AllowsDuplicates();
  ctx.compressed = kit->keyCompression == 2;
  ctx.pad = kit->keyPadCharacter;
  ctx.usable = kit->UsableBlockSize();
  ctx.depth = 0;
  ctx.part = nullptr;
  return true;
}

FapStatus DecodeIndexBlock(const uint8_t* block, IndexNode* node) {
  const KeyContext& ctx = keyContext;
  DecodeIndexHeader(block, node);
  uint32_t used = UsedLength(block);
  bool leaf = node->Leaf();
  if (used < kIndexHeaderSize || used > ctx.usable)
    return ctx.compressed ? ZEP_IX98(Ix98::kCompressedEntryOverrun) : ZEP_IX98(Ix98::kFixedEntryOverrun);
  // At most this many entries fit: every entry holds its head and two counts or the key.
  node->entries.reserve((used - kIndexHeaderSize) / (ctx.HeadSize(leaf) + (ctx.compressed ? 2 : ctx.keyLength)));
  const uint32_t head = ctx.HeadSize(leaf);
  const uint32_t keyLength = ctx.keyLength;
  // The previous entry's key, pad characters past its first keyEnd bytes (the first entry's
  // prefix is 0): each key is built here and copied out once.
  static std::string keyWork;
  if (ctx.compressed) keyWork.assign(keyLength, static_cast<char>(ctx.pad));
  char* work = keyWork.data();
  uint32_t keyEnd = 0;
  for (uint32_t at = kIndexHeaderSize; at < used;) {
    if (ctx.compressed && at == kIndexHeaderSize && used > at + head && block[at + head] != 0)
      return ZEP_IX98(Ix98::kBadKeyPrefix);  // a block's first key has nothing to share
    uint32_t size = 0;
    if (FapStatus status = EntrySizeAt(block, at, leaf, used, &size)) return status;
    IndexEntry& entry = node->entries.emplace_back();
    const uint8_t* p = block + at;
    entry.pointer = LoadBe32(p);
    entry.recordNumber = leaf ? p[4] : 0;
    if (ctx.duplicates) std::memcpy(entry.duplicate, p + 4 + (leaf ? 1 : 0), kDuplicateSize);
    // The new entry's key is empty: appended to, which costs less than a replacement.
    if (!ctx.compressed) {
      entry.key.append(reinterpret_cast<const char*>(p + head), keyLength);
    } else {
      // EntrySizeAt checked P + S against the key length. Suffixes are a few bytes: copied
      // byte by byte, as are the pad characters that replace a longer previous key's tail.
      const uint32_t prefix = p[head], suffix = p[head + 1];
      const uint8_t* stored = p + head + 2;
      for (uint32_t j = 0; j < suffix; ++j) work[prefix + j] = static_cast<char>(stored[j]);
      const uint32_t end = prefix + suffix;
      for (uint32_t j = end; j < keyEnd; ++j) work[j] = static_cast<char>(ctx.pad);
      keyEnd = end;
      entry.key.append(work, keyLength);
    }
    at += size;
  }
  return 0;
}

namespace {

[[gnu::always_inline]] inline uint32_t TrimmedLength(const std::string& key, uint8_t pad) {
  uint32_t n = static_cast<uint32_t>(key.size());
  const char* p = key.data();
  // Eight bytes a step from the end: the last byte that is not a pad character is the highest
  // (little-endian) or lowest differing byte of the word and eight pad characters.
  const uint64_t pads = 0x0101010101010101ULL * pad;
  while (n >= 8) {
    uint64_t x = 0;
    std::memcpy(&x, p + n - 8, 8);
    if (x != pads) {
      if constexpr (std::endian::native == std::endian::little) return n - std::countl_zero(x ^ pads) / 8;
      return n - std::countr_zero(x ^ pads) / 8;
    }
    n -= 8;
  }
  while (n > 0 && static_cast<uint8_t>(p[n - 1]) == pad) --n;
  return n;
}

[[gnu::always_inline]] inline uint32_t CommonPrefix(const std::string& a, const std::string& b) {
  const uint32_t n = static_cast<uint32_t>(std::min(a.size(), b.size()));
  const char* p = a.data();
  const char* q = b.data();
  uint32_t i = 0;
  // Eight bytes a step: the first differing byte is the lowest (little-endian) or highest
  // differing byte of the two words.
  for (; i + 8 <= n; i += 8) {
    uint64_t x = 0, y = 0;
    std::memcpy(&x, p + i, 8);
    std::memcpy(&y, q + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) return i + std::countr_zero(x ^ y) / 8;
      return i + std::countl_zero(x ^ y) / 8;
    }
  }
  if (i < n && n >= 8) {
    // The last eight bytes, overlapping those already found equal.
    uint64_t x = 0, y = 0;
    std::memcpy(&x, p + n - 8, 8);
    std::memcpy(&y, q + n - 8, 8);
    if (x == y) return n;
    if constexpr (std::endian::native == std::endian::little) return n - 8 + std::countr_zero(x ^ y) / 8;
    return n - 8 + std::countl_zero(x ^ y) / 8;
  }
  while (i < n && p[i] == q[i]) ++i;
  return i;
}

// Calls visit(i, prefix, suffix) with the compressed counts of each entry i of [first, last)
// stored as one block, in order; each common prefix is worked out once.
template <class Visit>
void ForEachCompressedCount(const std::vector<IndexEntry>& entries, size_t first, size_t last, Visit visit) {
  uint8_t pad = keyContext.pad;
  uint32_t prefix = 0;  // the first entry shares nothing
  for (size_t i = first; i < last; ++i) {
    uint32_t nextPrefix = i + 1 < last ? CommonPrefix(entries[i].key, entries[i + 1].key) : 0;
    uint32_t stored = std::max({TrimmedLength(entries[i].key, pad), prefix, nextPrefix});
    visit(i, prefix, stored - prefix);
    prefix = nextPrefix;
  }
}

// Stores an entry's pointer, its record number (leaves) and its duplicate number (keys with
// duplicates) at `at`; answers the offset after them.
uint32_t StoreEntryHead(uint8_t* block, uint32_t at, const IndexEntry& e, bool leaf, bool duplicates) {
  StoreBe32(block + at, e.pointer);
  at += 4;
  if (leaf) block[at++] = e.recordNumber;
  if (duplicates) {
    std::memcpy(block + at, e.duplicate, kDuplicateSize);
    at += kDuplicateSize;
  }
  return at;
}

}  // namespace

EntryRangeSizes::EntryRangeSizes(const std::vector<IndexEntry>& entries, bool leaf) {
  const KeyContext& ctx = keyContext;
  compressed_ = ctx.compressed;
  entryHead_ = ctx.HeadSize(leaf) + (compressed_ ? 2 : ctx.keyLength);
  if (!compressed_) return;
  const size_t n = entries.size();
  trimmed_.resize(n);
  shared_.resize(n + 1);
  innerSums_.resize(n + 1);
  // One pass: each entry's common prefix with the next is worked out as it is reached. An inner
  // entry (neither first nor last of its range) shares with both neighbours.
  shared_[0] = 0;
  innerSums_[0] = 0;
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t trimmed = TrimmedLength(entries[i].key, ctx.pad);
    const uint32_t before = shared_[i];
    const uint32_t after = i + 1 < n ? CommonPrefix(entries[i].key, entries[i + 1].key) : 0;
    trimmed_[i] = trimmed;
    shared_[i + 1] = after;
    sum += entryHead_ + std::max({trimmed, before, after}) - before;
    innerSums_[i + 1] = sum;
  }
}

void EntryRangeSizes::AssignCounts(const std::vector<uint32_t>& trimmed, const std::vector<uint32_t>& shared,
                                   bool leaf) {
  const KeyContext& ctx = keyContext;
  compressed_ = ctx.compressed;
  entryHead_ = ctx.HeadSize(leaf) + (compressed_ ? 2 : ctx.keyLength);
  if (!compressed_) return;
  trimmed_.assign(trimmed.begin(), trimmed.end());
  shared_.assign(shared.begin(), shared.end());
  SumInnerSizes();
}

void EntryRangeSizes::SumInnerSizes() {
  const size_t n = trimmed_.size();
  innerSums_.resize(n + 1);
  innerSums_[0] = 0;
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t before = shared_[i], after = shared_[i + 1];
    sum += entryHead_ + std::max({trimmed_[i], before, after}) - before;
    innerSums_[i + 1] = sum;
  }
}

uint32_t SharedKeyPrefix(const std::string& a, const std::string& b) { return CommonPrefix(a, b); }

uint32_t EntryRangeSizes::Size(size_t first, size_t last) const {
  if (last <= first) return 0;
  if (!compressed_) return static_cast<uint32_t>(last - first) * entryHead_;
  if (last - first == 1) return entryHead_ + trimmed_[first];
  // The first entry shares nothing (P = 0); the last has no follower to share with.
  uint32_t firstSize = entryHead_ + std::max(trimmed_[first], shared_[first + 1]);
  uint32_t lastSize = entryHead_ + std::max(trimmed_[last - 1], shared_[last - 1]) - shared_[last - 1];
  uint64_t inner = innerSums_[last - 1] - innerSums_[first + 1];
  return static_cast<uint32_t>(firstSize + lastSize + inner);
}

uint32_t EncodedEntriesSize(const std::vector<IndexEntry>& entries, size_t first, size_t last, bool leaf) {
  const KeyContext& ctx = keyContext;
  uint32_t head = ctx.HeadSize(leaf);
  if (!ctx.compressed) return static_cast<uint32_t>(last - first) * (head + ctx.keyLength);
  uint32_t total = 0;
  ForEachCompressedCount(entries, first, last, [&](size_t, uint32_t, uint32_t suffix) { total += head + 2 + suffix; });
  return total;
}

void EncodeIndexBlock(const IndexNode& node, uint8_t* block) {
  const KeyContext& ctx = keyContext;
  bool leaf = node.Leaf();
  block[0] = node.keyNumber;
  block[1] = static_cast<uint8_t>((block[1] & ~kBlockTypeMask) | kBlockIndex);
  StoreBe32(block + 2, node.next);
  block[8] = 0;
  block[9] = node.level;
  uint32_t at = kIndexHeaderSize;
  auto storeHead = [&](const IndexEntry& e) { at = StoreEntryHead(block, at, e, leaf, ctx.duplicates); };
  if (!ctx.compressed) {
    for (const IndexEntry& e : node.entries) {
      storeHead(e);
      std::memcpy(block + at, e.key.data(), ctx.keyLength);
      at += ctx.keyLength;
    }
  } else {
    ForEachCompressedCount(node.entries, 0, node.entries.size(), [&](size_t i, uint32_t prefix, uint32_t suffix) {
      const IndexEntry& e = node.entries[i];
      storeHead(e);
      block[at] = static_cast<uint8_t>(prefix);
      block[at + 1] = static_cast<uint8_t>(suffix);
      std::memcpy(block + at + 2, e.key.data() + prefix, suffix);
      at += 2 + suffix;
    });
  }
  StoreBe16(block + 6, at);
}

FapStatus FindEntryPointing(const uint8_t* block, uint32_t pointer, uint32_t* index) {
  const KeyContext& ctx = keyContext;
  const bool leaf = block[9] == 0;
  const uint32_t used = UsedLength(block);
  if (used < kIndexHeaderSize || used > ctx.usable)
    return ctx.compressed ? ZEP_IX98(Ix98::kCompressedEntryOverrun) : ZEP_IX98(Ix98::kFixedEntryOverrun);
  uint32_t n = 0;
  if (ctx.compressed) {
    // A kept decoding holds only sound entries: the walk would check them all without a failure.
    if (const DecodedBlock* d = KeptDecodingOf(block, used)) {
      while (n < d->count && LoadBe32(block + d->offsets[n]) != pointer) ++n;
      *index = n;
      return 0;
    }
  }
  for (uint32_t at = kIndexHeaderSize; at < used; ++n) {
    uint32_t size = 0;
    if (FapStatus status = EntrySizeAt(block, at, leaf, used, &size)) return status;
    if (LoadBe32(block + at) == pointer) break;
    at += size;
  }
  *index = n;
  return 0;
}

FapStatus ReadEntryWindow(const uint8_t* block, uint32_t first, uint32_t last, EntryWindow* out) {
  const KeyContext& ctx = keyContext;
  const bool leaf = block[9] == 0;
  const uint32_t used = UsedLength(block);
  const uint32_t head = ctx.HeadSize(leaf);
  const uint32_t keyLength = ctx.keyLength;
  if (used < kIndexHeaderSize || used > ctx.usable)
    return ctx.compressed ? ZEP_IX98(Ix98::kCompressedEntryOverrun) : ZEP_IX98(Ix98::kFixedEntryOverrun);
  out->entries.clear();
  // Windows are a few entries: room for them at once, not by growing.
  if (last > first && last - first <= 16) out->entries.reserve(last - first);
  out->start = out->end = used;
  out->firstPrefix = out->nextPrefix = 0;
  auto takeHead = [&](const uint8_t* p, IndexEntry* e) {
    e->pointer = LoadBe32(p);
    e->recordNumber = leaf ? p[4] : 0;
    if (ctx.duplicates)
      std::memcpy(e->duplicate, p + 4 + (leaf ? 1 : 0), kDuplicateSize);
    else
      std::memset(e->duplicate, 0, kDuplicateSize);
  };
  if (!ctx.compressed) {
    // Fixed-size entries: the window is found by arithmetic.
    const uint32_t size = head + keyLength;
    if ((used - kIndexHeaderSize) % size != 0) return ZEP_IX98(Ix98::kFixedEntryOverrun);
    const uint32_t count = (used - kIndexHeaderSize) / size;
    out->count = count;
    out->first = std::min(first, count);
    const uint32_t stop = std::min(last, count);
    out->start = kIndexHeaderSize + out->first * size;
    out->end = kIndexHeaderSize + std::max(stop, out->first) * size;
    for (uint32_t i = out->first; i < stop; ++i) {
      const uint8_t* p = block + kIndexHeaderSize + i * size;
      IndexEntry& e = out->entries.emplace_back();
      takeHead(p, &e);
      e.key.append(reinterpret_cast<const char*>(p + head), keyLength);
    }
    return 0;
  }
  if (const DecodedBlock* d = KeptDecodingOf(block, used)) {
    // A kept decoding holds only sound entries and their keys: the walk would check every
    // entry without a failure and read the same window.
    const uint32_t count = d->count;
    if (first < count) {
      out->start = d->offsets[first];
      out->firstPrefix = block[out->start + head];
    }
    if (last >= first && last < count) {
      out->end = d->offsets[last];
      out->nextPrefix = block[out->end + head];
    }
    for (uint32_t i = first; i < last && i < count; ++i) {
      IndexEntry& e = out->entries.emplace_back();
      takeHead(block + d->offsets[i], &e);
      e.key.assign(d->Key(i), keyLength);
    }
    out->count = count;
    out->first = std::min(first, count);
    return 0;
  }
  if (used > kIndexHeaderSize + head && block[kIndexHeaderSize + head] != 0)
    return ZEP_IX98(Ix98::kBadKeyPrefix);  // a block's first key has nothing to share
  uint32_t at = kIndexHeaderSize, index = 0;
  uint32_t prefix = 0, suffix = 0;
  // The counts of the entry at `at`, with the checks of EntrySizeAt in its order.
  auto counts = [&]() -> FapStatus {
    if (at + head + 2 > used) return ZEP_IX98(Ix98::kCompressedEntryOverrun);
    prefix = block[at + head];
    suffix = block[at + head + 1];
    if (at + head + 2 + suffix > used) return ZEP_IX98(Ix98::kCompressedEntryOverrun);
    if (prefix + suffix > keyLength) return ZEP_IX98(Ix98::kBadKeyPrefix);
    return 0;
  };
  // The previous entry's key: its first keyEnd bytes are stored ones, pad characters follow
  // (the buffer's bytes past keyEnd are filled in only when a later prefix reaches them).
  std::string work(keyLength + 8, static_cast<char>(ctx.pad));
  uint32_t keyEnd = 0;
  auto extendKey = [&]() {
    char* key = work.data();
    if (prefix > keyEnd) std::memset(key + keyEnd, ctx.pad, prefix - keyEnd);
    CopyKeyBytes(key + prefix, block + at + head + 2, suffix, block + used);
    keyEnd = prefix + suffix;
  };
  for (; at < used && index < first; ++index, at += head + 2 + suffix) {
    if (FapStatus status = counts()) return status;
    extendKey();
  }
  for (; at < used && index < last; ++index, at += head + 2 + suffix) {
    if (FapStatus status = counts()) return status;
    if (index == first) {
      out->start = at;
      out->firstPrefix = prefix;
    }
    extendKey();
    IndexEntry& e = out->entries.emplace_back();
    takeHead(block + at, &e);
    e.key.assign(work.data(), keyEnd);
    e.key.resize(keyLength, static_cast<char>(ctx.pad));
  }
  for (; at < used; ++index, at += head + 2 + suffix) {
    if (FapStatus status = counts()) return status;
    if (index == first) {
      out->start = at;
      out->firstPrefix = prefix;
    }
    if (index == last) {
      out->end = at;
      out->nextPrefix = prefix;
    }
  }
  out->count = index;
  out->first = std::min(first, index);
  return 0;
}

namespace {

// ---- Restart points of compressed leaves ----

constexpr uint32_t kRestartSpacing = 8;  // entries from one restart point to the next, at most
// The leaves that hold restart points at a time (each with a copy of its block's used bytes),
// the one searched least recently giving way to a new one: a file whose leaves all fit is
// searched through points at nearly every search. Leaves are found by block number in hash
// chains; a leaf is first noted as searched, in a table of its own (a few bytes a leaf), and is
// given points when it is searched again within kRecentSearches searches of leaves: a leaf
// searched less often would lose them to the leaves searched in between before it came back.
constexpr uint32_t kRestartRecords = 640;
constexpr uint32_t kRecentSearches = 2 * kRestartRecords;
constexpr uint32_t kRestartChainBits = 10;
constexpr uint32_t kSeenLeafBits = 12;
constexpr uint16_t kNoRecord = 0xFFFF;
// A leaf seen again is given restart points while they pay: each making spends credit that the
// searches through restart points earn back. A file with many more leaves than records sees
// few of them again before they give way; its leaves are then given points only now and then.
constexpr int kRestartMakingCost = 14;
constexpr int kRestartCreditLimit = 1024;

// A point's entry: offsets and indexes within a block fit 16 bits (the used length does).
struct RestartPoint {
  uint16_t offset = 0;
  uint16_t index = 0;
};
// Valid: the points describe `bytes` under the key description.
struct LeafRestarts : KeptBlockReading {
  const IoPfdt* file = nullptr;  // the record's leaf: its file and block number (null: none)
  uint32_t number = 0;
  uint16_t older = kNoRecord, newer = kNoRecord;  // the records in the order of their last search
  uint16_t chainNext = kNoRecord;                 // the next record of its hash chain
  std::vector<RestartPoint> points;               // ascending, the first at the block's first entry
  std::vector<char> keys;                         // the full key of each point, key length bytes each

  const char* Key(size_t i) const { return keys.data() + i * keyLength; }
};

uint64_t LeafIdOf(const IoPfdt* file, uint32_t number) {
  return ((reinterpret_cast<uintptr_t>(file) >> 4) + number) * 0x9E3779B97F4A7C15ull;
}

// The records of restart points by leaf, and the leaves noted as searched.
class RestartTable {
 public:
  RestartTable() { Reset(); }

  // Every record emptied (its room freed) and every leaf forgotten.
  void Reset() {
    for (uint16_t i = 0; i < kRestartRecords; ++i) {
      records_[i] = LeafRestarts{};
      records_[i].older = i + 1u < kRestartRecords ? static_cast<uint16_t>(i + 1) : kNoRecord;
      records_[i].newer = i > 0 ? static_cast<uint16_t>(i - 1) : kNoRecord;
    }
    newest_ = 0;
    oldest_ = kRestartRecords - 1;
    for (uint16_t& chain : chains_) chain = kNoRecord;
    for (SeenLeaf& seen : seen_) seen = SeenLeaf{};
    searches_ = 0;
  }

  // Counts a search of a leaf.
  void CountSearch() { ++searches_; }

  LeafRestarts* Find(const IoPfdt* file, uint32_t number) {
    for (uint16_t i = chains_[ChainOf(file, number)]; i != kNoRecord; i = records_[i].chainNext)
      if (records_[i].number == number && records_[i].file == file) return &records_[i];
    return nullptr;
  }

  // Notes a leaf searched; true when it was noted within the last kRecentSearches searches
  // (and not forgotten since).
  bool SearchedLately(const IoPfdt* file, uint32_t number) {
    SeenLeaf& seen = seen_[LeafIdOf(file, number) >> (64 - kSeenLeafBits)];
    const bool lately = seen.file == file && seen.number == number && searches_ - seen.searchedAt <= kRecentSearches;
    seen.file = file;
    seen.number = number;
    seen.searchedAt = searches_;
    return lately;
  }
  void ForgetSeen(const IoPfdt* file, uint32_t number) {
    SeenLeaf& seen = seen_[LeafIdOf(file, number) >> (64 - kSeenLeafBits)];
    if (seen.file == file && seen.number == number) seen = SeenLeaf{};
  }

  // The record searched least recently, given to the leaf (its points not valid), the newest.
  LeafRestarts* Take(const IoPfdt* file, uint32_t number) {
    LeafRestarts* r = &records_[oldest_];
    Unchain(r);
    r->file = file;
    r->number = number;
    r->valid = false;
    uint16_t& chain = chains_[ChainOf(file, number)];
    r->chainNext = chain;
    chain = IndexOf(r);
    Touch(r);
    return r;
  }

  // The record of the leaf searched last.
  void Touch(LeafRestarts* r) {
    const uint16_t i = IndexOf(r);
    if (i == newest_) return;
    Unlink(i);
    r->newer = kNoRecord;
    r->older = newest_;
    records_[newest_].newer = i;
    newest_ = i;
  }

  // The record leaves its leaf and is the next to be taken.
  void Drop(LeafRestarts* r) {
    Unchain(r);
    r->file = nullptr;
    r->number = 0;
    r->valid = false;
    const uint16_t i = IndexOf(r);
    if (i == oldest_) return;
    Unlink(i);
    r->older = kNoRecord;
    r->newer = oldest_;
    records_[oldest_].older = i;
    oldest_ = i;
  }

 private:
  struct SeenLeaf {
    const IoPfdt* file = nullptr;
    uint32_t number = 0;
    uint32_t searchedAt = 0;  // the count of searches when it was searched last
  };

  static uint32_t ChainOf(const IoPfdt* file, uint32_t number) {
    return static_cast<uint32_t>(LeafIdOf(file, number) >> (64 - kRestartChainBits));
  }
  uint16_t IndexOf(const LeafRestarts* r) const { return static_cast<uint16_t>(r - records_); }

  // Takes the record out of its hash chain (a record without a leaf is in none).
  void Unchain(LeafRestarts* r) {
    if (r->file == nullptr) return;
    const uint16_t i = IndexOf(r);
    uint16_t* link = &chains_[ChainOf(r->file, r->number)];
    while (*link != kNoRecord && *link != i) link = &records_[*link].chainNext;
    if (*link == i) *link = r->chainNext;
    r->chainNext = kNoRecord;
  }

  // Takes record i out of the order of searches (the list holds every record).
  void Unlink(uint16_t i) {
    LeafRestarts& r = records_[i];
    if (r.newer != kNoRecord)
      records_[r.newer].older = r.older;
    else
      newest_ = r.older;
    if (r.older != kNoRecord)
      records_[r.older].newer = r.newer;
    else
      oldest_ = r.newer;
  }

  LeafRestarts records_[kRestartRecords];
  uint16_t newest_ = 0, oldest_ = 0;
  uint16_t chains_[size_t{1} << kRestartChainBits];
  SeenLeaf seen_[size_t{1} << kSeenLeafBits];
  uint32_t searches_ = 0;  // searches of leaves counted (modulo 2^32)
};

RestartTable restartTable;
int restartCredit = kRestartCreditLimit;
// The block the last search took restart points for, and their record: StoreEntryWindow
// changes them as it changes the block.
const uint8_t* restartsBlock = nullptr;
LeafRestarts* restartsOfBlock = nullptr;

// Restart points with their keys, made by a walk (and the points a changed window replaces).
struct NewPoints {
  std::vector<RestartPoint> points;
  std::vector<char> keys;
  void Clear() {
    points.clear();
    keys.clear();
  }
  void Add(uint32_t offset, uint32_t index, const char* key, uint32_t keyLength) {
    points.push_back({static_cast<uint16_t>(offset), static_cast<uint16_t>(index)});
    keys.insert(keys.end(), key, key + keyLength);
  }
};

// Where a walk over a compressed leaf's entries is: the next entry, its index, the entry before
// it (0: none) and that entry's full key in `work` (pad characters from `keyEnd` on).
struct FollowPlace {
  uint32_t at = kIndexHeaderSize;
  uint32_t index = 0;
  uint32_t previous = 0;
  uint32_t keyEnd = 0;
  char* work = nullptr;
};

// Walks a compressed leaf from `place`, following the full key of each entry, checking it as the
// search walk does and that it does not sort before the entry before it (by key, then duplicate
// sequence value; on a leaf that passes, a search from any entry answers what the walk from the
// first answers). After each entry visit(offset, index, key) runs; its false ends the walk.
// False at a damaged or misplaced entry.
template <class Visit>
[[gnu::always_inline]] inline bool FollowKeys(const uint8_t* block, uint32_t used, FollowPlace* place, Visit visit) {
  const KeyContext& ctx = keyContext;
  const uint32_t head = ctx.HeadSize(true), keyLength = ctx.keyLength;
  const uint32_t entryBase = head + 2;
  const uint8_t* const counts = block + head;  // counts[at], counts[at + 1]: prefix and suffix counts
  // An entry starting at or before `roomy` ends within the used length whatever its suffix count.
  const uint32_t roomy = used > entryBase + 255 ? used - entryBase - 255 : 0;
  const uint8_t pad = ctx.pad;
  const bool duplicates = ctx.duplicates;
  char* const work = place->work;
  uint32_t at = place->at, index = place->index, previous = place->previous, keyEnd = place->keyEnd;
  bool going = true;
  while (going && at < used) {
    if (at > roomy && at + entryBase > used) return false;
    const uint32_t prefix = counts[at], suffix = counts[at + 1];
    if ((at > roomy && at + entryBase + suffix > used) || prefix + suffix > keyLength) return false;
    const uint8_t* stored = block + at + entryBase;
    const uint32_t end = prefix + suffix;
    if (index == 0) {
      if (prefix != 0) return false;
    } else {
      // The first byte from the prefix on in which the key differs from the one before: within
      // the suffix, else among the pad characters up to the end of the key before (both keys
      // are pad characters past it).
      uint32_t j = 0;
      while (j < suffix && stored[j] == static_cast<uint8_t>(work[prefix + j])) ++j;
      bool before;
      if (j < suffix) {
        before = stored[j] < static_cast<uint8_t>(work[prefix + j]);
      } else {
        uint32_t k = end;
        while (k < keyEnd && static_cast<uint8_t>(work[k]) == pad) ++k;
        before = k < keyEnd ? pad < static_cast<uint8_t>(work[k])
                            : duplicates && LoadBe32(block + previous + head - kDuplicateSize) >
                                                LoadBe32(block + at + head - kDuplicateSize);
      }
      if (before) return false;
    }
    for (uint32_t j = 0; j < suffix; ++j) work[prefix + j] = static_cast<char>(stored[j]);
    for (uint32_t j = end; j < keyEnd; ++j) work[j] = static_cast<char>(pad);
    keyEnd = end;
    going = visit(at, index, static_cast<const char*>(work));
    previous = at;
    at += entryBase + suffix;
    ++index;
  }
  place->at = at;
  place->index = index;
  place->previous = previous;
  place->keyEnd = keyEnd;
  return true;
}

// The key buffer of the walks that follow keys (the key length and 8 bytes of room).
char* FollowedKey() {
  static std::string work;
  work.assign(keyContext.keyLength + 8, static_cast<char>(keyContext.pad));
  return work.data();
}

// Makes the restart points of a compressed leaf from all its entries; false (none made) when
// one is damaged or out of order, or the leaf is empty.
bool MakeRestarts(const uint8_t* block, uint32_t used, LeafRestarts* r) {
  const KeyContext& ctx = keyContext;
  r->valid = false;
  r->TakeKeyDescription();
  static NewPoints made;
  made.Clear();
  FollowPlace place;
  place.work = FollowedKey();
  uint32_t lastPoint = 0;
  const uint32_t keyLength = ctx.keyLength;
  const bool sound = FollowKeys(block, used, &place, [&](uint32_t at, uint32_t i, const char* key) {
    if (i == 0 || i - lastPoint >= kRestartSpacing) {
      made.Add(at, i, key, keyLength);
      lastPoint = i;
    }
    return true;
  });
  if (!sound || place.index == 0) return false;
  r->points.swap(made.points);
  r->keys.swap(made.keys);
  r->bytes.assign(block, block + used);
  r->valid = true;
  return true;
}

// Compares n bytes, eight a step (keys are short: a library call costs more).
[[gnu::always_inline]] inline int CompareKeyBytes(const uint8_t* a, const uint8_t* b, uint32_t n) {
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        x = __builtin_bswap64(x);
        y = __builtin_bswap64(y);
      }
      return x < y ? -1 : 1;
    }
  }
  for (; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Where a walk of a compressed block starts: at its first entry, or after a restart point
// (whose key the walk then knows).
struct WalkStart {
  uint32_t at = kIndexHeaderSize;
  uint32_t index = 0;
  uint32_t previous = 0;      // the entry before `at` (0: none)
  uint32_t matched = 0;       // leading bytes the searched key shares with that entry's key
  bool equalSeen = false;     // that entry's key equals the searched key
  const char* key = nullptr;  // that entry's full key when it is a restart point
};

// The walk's start for a search of a leaf through its restart points: after the last point that
// does not stop the search (found by halving: the points ascend), or at the first entry when the
// first point stops it; worked out on the bytes the points describe. `duplicate` as for
// WalkCompressedBlock.
WalkStart StartFromRestarts(const LeafRestarts& r, uint32_t head, uint8_t mode, const uint8_t* key, uint32_t compared,
                            const uint8_t* duplicate) {
  const uint8_t* block = r.bytes.data();  // the bytes the points describe
  size_t low = 0, high = r.points.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const int order = CompareKeyBytes(reinterpret_cast<const uint8_t*>(r.Key(mid)), key, compared);
    uint8_t result = order > 0 ? 1 : 4;
    if (order == 0)
      result =
          duplicate
              ? ResultOf(std::memcmp(block + r.points[mid].offset + head - kDuplicateSize, duplicate, kDuplicateSize))
              : 2;
    if (result == 1 || (mode != kRelGreater && result == 2))
      high = mid;
    else
      low = mid + 1;
  }
  WalkStart start;
  if (low == 0) return start;
  const RestartPoint& point = r.points[low - 1];
  const char* pointKey = r.Key(low - 1);
  uint32_t matched = 0;
  while (matched < compared && static_cast<uint8_t>(pointKey[matched]) == key[matched]) ++matched;
  start.at = point.offset + head + 2 + block[point.offset + head + 1];
  start.index = point.index + 1;
  start.previous = point.offset;
  start.matched = matched;
  start.equalSeen = matched == compared;
  start.key = pointKey;
  return start;
}

// Where the search walk of the current file's compressed leaf `number`, held in `block` (used
// length `used` checked), starts: past a restart point when the leaf has them, made when the leaf
// is searched again. The points are taken only when the block's bytes up to the end
// of the point's entry are those they were read from: the walk reads the block from there on
// (with its checks), and the entries before it, sound and ascending, do not stop the search.
// `duplicate` as for WalkCompressedBlock.
WalkStart StartOfLeafWalk(const uint8_t* block, uint32_t number, uint32_t used, uint32_t head, uint8_t mode,
                          const uint8_t* key, uint32_t compared, const uint8_t* duplicate) {
  restartsBlock = nullptr;
  restartsOfBlock = nullptr;
  if (!leafRestartsTaken) return WalkStart{};
  const IoPfdt* file = CurrentPfdt();
  restartTable.CountSearch();
  LeafRestarts* r = restartTable.Find(file, number);
  if (r != nullptr) {
    if (r->valid && r->SameKeyDescription() && r->bytes.size() == used) {
      const WalkStart start = StartFromRestarts(*r, head, mode, key, compared, duplicate);
      if (std::memcmp(r->bytes.data(), block, start.at) == 0) {
        if (restartCredit < kRestartCreditLimit) ++restartCredit;
        restartTable.Touch(r);
        restartsBlock = block;
        restartsOfBlock = r;
        return start;
      }
    }
    r->valid = false;
  } else if (!restartTable.SearchedLately(file, number)) {
    return WalkStart{};
  }
  if (restartCredit < kRestartMakingCost) {
    ++restartCredit;
    return WalkStart{};
  }
  restartCredit -= kRestartMakingCost;
  if (r == nullptr)
    r = restartTable.Take(file, number);
  else
    restartTable.Touch(r);
  if (!MakeRestarts(block, used, r)) {
    restartTable.Drop(r);
    restartTable.ForgetSeen(file, number);
    return WalkStart{};
  }
  restartsBlock = block;
  restartsOfBlock = r;
  return StartFromRestarts(*r, head, mode, key, compared, duplicate);
}

// StoreEntryWindow replaced the bytes [start, end) of a leaf whose restart points `r` were made
// for the used length `oldUsed` by the `size` bytes now at `stored`: the copy the points describe
// changes the same way. The points before the window stay; from the last of them the keys are
// followed through the new entries up to the first point past the window whose key is the same,
// from which the points move with the bytes (to the end when there is none). The points are
// dropped when an entry followed fails.
void EditRestarts(LeafRestarts* r, uint32_t start, uint32_t end, uint32_t oldUsed, const uint8_t* stored,
                  uint32_t size) {
  const uint32_t keyLength = r->keyLength;
  const uint32_t head = keyContext.HeadSize(true);
  const uint32_t newUsed = oldUsed - (end - start) + size;
  r->valid = false;
  if (!r->SameKeyDescription() || r->bytes.size() != oldUsed || start > end || end > oldUsed) return;
  std::vector<uint8_t>& bytes = r->bytes;
  if (newUsed > oldUsed) bytes.resize(newUsed);
  std::memmove(bytes.data() + start + size, bytes.data() + end, oldUsed - end);
  std::memcpy(bytes.data() + start, stored, size);
  bytes.resize(newUsed);
  StoreBe16(bytes.data() + 6, newUsed);
  const uint8_t* block = bytes.data();
  const int64_t shift = int64_t{newUsed} - int64_t{oldUsed};
  std::vector<RestartPoint>& points = r->points;
  // The points whose entries end before the window (their bytes and those before them stay),
  // then those past it.
  size_t kept = 0, high = points.size();
  while (kept < high) {
    const size_t mid = kept + (high - kept) / 2;
    if (points[mid].offset < start)
      kept = mid + 1;
    else
      high = mid;
  }
  if (kept > 0) {
    // A point whose entry (its counts first) reaches into the window is not kept.
    const uint32_t offset = points[kept - 1].offset;
    if (offset + head + 2 > start || offset + head + 2 + block[offset + head + 1] > start) --kept;
  }
  size_t past = kept;
  while (past < points.size() && points[past].offset < end) ++past;
  FollowPlace place;
  place.work = FollowedKey();
  uint32_t lastPoint = 0;
  if (kept > 0) {
    const RestartPoint& point = points[kept - 1];
    std::memcpy(place.work, r->Key(kept - 1), keyLength);
    place.keyEnd = keyLength;
    place.previous = point.offset;
    place.at = point.offset + head + 2 + block[point.offset + head + 1];
    place.index = point.index + 1;
    lastPoint = point.index;
  }
  static NewPoints made;
  made.Clear();
  size_t next = past;  // the next point past the window
  bool joined = false;
  int64_t indexShift = 0;
  const bool sound = FollowKeys(block, newUsed, &place, [&](uint32_t at, uint32_t i, const char* key) {
    while (next < points.size() && int64_t{points[next].offset} + shift < at) ++next;
    if (next < points.size() && int64_t{points[next].offset} + shift == at) {
      if (std::memcmp(key, r->Key(next), keyLength) == 0) {
        joined = true;  // from here on the leaf holds what it held, moved
        indexShift = int64_t{i} - int64_t{points[next].index};
        return false;
      }
      next = points.size();  // the keys past the window changed: every entry is followed
    }
    if (i == 0 || i - lastPoint >= kRestartSpacing) {
      made.Add(at, i, key, keyLength);
      lastPoint = i;
    }
    return true;
  });
  if (!sound) return;
  if (!joined) next = points.size();
  for (size_t m = next; m < points.size(); ++m) {
    points[m].offset = static_cast<uint16_t>(points[m].offset + shift);
    points[m].index = static_cast<uint16_t>(points[m].index + indexShift);
  }
  // The points [kept, next) give way to those made.
  const auto from = static_cast<std::ptrdiff_t>(kept), to = static_cast<std::ptrdiff_t>(next);
  points.erase(points.begin() + from, points.begin() + to);
  points.insert(points.begin() + from, made.points.begin(), made.points.end());
  r->keys.erase(r->keys.begin() + from * keyLength, r->keys.begin() + to * keyLength);
  r->keys.insert(r->keys.begin() + from * keyLength, made.keys.begin(), made.keys.end());
  r->valid = !points.empty();
}

}  // namespace

void ForgetLeafRestarts() {
  restartTable.Reset();
  restartCredit = kRestartCreditLimit;
  restartsBlock = nullptr;
  restartsOfBlock = nullptr;
}

bool LeafRestartsKept(const uint8_t* block, uint32_t leafNumber) {
  const LeafRestarts* r = restartTable.Find(CurrentPfdt(), leafNumber);
  const uint32_t used = UsedLength(block);
  return r != nullptr && used <= keyContext.usable && r->Describes(block, used);
}

bool StoreEntryWindow(uint8_t* block, const EntryWindow& window, const std::vector<IndexEntry>& entries,
                      uint32_t* lastStart, uint32_t* lastPrefix, uint32_t limit) {
  const KeyContext& ctx = keyContext;
  const bool leaf = block[9] == 0;
  const uint32_t used = UsedLength(block);
  const uint32_t head = ctx.HeadSize(leaf);
  const size_t n = entries.size();
  if (window.start > window.end || window.end > used) return false;
  // The entry after an emptied window would share bytes with an entry it no longer follows.
  if (ctx.compressed && n == 0 && window.end < used) return false;
  // Compressed counts as EncodeIndexBlock works them out: the prefix shared with the entry
  // before, the stored text trimmed of pad characters but covering both neighbours' prefixes;
  // worked out once for the size and the store (windows are a few entries).
  constexpr size_t kFewEntries = 8;
  uint32_t fewCounts[2 * kFewEntries];
  std::vector<uint32_t> manyCounts;
  uint32_t* counts = fewCounts;
  if (ctx.compressed && n > kFewEntries) {
    manyCounts.resize(2 * n);
    counts = manyCounts.data();
  }
  uint32_t size = 0;
  uint32_t prefix = window.first == 0 ? 0 : window.firstPrefix;
  for (size_t k = 0; k < n; ++k) {
    if (entries[k].key.size() != ctx.keyLength) return false;
    if (!ctx.compressed) {
      size += head + ctx.keyLength;
      continue;
    }
    const uint32_t nextPrefix = k + 1 < n ? CommonPrefix(entries[k].key, entries[k + 1].key) : window.nextPrefix;
    const uint32_t stored = std::max({TrimmedLength(entries[k].key, ctx.pad), prefix, nextPrefix});
    counts[2 * k] = prefix;
    counts[2 * k + 1] = stored - prefix;
    size += head + 2 + stored - prefix;
    prefix = nextPrefix;
  }
  const uint32_t newUsed = used - (window.end - window.start) + size;
  if (newUsed > (limit ? limit : ctx.usable)) return false;
  // The restart points of the leaf last searched through them change with it, as does the kept
  // decoding of a block above the leaves (the changes of its children search it again).
  LeafRestarts* restarts =
      ctx.compressed && leaf && block == restartsBlock && restartsOfBlock->valid ? restartsOfBlock : nullptr;
  DecodedBlock* decoding = ctx.compressed && !leaf ? KeptDecodingOf(block, used) : nullptr;
  std::memmove(block + window.start + size, block + window.end, used - window.end);
  uint32_t at = window.start;
  for (size_t k = 0; k < n; ++k) {
    const IndexEntry& e = entries[k];
    if (k + 1 == n && lastStart) *lastStart = at;
    if (k + 1 == n && lastPrefix) *lastPrefix = 0;
    at = StoreEntryHead(block, at, e, leaf, ctx.duplicates);
    if (!ctx.compressed) {
      std::memcpy(block + at, e.key.data(), ctx.keyLength);
      at += ctx.keyLength;
      continue;
    }
    const uint32_t entryPrefix = counts[2 * k], suffix = counts[2 * k + 1];
    if (k + 1 == n && lastPrefix) *lastPrefix = entryPrefix;
    block[at] = static_cast<uint8_t>(entryPrefix);
    block[at + 1] = static_cast<uint8_t>(suffix);
    std::memcpy(block + at + 2, e.key.data() + entryPrefix, suffix);
    at += 2 + suffix;
  }
  ZEP_INVARIANT("I2", at == window.start + size);
  StoreBe16(block + 6, newUsed);
  if (restarts) EditRestarts(restarts, window.start, window.end, used, block + window.start, size);
  if (decoding && !FollowStoredWindow(decoding, block, window.first, window.start, window.end, entries, used))
    decoding->valid = false;
  return true;
}

IndexEntry HighValuesEntry(uint32_t pointer) {
  IndexEntry entry;
  entry.pointer = pointer;
  entry.key.assign(keyContext.keyLength, static_cast<char>(0xFF));
  std::memset(entry.duplicate, 0xFF, kDuplicateSize);
  return entry;
}

bool IsHighValues(const IndexEntry& entry) {
  for (char c : entry.key)
    if (static_cast<uint8_t>(c) != 0xFF) return false;
  return true;
}

int CompareEntries(const IndexEntry& a, const IndexEntry& b, bool withDuplicate) {
  int order = a.key.compare(b.key);
  if (order == 0 && withDuplicate) order = std::memcmp(a.duplicate, b.duplicate, kDuplicateSize);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

namespace {

// Compares the key of the compressed entry at `entry` (prefix and suffix counts already checked)
// with the searched key's first `compared` bytes, of which the first `*matched` are known equal
// (the entry shares at least as many with the one before): 1 when the entry is greater, 4 when
// less, and when equal 2, or the order of the entry's duplicate value against `duplicate` when
// one is given. `*matched` becomes the bytes found equal; an equal key sets `*equalSeen`.
[[gnu::always_inline]] inline uint8_t CompareCompressedEntry(const uint8_t* entry, uint32_t head, uint32_t prefix,
                                                             uint32_t suffix, uint8_t pad, const uint8_t* key,
                                                             uint32_t compared, const uint8_t* duplicate,
                                                             uint32_t* matched, bool* equalSeen) {
  const uint8_t* stored = entry + head + 2;
  uint32_t j = std::min(prefix, compared);
  uint8_t entryByte = 0;
  while (j < compared) {
    entryByte = j - prefix < suffix ? stored[j - prefix] : pad;
    if (entryByte != key[j]) break;
    ++j;
  }
  *matched = j;
  if (j != compared) return entryByte > key[j] ? 1 : 4;
  *equalSeen = true;
  return duplicate ? ResultOf(std::memcmp(entry + head - kDuplicateSize, duplicate, kDuplicateSize)) : 2;
}

// The search of a compressed block by walking its entries in order from `start`: each entry's
// counts are checked as it is reached (entries past the one that stops the walk are not). An
// entry that shares more than `matched` bytes with the one before compares as that one did
// (less than the key) and is passed without a comparison. Kept apart, with the block's figures
// in locals, so that the walk keeps them in registers.
[[gnu::noinline]] FapStatus WalkCompressedBlock(const uint8_t* block, uint32_t used, uint32_t head, uint8_t mode,
                                                const uint8_t* key, uint32_t compared, const uint8_t* duplicate,
                                                const WalkStart& start, BlockSearch* out) {
  const uint32_t keyLength = keyContext.keyLength;
  const uint8_t pad = keyContext.pad;
  const uint8_t* counts = block + head;  // counts[at], counts[at + 1]: prefix and suffix counts
  const uint32_t entryBase = head + 2;
  // An entry starting at or before `roomy` ends within the used length whatever its suffix count.
  const uint32_t roomy = used > entryBase + 255 ? used - entryBase - 255 : 0;
  uint32_t matched = start.matched;  // leading bytes the key shares with the previous entry's key
  // An entry is compared when its prefix count is at most `limit`: `matched` while that is below
  // the bytes compared, else 255 (every entry).
  uint32_t limit = matched < compared ? matched : 255;
  uint32_t at = start.at, previous = start.previous, index = start.index;
  while (at < used) {
    uint32_t prefix, suffix;
    if (at <= roomy) {
      prefix = counts[at];
      suffix = counts[at + 1];
    } else {
      if (at + entryBase > used) return ZEP_IX98(Ix98::kCompressedEntryOverrun);
      prefix = counts[at];
      suffix = counts[at + 1];
      if (at + entryBase + suffix > used) return ZEP_IX98(Ix98::kCompressedEntryOverrun);
    }
    if (prefix + suffix > keyLength) return ZEP_IX98(Ix98::kBadKeyPrefix);
    if (prefix <= limit) {
      const uint8_t result = CompareCompressedEntry(block + at, head, prefix, suffix, pad, key, compared, duplicate,
                                                    &matched, &out->equalSeen);
      if (result == 1 || (mode != kRelGreater && result == 2)) {
        out->position = at;
        out->index = index;
        out->result = result;
        out->previous = previous;
        return 0;
      }
      limit = matched < compared ? matched : 255;
    }
    previous = at;
    at += entryBase + suffix;
    ++index;
  }
  out->position = used;
  out->index = index;
  out->result = 4;
  out->previous = previous;
  return 0;
}

}  // namespace

FapStatus SearchIndexBlock(const uint8_t* block, uint8_t mode, const uint8_t* duplicate, uint32_t searchLength,
                           const uint8_t* key, BlockSearch* out, uint32_t leafNumber) {
  const KeyContext& ctx = keyContext;
  if (!duplicate) duplicate = kZeroDuplicate;
  bool leaf = block[9] == 0;
  uint32_t head = ctx.HeadSize(leaf);
  uint32_t used = UsedLength(block);
  uint32_t compared = std::min(searchLength, ctx.keyLength);
  bool withDuplicate = searchLength > ctx.keyLength && ctx.duplicates;
  *out = BlockSearch{};
  auto stops = [mode](uint8_t result) { return result == 1 || (mode != kRelGreater && result == 2); };
  if (used < kIndexHeaderSize || used > ctx.usable)
    return ctx.compressed ? ZEP_IX98(Ix98::kCompressedEntryOverrun) : ZEP_IX98(Ix98::kFixedEntryOverrun);

  if (!ctx.compressed) {
    uint32_t size = head + ctx.keyLength;
    if ((used - kIndexHeaderSize) % size != 0) return ZEP_IX98(Ix98::kFixedEntryOverrun);
    uint32_t count = (used - kIndexHeaderSize) / size;
    uint32_t low = 0, high = count;
    uint8_t lastLeft = 4;
    while (low < high) {
      uint32_t mid = low + (high - low) / 2;
      const uint8_t* entry = block + kIndexHeaderSize + mid * size;
      int order = CompareBytes(entry + head, key, compared);
      if (order == 0) out->equalSeen = true;
      if (order == 0 && withDuplicate) order = std::memcmp(entry + head - kDuplicateSize, duplicate, kDuplicateSize);
      uint8_t result = ResultOf(order);
      if (stops(result)) {
        high = mid;
        lastLeft = result;
      } else {
        low = mid + 1;
      }
    }
    out->index = low;
    out->position = kIndexHeaderSize + low * size;
    out->result = low < count ? lastLeft : 4;
    out->previous = low > 0 ? out->position - size : 0;
    return 0;
  }

  if (const DecodedBlock* d = DecodedBlockOf(block, used)) {
    // The entries ascend: the first that stops the walk is found by halving.
    auto resultAt = [&](uint32_t i, bool* keyEqual) -> uint8_t {
      int order = CompareKeyBytes(reinterpret_cast<const uint8_t*>(d->Key(i)), key, compared);
      *keyEqual = order == 0;
      if (order != 0) return order > 0 ? 1 : 4;
      return withDuplicate
                 ? ResultOf(std::memcmp(block + d->offsets[i] + head - kDuplicateSize, duplicate, kDuplicateSize))
                 : 2;
    };
    uint32_t low = 0, high = d->count;
    bool keyEqual = false;
    while (low < high) {
      uint32_t mid = low + (high - low) / 2;
      if (stops(resultAt(mid, &keyEqual)))
        high = mid;
      else
        low = mid + 1;
    }
    // The walk sees an equal key at the entry where it stops or just before it (ascending
    // entries with the key lie together).
    bool equalHere = false, equalBefore = false;
    out->result = low < d->count ? resultAt(low, &equalHere) : 4;
    if (low > 0) resultAt(low - 1, &equalBefore);
    out->equalSeen = equalHere || equalBefore;
    out->index = low;
    out->position = d->offsets[low];
    out->previous = low > 0 ? d->offsets[low - 1] : 0;
    return 0;
  }
  const uint8_t* walkDuplicate = withDuplicate ? duplicate : nullptr;
  WalkStart start;
  // A leaf is searched from its restart points.
  if (leaf && leafNumber != 0 && compared > 0)
    start = StartOfLeafWalk(block, leafNumber, used, head, mode, key, compared, walkDuplicate);
  out->equalSeen = start.equalSeen;
  return WalkCompressedBlock(block, used, head, mode, key, compared, walkDuplicate, start, out);
}

namespace {

// True for a key of high values only (nothing is greater).
bool IsHighValuesKey(const uint8_t* key, uint32_t compared) {
  if (compared == 0) return false;
  for (uint32_t i = 0; i < compared; ++i)
    if (key[i] != 0xFF) return false;
  return true;
}

// In an index block above the leaves, the entry whose subtree the descent takes after the block's
// search `at`: the high-values key, greater than every entry, takes the rightmost one; a search
// that found no entry to descend under is a bad descent.
FapStatus TakeSubtree(const uint8_t* block, bool highValues, BlockSearch* at) {
  if (at->result == 4 && highValues && at->position > kIndexHeaderSize) {
    at->position = at->previous;
    at->result = 2;
    at->previous = 0;
    if (at->position != kIndexHeaderSize) IgnoreStatus(PreviousEntryOffset(block, at->position, &at->previous));
  }
  if (at->result == 4 || at->position >= UsedLength(block)) return ZEP_IX98(Ix98::kBadDescent);
  return 0;
}

}  // namespace

FapStatus SearchIndex(uint8_t mode, const uint8_t* duplicate, uint32_t searchLength, const uint8_t* key,
                      TreeSearch* out) {
  KeyContext& ctx = keyContext;
  *out = TreeSearch{};
  uint32_t levels = ctx.key->levels;
  if (levels == 0 || levels > kMaximumIndexLevels) return ZEP_IX98(Ix98::kTooManyLevels);
  uint32_t number = ctx.key->rootBlock;
  bool remembered = false;
  uint32_t rememberedDepth = 0, rememberedOffset = 0;
  uint8_t blockMode = std::min<uint8_t>(mode, kRelNotLess);
  uint32_t compared = std::min(searchLength, ctx.keyLength);
  const bool highValues = IsHighValuesKey(key, compared);
  uint8_t* block = nullptr;
  for (uint32_t depth = 0;; ++depth) {
    if (depth >= kMaximumIndexLevels) return ZEP_IX98(Ix98::kTooManyLevels);
    ctx.path[depth] = number;
    ctx.depth = depth + 1;
    if (depth + 1 > levels) return ZEP_IX98(Ix98::kBadDescent);
    if (FapStatus status = FetchIndexBlock(number, static_cast<int>(levels - 1 - depth), Ix98::kBadDescent, &block))
      return status;
    BlockSearch at;
    if (FapStatus status = SearchIndexBlock(block, blockMode, duplicate, searchLength, key, &at, number)) {
      ReleaseBuffer(block);
      return status;
    }
    if (block[9] == 0) {
      out->leaf = block;
      out->leafNumber = number;
      out->at = at;
      break;
    }
    if (FapStatus status = TakeSubtree(block, highValues, &at)) {
      ReleaseBuffer(block);
      return status;
    }
    if (at.position != kIndexHeaderSize) {
      remembered = true;
      rememberedDepth = depth;
      rememberedOffset = at.previous;
    }
    number = LoadBe32(block + at.position);
    ReleaseBuffer(block);
  }
  if (mode < kRelLess) return 0;
  if (mode == kRelNotGreater && out->at.result == 2) return 0;
  if (out->at.position > kIndexHeaderSize) {
    out->at.position = out->at.previous;
    out->at.result = 4;
    return 0;
  }
  if (!remembered) {
    out->at.result = 1;  // nothing less anywhere
    return 0;
  }
  ReleaseBuffer(out->leaf);
  out->leaf = nullptr;
  return DescendBelowEntry(rememberedDepth, rememberedOffset, out);
}

namespace {

// Offsets of the leaf entries a SearchLeafWindow walk passed (a leaf entry takes at least 7
// bytes: pointer, record number and the two counts).
constexpr uint32_t kMostLeafEntries = 65536 / 7 + 1;
uint16_t walkOffsets[kMostLeafEntries];

}  // namespace

// With compressed keys one walk does both: the search walk as SearchIndexBlock makes it,
// noting the offset of each entry it passes; the key of the entry before the one found is
// rebuilt backwards from the bytes it shares with the searched key, through as few entries as
// give the rest of it; then the window's entries are read and checked, and the entry after
// them, whose prefix the change must keep valid. The entries past it are not walked: nothing
// the change does reads them (an in-place change moves their bytes as they are, a rebuild of
// the block decodes and checks them all).
FapStatus SearchLeafWindow(const uint8_t* block, uint8_t mode, const uint8_t* duplicate, uint32_t searchLength,
                           const uint8_t* key, uint32_t after, bool windowOnEqual, BlockSearch* found, EntryWindow* out,
                           uint32_t leafNumber) {
  const KeyContext& ctx = keyContext;
  if (!ctx.compressed) {
    // A search by halving and a window by arithmetic: nothing to share.
    if (FapStatus status = SearchIndexBlock(block, mode, duplicate, searchLength, key, found)) return status;
    if (found->result == 2 && !windowOnEqual) return 0;
    const uint32_t i = found->index;
    return ReadEntryWindow(block, i > 0 ? i - 1 : 0, i + after, out);
  }
  if (!duplicate) duplicate = kZeroDuplicate;
  const uint32_t head = ctx.HeadSize(true);
  const uint32_t used = UsedLength(block);
  const uint32_t keyLength = ctx.keyLength;
  const uint32_t compared = std::min(searchLength, keyLength);
  const bool withDuplicate = searchLength > keyLength && ctx.duplicates;
  const uint8_t pad = ctx.pad;
  *found = BlockSearch{};
  auto stops = [mode](uint8_t result) { return result == 1 || (mode != kRelGreater && result == 2); };
  if (used < kIndexHeaderSize || used > ctx.usable) return ZEP_IX98(Ix98::kCompressedEntryOverrun);

  // The search walk (SearchIndexBlock's, its checks and results), from the first entry or past
  // a restart point.
  WalkStart start;
  if (leafNumber != 0 && compared > 0)
    start = StartOfLeafWalk(block, leafNumber, used, head, mode, key, compared, withDuplicate ? duplicate : nullptr);
  found->equalSeen = start.equalSeen;
  if (start.key) walkOffsets[start.index - 1] = static_cast<uint16_t>(start.previous);
  uint32_t matched = start.matched;  // leading bytes the key shares with the previous entry's key
  uint32_t matchedLast = 0;          // the same for the entry before the one found
  uint32_t at = start.at, index = start.index;
  bool stopped = false;
  // Entries sharing more than `matched` bytes with the one before compare as that one did
  // (less than the key): they are stepped over while `matched` stays; none is once the whole
  // key matched.
  uint32_t skipAbove = matched < compared ? matched : 0xFFFF;
  // Up to `roomy` an entry's counts and its longest suffix lie inside the used length: only the
  // key length bounds the counts there.
  const uint32_t roomy = used > head + 2 + 255 ? used - (head + 2 + 255) : 0;
  const uint8_t* const counts = block + head;  // counts[at]: the prefix count of the entry at `at`
  while (at < used) {
    uint32_t prefix, suffix, next;
    if (at < roomy) {
      // The step over entries that are passed: a 64-bit offset and a pointer into the offsets
      // noted keep the loop free of widening moves and of the index, worked out after it.
      size_t offset = at;
      const size_t stride = head + 2, roomyEnd = roomy;
      uint16_t* noted = walkOffsets + index;
      // An entry whose counts pass the check takes at most `most` bytes: the first
      // (roomy - at) / most entries from `at` on, rounded up, start before `roomy`. They are
      // stepped over two a round, the bound checked once a round.
      const size_t most = stride + keyLength;
      const size_t rounds = (roomyEnd - offset + most - 1) / most / 2;
      if (rounds > 0) {
        uint16_t* const roundsEnd = noted + 2 * rounds;
        bool reached = false;  // an entry to compare
        do {
          prefix = counts[offset];
          suffix = counts[offset + 1];
          if (prefix + suffix > keyLength) return ZEP_IX98(Ix98::kBadKeyPrefix);
          noted[0] = static_cast<uint16_t>(offset);
          size_t after = offset + stride + suffix;
          if (prefix <= skipAbove) {
            next = static_cast<uint32_t>(after);
            reached = true;
            break;
          }
          offset = after;
          prefix = counts[offset];
          suffix = counts[offset + 1];
          if (prefix + suffix > keyLength) return ZEP_IX98(Ix98::kBadKeyPrefix);
          noted[1] = static_cast<uint16_t>(offset);
          after = offset + stride + suffix;
          if (prefix <= skipAbove) {
            ++noted;
            next = static_cast<uint32_t>(after);
            reached = true;
            break;
          }
          offset = after;
          noted += 2;
        } while (noted != roundsEnd);
        at = static_cast<uint32_t>(offset);
        index = static_cast<uint32_t>(noted - walkOffsets);
        if (!reached) continue;  // the entry at `at` is not read yet
      } else {
        for (;;) {
          prefix = counts[offset];
          suffix = counts[offset + 1];
          if (prefix + suffix > keyLength) return ZEP_IX98(Ix98::kBadKeyPrefix);
          *noted = static_cast<uint16_t>(offset);
          const size_t after = offset + stride + suffix;
          if (prefix <= skipAbove || after >= roomyEnd) {
            next = static_cast<uint32_t>(after);
            break;
          }
          offset = after;
          ++noted;
        }
        at = static_cast<uint32_t>(offset);
        index = static_cast<uint32_t>(noted - walkOffsets);
      }
    } else {
      // EntrySizeAt's checks in its order.
      if (at + head + 2 > used) return ZEP_IX98(Ix98::kCompressedEntryOverrun);
      prefix = counts[at];
      suffix = counts[at + 1];
      next = at + head + 2 + suffix;
      if ((next > used) | (prefix + suffix > keyLength))
        return next > used ? ZEP_IX98(Ix98::kCompressedEntryOverrun) : ZEP_IX98(Ix98::kBadKeyPrefix);
      walkOffsets[index] = static_cast<uint16_t>(at);
    }
    if (prefix > skipAbove) {
      at = next;
      ++index;
      continue;
    }
    matchedLast = matched;
    const uint8_t result = CompareCompressedEntry(block + at, head, prefix, suffix, pad, key, compared,
                                                  withDuplicate ? duplicate : nullptr, &matched, &found->equalSeen);
    if (stops(result)) {
      found->result = result;
      stopped = true;
      break;
    }
    skipAbove = matched < compared ? matched : 0xFFFF;
    at = next;
    ++index;
  }
  if (!stopped) matchedLast = matched;
  const uint32_t previous = index > 0 ? walkOffsets[index - 1] : 0;
  found->position = at;
  found->index = index;
  found->previous = previous;
  if (found->result == 2 && !windowOnEqual) return 0;

  // ReadEntryWindow's checks and window from here.
  if (used > kIndexHeaderSize + head && block[kIndexHeaderSize + head] != 0)
    return ZEP_IX98(Ix98::kBadKeyPrefix);  // a block's first key has nothing to share
  const uint32_t first = index > 0 ? index - 1 : 0, last = index + after;
  out->entries.clear();
  if (last - first <= 16) out->entries.reserve(last - first);
  out->start = out->end = used;
  out->firstPrefix = out->nextPrefix = 0;
  static std::string keyWork;  // the key of the entry last read
  keyWork.resize(keyLength);
  char* work = keyWork.data();
  auto take = [&](uint32_t offset) {
    IndexEntry& e = out->entries.emplace_back();
    const uint8_t* p = block + offset;
    e.pointer = LoadBe32(p);
    e.recordNumber = p[4];
    if (ctx.duplicates)
      std::memcpy(e.duplicate, p + 5, kDuplicateSize);
    else
      std::memset(e.duplicate, 0, kDuplicateSize);
    e.key.append(work, keyLength);
  };
  if (index > 0) {
    // The entry before the one found: its first matchedLast bytes are the key's; every other
    // byte is stored by the last entry up to it whose prefix lies below that byte (pad
    // characters past the stored text), found going back (the first entry's prefix is 0), or
    // is the restart point's the walk started from.
    std::memcpy(work, key, matchedLast);
    uint32_t high = keyLength;
    const uint32_t lowest = start.key ? start.index : 0;  // the entries walked
    for (uint32_t k = first + 1; k-- > lowest && high > matchedLast;) {
      const uint32_t offset = walkOffsets[k];
      const uint32_t prefix = block[offset + head], suffix = block[offset + head + 1];
      const uint8_t* stored = block + offset + head + 2;
      for (uint32_t j = std::max(prefix, matchedLast); j < high; ++j)
        work[j] = j < prefix + suffix ? static_cast<char>(stored[j - prefix]) : static_cast<char>(pad);
      high = std::min(high, prefix);
    }
    if (start.key && high > matchedLast) std::memcpy(work + matchedLast, start.key + matchedLast, high - matchedLast);
    out->start = walkOffsets[first];
    out->firstPrefix = block[out->start + head];
    take(out->start);
  }
  // The entries from the one found on: those of the window read, the one after them checked.
  for (; at < used && index <= last; ++index) {
    if (at + head + 2 > used) return ZEP_IX98(Ix98::kCompressedEntryOverrun);
    const uint32_t prefix = block[at + head], suffix = block[at + head + 1];
    if (at + head + 2 + suffix > used) return ZEP_IX98(Ix98::kCompressedEntryOverrun);
    if (prefix + suffix > keyLength) return ZEP_IX98(Ix98::kBadKeyPrefix);
    if (index == last) {
      out->end = at;
      out->nextPrefix = prefix;
    } else {
      if (index == first) {
        out->start = at;
        out->firstPrefix = prefix;
      }
      std::memcpy(work + prefix, block + at + head + 2, suffix);
      std::memset(work + prefix + suffix, pad, keyLength - prefix - suffix);
      take(at);
    }
    at += head + 2 + suffix;
  }
  out->count = index;
  out->first = std::min(first, index);
  return 0;
}

FapStatus SearchIndexWindow(uint8_t mode, const uint8_t* duplicate, uint32_t searchLength, const uint8_t* key,
                            uint32_t after, bool windowOnEqual, TreeSearch* out, EntryWindow* window) {
  KeyContext& ctx = keyContext;
  *out = TreeSearch{};
  uint32_t levels = ctx.key->levels;
  if (levels == 0 || levels > kMaximumIndexLevels) return ZEP_IX98(Ix98::kTooManyLevels);
  uint32_t number = ctx.key->rootBlock;
  uint8_t blockMode = std::min<uint8_t>(mode, kRelNotLess);
  uint32_t compared = std::min(searchLength, ctx.keyLength);
  const bool highValues = IsHighValuesKey(key, compared);
  uint8_t* block = nullptr;
  for (uint32_t depth = 0;; ++depth) {
    if (depth >= kMaximumIndexLevels) return ZEP_IX98(Ix98::kTooManyLevels);
    ctx.path[depth] = number;
    ctx.depth = depth + 1;
    if (depth + 1 > levels) return ZEP_IX98(Ix98::kBadDescent);
    if (FapStatus status = FetchIndexBlock(number, static_cast<int>(levels - 1 - depth), Ix98::kBadDescent, &block))
      return status;
    BlockSearch at;
    if (block[9] == 0) {
      // The search for an entry to change takes the leaf's restart points; that of an insertion
      // does not: the leaves a growing file fills are split and rebuilt too often for the points
      // made to pay.
      if (FapStatus status = SearchLeafWindow(block, blockMode, duplicate, searchLength, key, after, windowOnEqual, &at,
                                              window, windowOnEqual ? number : 0)) {
        ReleaseBuffer(block);
        return status;
      }
      out->leaf = block;
      out->leafNumber = number;
      out->at = at;
      return 0;
    }
    if (FapStatus status = SearchIndexBlock(block, blockMode, duplicate, searchLength, key, &at)) {
      ReleaseBuffer(block);
      return status;
    }
    if (FapStatus status = TakeSubtree(block, highValues, &at)) {
      ReleaseBuffer(block);
      return status;
    }
    number = LoadBe32(block + at.position);
    ReleaseBuffer(block);
  }
}

FapStatus PositionByKey(SearchRequest* request, KeyPosition* position) {
  KeyContext& ctx = keyContext;
  position->workKey.resize(ctx.keyLength, static_cast<char>(ctx.pad));
  uint32_t length = request->searchLength ? request->searchLength : ctx.keyLength;
  TreeSearch found;
  if (FapStatus status = SearchIndex(request->mode, request->duplicate, length,
                                     reinterpret_cast<const uint8_t*>(position->workKey.data()), &found))
    return status;
  if ((found.at.result & request->mode) == 0 || found.at.position >= UsedLength(found.leaf)) {
    ReleaseBuffer(found.leaf);
    return kStatusKeyNotFound;
  }
  IndexEntry entry;
  FapStatus status =
      TakeLeafEntryKey(found.leaf, found.at.position, request->mode < kRelLess, &position->workKey, &entry);
  ReleaseBuffer(found.leaf);
  if (status) return status;
  FillRequest(entry, found.leafNumber, found.at.position, request);
  return 0;
}

FapStatus NextByKey(SearchRequest* request, KeyPosition* position) {
  KeyContext& ctx = keyContext;
  const uint32_t searchLength = ctx.FullSearchLength();
  if (position->state == kPositionBeforeStart) {
    position->key.assign(ctx.keyLength, '\0');
    std::memset(position->duplicate, 0, kDuplicateSize);
    position->recordBlock = 0;
    position->recordNumber = 0;
    position->leafBlock = 0;
    position->entryOffset = 0;
    position->state = kPositionStarted;
  }
  position->key.resize(ctx.keyLength, '\0');
  AssignKey(position->key, &position->workKey);
  const uint8_t* positionKey = reinterpret_cast<const uint8_t*>(position->key.data());
  const bool backward = request->mode >= kRelLess;
  uint8_t* leaf = nullptr;
  uint32_t leafNumber = position->leafBlock;
  uint32_t offset = 0;
  uint8_t result = 0;
  bool have = false;
  bool stay = false;
  bool followsPosition = false;  // the entry at `offset` directly follows the position's entry
  uint32_t before = 0;           // reading backward: the offset of the entry before it, when known
  request->followingBlock = 0;
  request->followingNumber = 0;
  if (leafNumber != 0 && leafNumber < CurrentIndexedPart()->kit.numberOfBlocks) {
    bool unchanged = std::memcmp(ctx.key->changeCounter, position->changeCount, 4) == 0;
    if (FapStatus status = FetchBlock(leafNumber, &leaf)) return status;
    if (unchanged) {
      if (!UsableLeaf(leaf) || position->entryOffset >= UsedLength(leaf)) {
        ReleaseBuffer(leaf);
        return ZEP_IX98(Ix98::kStalePosition);
      }
      offset = position->entryOffset;
      result = 2;
      have = true;
      stay = position->state == kPositionStarted;
    } else if (UsableLeaf(leaf)) {
      IndexEntry first;
      std::string work;
      FapStatus status = ExtractEntry(leaf, kIndexHeaderSize, true, &work, &first);
      if (status) {
        ReleaseBuffer(leaf);
        return status;
      }
      int order = first.key.compare(position->key);
      if (order == 0 && ctx.duplicates) order = std::memcmp(first.duplicate, position->duplicate, kDuplicateSize);
      if (order <= 0) {
        BlockSearch at;
        if (FapStatus status2 =
                SearchIndexBlock(leaf, kRelEqual, position->duplicate, searchLength, positionKey, &at)) {
          ReleaseBuffer(leaf);
          return status2;
        }
        if (at.result != 4) {
          offset = at.position;
          result = at.result;
          have = true;
        }
      }
    }
    if (!have) {
      ReleaseBuffer(leaf);
      leaf = nullptr;
    }
  }
  if (have && !stay) {
    uint8_t state = position->state;
    bool previousStep = (state == kPositionRead && request->mode == kRelLess && (result == 1 || result == 2)) ||
                        (state == kPositionStarted && request->mode == kRelNotGreater && result == 1);
    if (state == kPositionRead && !backward && result == 2) {
      uint32_t positionLeaf = leafNumber;
      if (FapStatus status = NextLeafEntry(&leaf, &leafNumber, &offset)) {
        ReleaseIf(leaf);
        return status;
      }
      // In the same leaf the entry's compressed key extends the position's key (the work
      // buffer); across a leaf the extraction below rebuilds it from its block.
      followsPosition = leafNumber == positionLeaf && offset != kIndexHeaderSize;
    } else if (previousStep) {
      uint32_t previous = 0;
      if (FapStatus status = PreviousEntryOffset(leaf, offset, &previous, &before)) {
        ReleaseBuffer(leaf);
        return status;
      }
      if (offset == kIndexHeaderSize) {
        ReleaseBuffer(leaf);
        leaf = nullptr;
        have = false;
      } else {
        offset = previous;
      }
    }
  }
  if (!have) {
    SearchRequest again = *request;
    if (!backward) again.mode = position->state == kPositionRead ? kRelGreater : kRelNotLess;
    again.duplicate = position->duplicate;
    again.searchLength = searchLength;
    position->workKey = position->key;
    FapStatus status = PositionByKey(&again, position);
    if (status == kStatusKeyNotFound) return kStatusEndOfKeys;
    if (status) return status;
    std::memcpy(request->duplicateFound, again.duplicateFound, kDuplicateSize);
    request->recordBlock = again.recordBlock;
    request->recordNumber = again.recordNumber;
    request->leafBlock = again.leafBlock;
    request->entryOffset = again.entryOffset;
    return 0;
  }
  // Staying on the position's own entry (the first READ after a START), its key is the
  // position's key (the work buffer): its compressed form extends it as well.
  IndexEntry entry;
  uint32_t size = 0;
  FapStatus status = TakeLeafEntryKey(leaf, offset, followsPosition || stay, &position->workKey, &entry, &size);
  if (status == 0) {
    // Only the block pointer of the entry the next step takes is read (the entry is not checked,
    // but the pointer lies inside the block even when its used length is damaged).
    const uint32_t following = backward ? before : offset + size;
    if (following >= kIndexHeaderSize && following + 5 <= std::min(UsedLength(leaf), ctx.usable)) {
      request->followingBlock = LoadBe32(leaf + following);
      request->followingNumber = leaf[following + 4];
    }
  }
  ReleaseBuffer(leaf);
  if (status) return status;
  FillRequest(entry, leafNumber, offset, request);
  return 0;
}

void AssignKeyPosition(const KeyPosition& from, KeyPosition* to) {
  to->state = from.state;
  std::memcpy(to->changeCount, from.changeCount, sizeof to->changeCount);
  to->recordBlock = from.recordBlock;
  to->recordNumber = from.recordNumber;
  to->leafBlock = from.leafBlock;
  to->entryOffset = from.entryOffset;
  AssignKey(from.key, &to->key);
  std::memcpy(to->duplicate, from.duplicate, sizeof to->duplicate);
  AssignKey(from.workKey, &to->workKey);
}

void KeptKeyPosition::PutInto(KeyPosition* to) const {
  if (whole_) {
    *to = *whole_;
    return;
  }
  to->state = state_;
  std::memcpy(to->changeCount, changeCount_, sizeof changeCount_);
  to->recordBlock = recordBlock_;
  to->recordNumber = recordNumber_;
  to->leafBlock = leafBlock_;
  to->entryOffset = entryOffset_;
  AssignKeyBytes(key_, keyLength_, &to->key);
  std::memcpy(to->duplicate, duplicate_, sizeof duplicate_);
  AssignKeyBytes(workKey_, workKeyLength_, &to->workKey);
}

void TakeKeyPosition(const SearchRequest& request, KeyPosition* position) {
  const KeyContext& ctx = keyContext;
  position->state = kPositionRead;
  std::memcpy(position->changeCount, ctx.key->changeCounter, 4);
  position->recordBlock = request.recordBlock;
  position->recordNumber = request.recordNumber;
  position->leafBlock = request.leafBlock;
  position->entryOffset = request.entryOffset;
  AssignKey(position->workKey, &position->key);
  std::memcpy(position->duplicate, request.duplicateFound, kDuplicateSize);
}

FapStatus NextMatchingByKey(SearchRequest* request, KeyPosition* position, const KeyFilter& matches,
                            const SkipHook& skipped) {
  for (;;) {
    if (FapStatus status = NextByKey(request, position)) return status;
    if (!matches || matches(position->workKey)) return 0;
    TakeKeyPosition(*request, position);
    request->mode = request->mode < kRelLess ? kRelGreater : kRelLess;
    if (skipped) {
      if (FapStatus status = skipped()) return status;
    }
  }
}

FapStatus PreviousByKey(SearchRequest* request, KeyPosition* position, const KeyFilter& matches,
                        const SkipHook& skipped) {
  const KeyContext& ctx = keyContext;
  if (position->state == kPositionPastEnd) {
    position->key.assign(ctx.keyLength, static_cast<char>(0xFF));
    std::memset(position->duplicate, 0xFF, kDuplicateSize);
    position->leafBlock = 0;
    request->mode = kRelNotGreater;
  } else {
    request->mode = position->state == kPositionStarted ? kRelNotGreater : kRelLess;
  }
  return NextMatchingByKey(request, position, matches, skipped);
}

namespace {

// The entry at the position, in its leaf (locked), checked against the position's key.
FapStatus FetchPositionLeaf(const KeyPosition& position, uint8_t** leaf) {
  if (position.leafBlock == 0 || position.leafBlock >= CurrentIndexedPart()->kit.numberOfBlocks)
    return ZEP_IX98(Ix98::kStalePosition);
  if (FapStatus status = FetchBlock(position.leafBlock, leaf)) return status;
  if (!UsableLeaf(*leaf) || position.entryOffset >= UsedLength(*leaf)) {
    ReleaseBuffer(*leaf);
    return ZEP_IX98(Ix98::kStalePosition);
  }
  return 0;
}

}  // namespace

FapStatus NextEntryHasSameKey(const KeyPosition& position, uint8_t* same) {
  *same = 0;
  uint8_t* leaf = nullptr;
  if (FapStatus status = FetchPositionLeaf(position, &leaf)) return status;
  uint32_t leafNumber = position.leafBlock, offset = position.entryOffset;
  FapStatus status = NextLeafEntry(&leaf, &leafNumber, &offset);
  if (status == kStatusEndOfKeys) return 0;
  if (status) {
    ReleaseIf(leaf);
    return status;
  }
  IndexEntry entry;
  status = RebuildKeyAt(leaf, offset, &entry);
  ReleaseBuffer(leaf);
  if (status) return status;
  if (entry.key == position.key) *same = 2;
  return 0;
}

FapStatus PreviousEntryHasSameKey(const KeyPosition& position, uint8_t* same) {
  KeyContext& ctx = keyContext;
  *same = 0;
  uint8_t* leaf = nullptr;
  if (FapStatus status = FetchPositionLeaf(position, &leaf)) return status;
  IndexEntry entry;
  FapStatus status = 0;
  if (position.entryOffset > kIndexHeaderSize) {
    uint32_t previous = 0;
    status = PreviousEntryOffset(leaf, position.entryOffset, &previous);
    if (status == 0) status = RebuildKeyAt(leaf, previous, &entry);
    ReleaseBuffer(leaf);
  } else {
    ReleaseBuffer(leaf);
    TreeSearch found;
    status = SearchIndex(kRelLess, position.duplicate, ctx.FullSearchLength(),
                         reinterpret_cast<const uint8_t*>(position.key.data()), &found);
    if (status) return status;
    if (found.at.result != 4) {
      ReleaseBuffer(found.leaf);
      return 0;
    }
    status = RebuildKeyAt(found.leaf, found.at.position, &entry);
    ReleaseBuffer(found.leaf);
  }
  if (status) return status;
  if (entry.key == position.key) *same = 2;
  return 0;
}

void GatherCurrentKey(const uint8_t* record, uint8_t* out) {
  const KeyContext& ctx = keyContext;
  const IoKit& kit = CurrentIndexedPart()->kit;
  for (uint32_t s = 0; s < ctx.key->segmentCount; ++s) {
    const KeySegment& segment = kit.segments[ctx.key->firstSegment + s];
    std::memcpy(out, record + segment.offset, segment.length);
    out += segment.length;
  }
}

uint8_t CompareRecordKey(const uint8_t* keyValue, const uint8_t* record, const uint8_t* codeSet) {
  const KeyContext& ctx = keyContext;
  const IndexedFilePart* part = CurrentIndexedPart();
  const uint8_t* collating = part->collatingTable;
  for (uint32_t s = 0; s < ctx.key->segmentCount; ++s) {
    const KeySegment& segment = part->kit.segments[ctx.key->firstSegment + s];
    for (uint32_t i = 0; i < segment.length; ++i) {
      uint8_t byte = record[segment.offset + i];
      if (codeSet) byte = codeSet[byte];
      if (collating) byte = collating[byte];
      uint8_t other = *keyValue++;
      if (byte != other) return byte > other ? 1 : 4;
    }
  }
  return 2;
}

FapStatus GetLastKey(const uint8_t* block, IndexEntry* out) {
  uint32_t last = 0;
  if (FapStatus status = LastEntryOffset(block, &last)) return status;
  return RebuildKeyAt(block, last, out);
}

void NoteKeyChanged() {
  AdvanceBeCounter(keyContext.key->changeCounter, 4);
  // A remembered append place is kept only by the insert that made it (InsertKey).
  if (IndexedFilePart* part = CurrentIndexedPart(); part && keyContext.keyNumber < part->appendHints.size())
    part->appendHints[keyContext.keyNumber].valid = false;
  CurrentPfdt()->buffers.inxFlags |= kPfiKeyChanged;
}

FapStatus WriteIndexBlock(uint8_t* block) {
  const IoKit& kit = CurrentIndexedPart()->kit;
  ZEP_INVARIANT("I1", IsIndexBlockOfKey(block, -1));
  return WriteBuffer(block, (kit.kitFlags & kKitForceIndex) ? kWriteNow : 0);
}

}  // namespace zep::engine
