/*
 * Verifies the on-disk structure of an indexed file and can rewrite its header block. A check
 * decodes the header, then walks the key descriptions, tables, log, free space and key trees, and
 * each walk claims the blocks it reaches in a shared role map. Two walks claiming the same block
 * expose an overlap, and the final sweep looks at what nobody claimed, so it has to run last.
 * Findings gather as text in the caller's result instead of stopping the program, though a walk
 * gives up when it cannot trust what comes next. Repair runs a check first and reuses the header
 * it decoded.
 */
#include "engine/files/indexed/tree/format_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <map>

#include "engine/files/indexed/tree/tree_search.h"
#include "engine/files/pool/block_pool.h"

namespace zep::engine {

namespace {

// The attribute makes the compiler match the arguments against the format string. Output beyond
// 511 characters is cut off by vsnprintf, so a message carrying two long keys may lose its end.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Keeps printable ASCII as it is and escapes the rest, so the bytes 41 00 7A come out as A\x00z.
// The loop variable is unsigned so that a byte such as 0xE9 prints as \xe9 and is not
// sign-extended.
std::string Hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes)
    out += (c >= 0x20 && c < 0x7F) ? std::string(1, static_cast<char>(c)) : Format("\\x%02x", c);
  return out;
}

// The enumerator values index the name array in RoleName, so both lists must change together. They
// also set the order in which the block counts are dumped, because those sit in a map keyed by
// role.
enum class Role : uint8_t { None, Kib, DuplicateKib, Table, LogMap, LogArea, Free, Unused, Index, Data };
const char* RoleName(Role role) {
  static const char* names[] = {"none",     "KIB",  "duplicate KIB", "table", "log map",
                                "log area", "free", "never used",    "index", "data"};
  return names[static_cast<int>(role)];
}

// Holds the state of one check. It borrows the descriptor and the result object: the caller closes
// the one and must keep the other alive until Run returns. The decoded header lives in the result,
// where the walks read it.
class Checker {
 public:
  Checker(int fd, bool dump, IndexedFileCheck* out) : fd_(fd), dump_(dump), out_(out) {}

  void Run() {
    // Only the header is read at this point, because the block size needed by ReadBlock is not
    // known until the header has been decoded.
    uint8_t header[kKibHeaderSize];
    if (::pread(fd_, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
      Problem("the file is shorter than a KIB header");
      return;
    }
    IoKit& kit = out_->kit;
    if (FapStatus status = DecodeKibHeader(header, &kit)) {
      Problem("KIB header: status " + FormatFapStatus(status));
      return;
    }
    // Set before the key descriptions are read, so a file with a good header but bad descriptions
    // still counts as having a readable header. Repair depends on this flag alone.
    out_->headerRead = true;
    blockSize_ = kit.blockSize;
    usable_ = kit.UsableBlockSize();
    // Starts every block without a role. The walks below must follow this line, since Claim
    // measures block numbers against the size of this vector.
    roles_.assign(kit.numberOfBlocks, Role::None);
    DumpHeader();
    if (!ReadKeys()) return;
    CheckDuplicateKibs();
    MarkTables();
    MarkLog();
    CheckFreeSpace();
    // Sized after ReadKeys, which fills in the keys. If CheckTree gives up early, the count for
    // that key covers just the leaves it reached, so a count mismatch may be reported on top of
    // the real cause.
    out_->entriesPerKey.assign(kit.keys.size(), 0);
    for (uint32_t k = 0; k < kit.keys.size(); ++k) CheckTree(k);
    for (uint32_t k = 0; k < kit.keys.size(); ++k)
      if (out_->entriesPerKey[k] != kit.numberOfRecords)
        Problem(Format("key %u has %llu entries for %u records", k,
                       static_cast<unsigned long long>(out_->entriesPerKey[k]), kit.numberOfRecords));
    CheckAllBlocks();
  }

 private:
  void Problem(const std::string& text) { out_->problems.push_back(text); }
  void Dump(const std::string& text) {
    if (dump_) out_->dump += text + "\n";
  }

  // Reads one whole block and reports a short or failed read itself, so callers just stop. The
  // offset is computed in 64 bits: block 2,000,000 at a position size of 4096 starts at
  // 8,192,000,000, which does not fit in 32 bits.
  bool ReadBlock(uint32_t number, std::vector<uint8_t>* block) {
    block->assign(blockSize_, 0);
    uint64_t position = uint64_t{number} * out_->kit.positionBlockSize;
    ssize_t got = ::pread(fd_, block->data(), blockSize_, static_cast<off_t>(position));
    if (got != static_cast<ssize_t>(blockSize_)) {
      Problem(Format("block %u cannot be read in full", number));
      return false;
    }
    return true;
  }

  // Records what a block is used for. The first claim wins and a later conflicting one is reported
  // without replacing it. Data over Data is allowed, since many leaf entries can name the same
  // data block.
  void Claim(uint32_t number, Role role) {
    if (number >= roles_.size()) {
      Problem(Format("block %u (%s) lies beyond the %zu blocks of the file", number, RoleName(role), roles_.size()));
      return;
    }
    if (roles_[number] != Role::None && !(roles_[number] == Role::Data && role == Role::Data))
      Problem(Format("block %u is both %s and %s", number, RoleName(roles_[number]), RoleName(role)));
    else
      roles_[number] = role;
  }

  void DumpHeader() {
    const IoKit& k = out_->kit;
    Dump(Format("version %u (read %u, update %u), block size %u, records %u..%u bytes", k.fileVersionNumber,
                k.minimumReadVersion, k.minimumUpdateVersion, k.blockSize, k.minimumRecordSize, k.maximumRecordSize));
    Dump(Format("blocks %u, records %u, free blocks %u (first %u, next unused %u), open count %u, flags 0x%04x",
                k.numberOfBlocks, k.numberOfRecords, k.numberOfFreeBlocks, k.firstFreeBlock, k.nextUnusedBlock,
                k.openCount, k.kitFlags));
    Dump(Format("data compression %u, key compression %u, log state %u", k.dataCompression, k.keyCompression,
                k.logState));
  }

  // Collects key segment descriptions from block 0 onwards until the header's total is reached,
  // then builds the key table from them. A false return ends the whole check, because the trees
  // cannot be walked without keys.
  bool ReadKeys() {
    IoKit& kit = out_->kit;
    std::vector<KeyDescription> descriptions;
    std::vector<uint8_t> block;
    uint32_t number = 0, offset = kKibHeaderSize;
    if (!ReadBlock(0, &block)) return false;
    Claim(0, Role::Kib);
    kibBlocks_ = 1;
    while (descriptions.size() < kit.totalNumberOfSegments) {
      // A description is never split across blocks. When the next one would not fit in the usable
      // part, reading moves to the following KIB block. Those blocks must be consecutive, which
      // lets CheckDuplicateKibs address them as 0 to kibBlocks_ - 1.
      if (offset + kKeyDescriptionSize > usable_) {
        uint32_t next = BlockChainPointer(block.data());
        if (next != number + 1 || next >= kit.numberOfBlocks) {
          Problem(Format("KIB block %u chains to %u", number, next));
          return false;
        }
        number = next;
        if (!ReadBlock(number, &block)) return false;
        if (BlockType(block.data()) != kBlockKib) {
          Problem(Format("KIB block %u has type %u", number, BlockType(block.data())));
          return false;
        }
        Claim(number, Role::Kib);
        ++kibBlocks_;
        offset = kKibContinuationStart;
        continue;
      }
      KeyDescription d;
      DecodeKeyDescription(block.data() + offset, &d);
      descriptions.push_back(d);
      offset += kKeyDescriptionSize;
    }
    if (BlockChainPointer(block.data()) != 0) Problem(Format("the last KIB block %u chains on", number));
    if (FapStatus status = BuildKeyTable(descriptions, &kit)) {
      Problem("key descriptions: status " + FormatFapStatus(status));
      return false;
    }
    for (uint32_t k = 0; k < kit.keys.size(); ++k) {
      const IoKitKey& key = kit.keys[k];
      Dump(Format("key %u: length %u, %u segment(s), %s, root %u, levels %u", k, key.keyLength, key.segmentCount,
                  key.AllowsDuplicates() ? "duplicates" : "unique", key.rootBlock, key.levels));
    }
    return true;
  }

  // Compares each KIB block with its copy. Needs kibBlocks_ from ReadKeys, and does nothing below
  // version 4 or when the header names no duplicate.
  void CheckDuplicateKibs() {
    const IoKit& kit = out_->kit;
    if (kit.fileVersionNumber < 4 || kit.firstDuplicateKibBlock == 0) return;
    std::vector<uint8_t> original, copy;
    for (uint32_t k = 0; k < kibBlocks_; ++k) {
      uint32_t number = kit.firstDuplicateKibBlock + k;
      if (!ReadBlock(k, &original) || !ReadBlock(number, &copy)) return;
      Claim(number, Role::DuplicateKib);
      // Turns the original into what its copy should hold: the duplicate type byte and a chain
      // pointer shifted by the start of the copies. With copies starting at block 5, KIB block 0
      // chaining to 1 must match block 5 chaining to 6. The trailer is left out of the comparison
      // because it names the block's own number.
      original[1] = kBlockDuplicateKib;
      if (uint32_t next = BlockChainPointer(original.data()))
        StoreBe32(original.data() + 2, next + kit.firstDuplicateKibBlock);
      if (std::memcmp(original.data(), copy.data(), usable_) != 0)
        Problem(Format("duplicate KIB block %u differs from KIB block %u", number, k));
    }
  }

  void MarkTables() {
    const IoKit& kit = out_->kit;
    std::vector<uint8_t> block;
    // Follows the chain for at most two blocks, so a pointer that loops back cannot keep this
    // running.
    for (uint32_t number = kit.collatingTableBlock, steps = 0; number != 0 && steps < 2; ++steps) {
      if (!ReadBlock(number, &block)) return;
      Claim(number, Role::Table);
      number = BlockChainPointer(block.data());
    }
    if (kit.codeSetTableBlock) Claim(kit.codeSetTableBlock, Role::Table);
  }

  void MarkLog() {
    const IoKit& kit = out_->kit;
    for (uint32_t i = 0; i < kit.numberOfLogMapBlocks; ++i) Claim(kit.firstLogMapBlock + i, Role::LogMap);
    for (uint32_t i = 0; i < kit.numberOfLogAreaBlocks; ++i) Claim(kit.firstLogAreaBlock + i, Role::LogArea);
  }

  // Counts free blocks and compares the total with the header. From version 2 the chain ends at
  // the first never-used block, and the tail from there to the end of the file counts as free too:
  // with 100 blocks, next unused 90 and 3 chained blocks, the header must say 13.
  void CheckFreeSpace() {
    const IoKit& kit = out_->kit;
    uint32_t end = kit.fileVersionNumber >= 2 ? kit.nextUnusedBlock : 0;
    uint64_t counted = 0;
    std::vector<uint8_t> block;
    for (uint32_t number = kit.firstFreeBlock; number != end;) {
      // Before version 2 the chain ends at zero or once the header's count has been reached,
      // whichever comes first.
      if (kit.fileVersionNumber < 2 && counted == kit.numberOfFreeBlocks) break;
      // A block already marked Free means the chain has come back to a block it visited before.
      if (number == 0 || number >= kit.numberOfBlocks || roles_[number] == Role::Free) {
        Problem(Format("the free chain leads to block %u", number));
        return;
      }
      if (!ReadBlock(number, &block)) return;
      if (BlockType(block.data()) != kBlockFree)
        Problem(Format("free block %u has type %u", number, BlockType(block.data())));
      Claim(number, Role::Free);
      ++counted;
      number = BlockChainPointer(block.data());
    }
    if (kit.fileVersionNumber >= 2)
      for (uint32_t number = kit.nextUnusedBlock; number < kit.numberOfBlocks; ++number) {
        Claim(number, Role::Unused);
        ++counted;
      }
    if (counted != kit.numberOfFreeBlocks)
      Problem(Format("%llu free blocks found, %u counted", static_cast<unsigned long long>(counted),
                     kit.numberOfFreeBlocks));
    Dump(Format("free space: %llu blocks", static_cast<unsigned long long>(counted)));
  }

  // Walks a key's tree level by level, each level's blocks in key order.
  void CheckTree(uint32_t keyNumber) {
    IoKit& kit = out_->kit;
    // The key has to be selected before its context is fetched on the next line.
    SelectKeyOf(&kit, keyNumber);
    const KeyContext& ctx = CurrentKeyContext();
    const IoKitKey& key = kit.keys[keyNumber];
    struct Pending {
      uint32_t number;
      IndexEntry bound;  // the separator naming it (high values for the root)
      // False for the root alone, which no parent entry names, so its bound is not compared with
      // anything.
      bool hasBound;
    };
    std::vector<Pending> level = {{key.rootBlock, IndexEntry{}, false}};
    IndexEntry previousLeafKey;
    bool havePrevious = false;
    for (int depth = 0; depth < static_cast<int>(key.levels); ++depth) {
      // Levels count down to zero at the leaves. A key with 3 levels expects level 2 at the root,
      // then 1, then 0.
      uint32_t expectedLevel = key.levels - 1 - static_cast<uint32_t>(depth);
      std::vector<Pending> below;
      uint32_t blocks = 0;
      for (size_t i = 0; i < level.size(); ++i) {
        const Pending& pending = level[i];
        std::vector<uint8_t> block;
        if (pending.number == 0 || pending.number >= kit.numberOfBlocks) {
          Problem(Format("key %u names index block %u", keyNumber, pending.number));
          return;
        }
        // Roles are shared by all keys, so this catches a loop inside one tree as well as a block
        // that belongs to two trees.
        if (roles_[pending.number] == Role::Index) {
          Problem(Format("key %u reaches index block %u twice", keyNumber, pending.number));
          return;
        }
        if (!ReadBlock(pending.number, &block)) return;
        Claim(pending.number, Role::Index);
        ++blocks;
        const uint8_t* b = block.data();
        if (BlockType(b) != kBlockIndex || b[0] != keyNumber || b[9] != expectedLevel) {
          Problem(Format("block %u of key %u: type %u, key %u, level %u (level %u expected)", pending.number, keyNumber,
                         BlockType(b), b[0], b[9], expectedLevel));
          return;
        }
        IndexNode node;
        if (FapStatus status = DecodeIndexBlock(b, &node)) {
          Problem(Format("index block %u of key %u: status %s", pending.number, keyNumber,
                         FormatFapStatus(status).c_str()));
          return;
        }
        // Since the level is held in key order, each block must chain to its right neighbour and
        // the last to zero. For blocks 7, 9 and 12, block 7 must name 9, 9 must name 12, and 12
        // must name 0.
        uint32_t expectedNext = i + 1 < level.size() ? level[i + 1].number : 0;
        if (node.next != expectedNext)
          Problem(Format("index block %u of key %u chains to %u, not %u", pending.number, keyNumber, node.next,
                         expectedNext));
        // A root that is itself a leaf may be empty, as in a file without records.
        if (node.entries.empty() && !(depth == 0 && node.Leaf()))
          Problem(Format("index block %u of key %u is empty", pending.number, keyNumber));
        for (size_t e = 1; e < node.entries.size(); ++e)
          if (CompareEntries(node.entries[e - 1], node.entries[e], ctx.duplicates) >= 0)
            Problem(Format("index block %u of key %u: entry %zu is out of order", pending.number, keyNumber, e));
        // A parent's separator must equal the highest entry of the block it names. The rightmost
        // block is the exception: its separator must be high values, whatever its own last entry
        // is.
        if (pending.hasBound && !node.entries.empty()) {
          const IndexEntry& last = node.entries.back();
          bool rightmost = node.next == 0;
          if (rightmost ? !IsHighValues(pending.bound) : CompareEntries(pending.bound, last, ctx.duplicates) != 0)
            Problem(Format("the separator of block %u of key %u is \"%s\", its high key \"%s\"", pending.number,
                           keyNumber, Hex(pending.bound.key).c_str(), Hex(last.key).c_str()));
        }
        if (!node.Leaf() && !node.entries.empty() && node.next == 0 && !IsHighValues(node.entries.back()))
          Problem(Format("the rightmost block %u of key %u does not end in high values", pending.number, keyNumber));
        if (node.Leaf()) {
          for (const IndexEntry& entry : node.entries) {
            // The previous key carries over from one leaf to the next, which the loop inside a
            // single node cannot see. Disorder within one leaf is therefore reported by both
            // checks.
            if (havePrevious && CompareEntries(previousLeafKey, entry, ctx.duplicates) >= 0)
              Problem(Format("leaf %u of key %u: keys out of order across leaves", pending.number, keyNumber));
            previousLeafKey = entry;
            havePrevious = true;
            CheckDataPointer(keyNumber, entry.pointer);
          }
          out_->entriesPerKey[keyNumber] += node.entries.size();
        } else {
          // Appending in entry order keeps the next level in key order, which the chain and bound
          // checks rely on.
          for (const IndexEntry& entry : node.entries) below.push_back({entry.pointer, entry, true});
        }
      }
      Dump(Format("key %u level %u: %u block(s)", keyNumber, expectedLevel, blocks));
      if (expectedLevel == 0) break;
      level = std::move(below);
    }
  }

  // Checks that a leaf entry leads to a data block. Block types are remembered across entries and
  // keys, so a block is read here once however many entries name it; the type test still runs for
  // each entry.
  void CheckDataPointer(uint32_t keyNumber, uint32_t number) {
    const IoKit& kit = out_->kit;
    if (number == 0 || number >= kit.numberOfBlocks) {
      Problem(Format("a leaf entry of key %u names data block %u", keyNumber, number));
      return;
    }
    auto seen = dataTypes_.find(number);
    if (seen == dataTypes_.end()) {
      std::vector<uint8_t> block;
      if (!ReadBlock(number, &block)) return;
      seen = dataTypes_.emplace(number, BlockType(block.data())).first;
      Claim(number, Role::Data);
    }
    if (seen->second != kBlockData && seen->second != kBlockDataWithSpace)
      Problem(Format("a leaf entry of key %u names block %u of type %u", keyNumber, number, seen->second));
  }

  // Must come after the other walks, because a block without a role here is one that none of them
  // reached. Files with trailers have every block read; otherwise claimed blocks are just counted.
  void CheckAllBlocks() {
    const IoKit& kit = out_->kit;
    std::vector<uint8_t> block;
    std::map<Role, uint32_t> counts;
    for (uint32_t number = 0; number < kit.numberOfBlocks; ++number) {
      Role role = roles_[number];
      bool needsRead = kit.HasTrailer() || role == Role::None;
      if (!needsRead) {
        ++counts[role];
        continue;
      }
      if (!ReadBlock(number, &block)) return;
      uint8_t type = BlockType(block.data());
      if (role == Role::None) {
        if (type == kBlockData || type == kBlockDataWithSpace)
          role = roles_[number] = Role::Data;  // a data block no leaf names (records removed)
        else
          Problem(Format("block %u (type %u) has no role", number, type));
      }
      ++counts[role];
      // Log map blocks are written in place and, when a crash tore one, rebuilt from the ring:
      // like the log area they are not part of the file's state.
      if (kit.HasTrailer() && role != Role::LogArea && role != Role::LogMap) {
        const uint8_t* trailer = block.data() + usable_;
        // The trailer starts with the block's own number, which exposes a block written to the
        // wrong place. The checksum, at offset 8, is compared only when the number matches.
        if (LoadBe32(trailer) != number)
          Problem(Format("the trailer of block %u names block %u", number, LoadBe32(trailer)));
        else if (BlockChecksum(block.data(), trailer) != LoadBe16(trailer + 8))
          Problem(Format("block %u fails its checksum", number));
      }
    }
    for (const auto& [role, count] : counts) Dump(Format("%s blocks: %u", RoleName(role), count));
  }

  int fd_;
  bool dump_;
  IndexedFileCheck* out_;
  uint32_t blockSize_ = 0, usable_ = 0, kibBlocks_ = 0;
  // Indexed by block number; None until a walk claims the block.
  std::vector<Role> roles_;
  std::map<uint32_t, uint8_t> dataTypes_;
};

}  // namespace

// Opens the file read-only and returns the findings by value. If it cannot be opened, the result
// holds that single problem and no check is run.
IndexedFileCheck CheckIndexedFile(const std::string& path, bool dump) {
  IndexedFileCheck result;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.problems.push_back("cannot open " + path);
    return result;
  }
  Checker(fd, dump, &result).Run();
  ::close(fd);
  return result;
}

// Resets the open count, damage flag and recorded error in the header, in block 0 and in its
// duplicate if there is one. Problems found by the check do not prevent this as long as the header
// could be decoded. The error text is set only on failure.
bool RepairIndexedFileHeader(const std::string& path, std::string* error) {
  IndexedFileCheck check = CheckIndexedFile(path, false);
  if (!check.headerRead) {
    *error = "the KIB cannot be read";
    return false;
  }
  IoKit& kit = check.kit;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open the file for writing";
    return false;
  }
  std::vector<uint8_t> block(kit.blockSize);
  bool ok = ::pread(fd, block.data(), block.size(), 0) == static_cast<ssize_t>(block.size());
  if (ok) {
    kit.openCount = 0;
    kit.kitFlags &= ~kKitDamaged;
    kit.errorStatus = 0;
    kit.errorYear = 0;
    kit.errorMonth = kit.errorDay = 0;
    kit.errorTime = 0;
    // The chain pointer is saved and put back around the encoding, so that a KIB spanning several
    // blocks stays linked.
    uint32_t next = BlockChainPointer(block.data());
    EncodeKibHeader(kit, block.data());
    StoreBe32(block.data() + 2, next);
    uint32_t usable = kit.UsableBlockSize();
    // Stores a fresh checksum in the trailer. It must be called after the last edit to a block, or
    // CheckAllBlocks will report a mismatch.
    auto seal = [&](std::vector<uint8_t>& b) {
      if (!kit.HasTrailer()) return;
      uint8_t* trailer = b.data() + usable;
      uint16_t sum = BlockChecksum(b.data(), trailer);
      StoreBe16(trailer + 8, sum);
    };
    seal(block);
    ok = ::pwrite(fd, block.data(), block.size(), 0) == static_cast<ssize_t>(block.size());
    if (ok && kit.fileVersionNumber >= 4 && kit.firstDuplicateKibBlock) {
      // The copy differs from block 0 in the same ways CheckDuplicateKibs allows for: type byte
      // and shifted chain pointer. Its trailer must also name its own block number, which is why
      // it is sealed again.
      std::vector<uint8_t> copy = block;
      copy[1] = kBlockDuplicateKib;
      if (next) StoreBe32(copy.data() + 2, next + kit.firstDuplicateKibBlock);
      if (kit.HasTrailer()) StoreBe32(copy.data() + usable, kit.firstDuplicateKibBlock);
      seal(copy);
      off_t position = static_cast<off_t>(uint64_t{kit.firstDuplicateKibBlock} * kit.positionBlockSize);
      ok = ::pwrite(fd, copy.data(), copy.size(), position) == static_cast<ssize_t>(copy.size());
    }
    // Success is reported only once the system has flushed the writes. A failure at the duplicate
    // or here can still leave block 0 already rewritten.
    if (ok) ok = ::fsync(fd) == 0;
  }
  ::close(fd);
  if (!ok) *error = "the KIB cannot be written";
  return ok;
}

}  // namespace zep::engine
