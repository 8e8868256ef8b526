/*
 * Checks the structure of an indexed file block by block without changing it, and can rewrite its
 * header block as closed and undamaged. CheckIndexedFile opens the file and runs a Checker, which
 * decodes the header and keys, gives each block one role, walks the index trees and, on request,
 * matches their leaf entries with the stored records. The passes share the role table and the
 * collected leaf entries, so their order matters. Findings are gathered as text in the result.
 * RepairIndexedFileHeader takes the decoded kit from such a check and writes block 0 and its
 * duplicate.
 */
#include "engine/files/indexed/format_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <set>

#include "engine/files/indexed/log/atomic_io_log.h"
#include "engine/files/indexed/store/compress.h"
#include "engine/files/indexed/store/record_store.h"
#include "engine/files/indexed/tree/tree_search.h"
#include "engine/files/pool/block_pool.h"

namespace zep::engine {

namespace {

// Declared apart from the definition because GCC takes no attribute after the parameters of a
// definition. It lets the compiler check the arguments against the format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // Text beyond 511 characters is cut, so a problem line that quotes long keys may end early.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// Makes key bytes printable for problem lines: the bytes 41 00 42 come out as A\x00B.
std::string Hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes)
    out += (c >= 0x20 && c < 0x7F) ? std::string(1, static_cast<char>(c)) : Format("\\x%02x", c);
  return out;
}

// RoleName uses the value as an index into its names, so both lists must keep the same order and
// length.
enum class Role : uint8_t { None, Kib, DuplicateKib, Table, LogMap, LogArea, Free, Unused, Index, Data };
const char* RoleName(Role role) {
  static const char* names[] = {"none",     "KIB",  "duplicate KIB", "table", "log map",
                                "log area", "free", "never used",    "index", "data"};
  return names[static_cast<int>(role)];
}

// Serves one file and one Run. It borrows the descriptor and writes into the caller's result,
// which must outlive it.
class Checker {
 public:
  Checker(int fd, const IndexedCheckOptions& options, IndexedFileCheck* out)
      : fd_(fd),
        dump_(options.dump),
        records_(options.records),
        collect_(options.collectRecords),
        homeBlocks_(options.homeBlocks),
        out_(out) {}

  // Each step relies on the ones before it: the role table needs the header, the trees need the
  // keys, and CheckAllBlocks can call a block roleless only after the other passes have made their
  // claims. A header or key list that cannot be decoded ends the check, as nothing after it could
  // be interpreted.
  void Run() {
    // The header is read by its fixed size, since the block size that ReadBlock needs is stored in
    // it.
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
    out_->headerRead = true;
    blockSize_ = kit.blockSize;
    usable_ = kit.UsableBlockSize();
    // Every count below is bounded by the blocks the file really holds.
    struct stat st;
    // A failed fstat counts as an empty file. The division drops a partial last block: 10700 bytes
    // at 1024 per block hold 10 blocks, so a KIB that counts 12 is reported and the check goes on
    // with 10.
    uint64_t held = ::fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    uint64_t realBlocks = kit.positionBlockSize ? held / kit.positionBlockSize : 0;
    uint32_t blocks = kit.numberOfBlocks;
    if (blocks > realBlocks) {
      Problem(
          Format("the KIB counts %u blocks, the file holds %llu", blocks, static_cast<unsigned long long>(realBlocks)));
      blocks = static_cast<uint32_t>(realBlocks);
    }
    // From here on the size of roles_ is the limit that block numbers are tested against, so it
    // has to be set before the first ReadBlock or Claim.
    roles_.assign(blocks, Role::None);
    out_->recoveryPending = LogPending(kit);
    DumpHeader();
    if (!ReadKeys()) return;
    // With operations still in the log the home blocks may be half updated, and checking them
    // would report damage that recovery is going to settle. The homeBlocks option checks them all
    // the same.
    if (out_->recoveryPending && !homeBlocks_) {
      out_->notes.push_back("recovery is pending: logged operations are not yet applied");
      return;
    }
    CheckDuplicateKibs();
    MarkTables();
    MarkLog();
    CheckFreeSpace();
    CheckSpaceChain();
    out_->entriesPerKey.assign(kit.keys.size(), 0);
    leafEntries_.assign(kit.keys.size(), {});
    for (uint32_t k = 0; k < kit.keys.size(); ++k) CheckTree(k);
    // A record has one entry in each key, duplicates included, so each key must count as many
    // entries as the KIB counts records.
    for (uint32_t k = 0; k < kit.keys.size(); ++k)
      if (out_->entriesPerKey[k] != kit.numberOfRecords)
        Problem(Format("key %u has %llu entries for %u records", k,
                       static_cast<unsigned long long>(out_->entriesPerKey[k]), kit.numberOfRecords));
    CheckAllBlocks();
    if (records_ || collect_) CheckRecords();
  }

 private:
  static constexpr size_t kMaximumProblems = 1000;

  // A leaf entry as CheckTree saw it, kept until CheckRecords can compare it with its record. The
  // leaf's number is kept for the problem text.
  struct LeafEntry {
    uint32_t block = 0;
    uint8_t number = 0;
    uint8_t duplicate[kDuplicateSize] = {};
    std::string key;
    uint32_t leaf = 0;
  };

  // The list stops growing at 1001 lines: 1000 problems and one line saying that more were found.
  void Problem(const std::string& text) {
    if (out_->problems.size() < kMaximumProblems)
      out_->problems.push_back(text);
    else if (out_->problems.size() == kMaximumProblems)
      out_->problems.push_back("further violations are not listed");
  }

  // Atomic updates logged and not yet applied: the home blocks are not the file's state until
  // the engine's recovery has applied them.
  static bool LogPending(const IoKit& kit) {
    return (kit.kitFlags & kKitAtomicIo) && kit.logState >= kLogOperationsLogged && kit.HasTrailer();
  }
  void Dump(const std::string& text) {
    if (dump_) out_->dump += text + "\n";
  }

  // Fails on a number outside roles_ and on a short read, and reports either as a problem, so
  // callers need not report it again. Blocks are placed by positionBlockSize but read with
  // blockSize_, trailer included.
  bool ReadBlock(uint32_t number, std::vector<uint8_t>* block) {
    if (number >= roles_.size()) {
      Problem(Format("block %u lies beyond the file", number));
      return false;
    }
    block->assign(blockSize_, 0);
    uint64_t position = uint64_t{number} * out_->kit.positionBlockSize;
    ssize_t got = ::pread(fd_, block->data(), blockSize_, static_cast<off_t>(position));
    if (got != static_cast<ssize_t>(blockSize_)) {
      Problem(Format("block %u cannot be read in full", number));
      return false;
    }
    return true;
  }

  // The first role stands and a conflicting claim is reported: a block on the free chain that an
  // index also names stays free and appears as "both free and index".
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

  // Collects one description per key segment, starting behind the header in block 0 and going on
  // in the chained KIB blocks. Leaves the number of KIB blocks in kibBlocks_ for
  // CheckDuplicateKibs, and the kit's keys for the checks that follow.
  bool ReadKeys() {
    IoKit& kit = out_->kit;
    std::vector<KeyDescription> descriptions;
    std::vector<uint8_t> block;
    uint32_t number = 0, offset = kKibHeaderSize;
    if (!ReadBlock(0, &block)) return false;
    Claim(0, Role::Kib);
    kibBlocks_ = 1;
    while (descriptions.size() < kit.totalNumberOfSegments) {
      if (offset + kKeyDescriptionSize > usable_) {
        // KIB blocks must follow each other without a gap. As the number rises at each step and
        // stays below the file's end, a damaged chain cannot loop, and CheckDuplicateKibs may
        // address the blocks as 0 to kibBlocks_ - 1.
        uint32_t next = BlockChainPointer(block.data());
        if (next != number + 1 || next >= roles_.size()) {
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
    // This overload takes descriptions read from the file; the one in attributes_kit.cpp takes a
    // request.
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

  // Rebuilds from each KIB block what its duplicate should hold and compares the two.
  void CheckDuplicateKibs() {
    const IoKit& kit = out_->kit;
    if (kit.fileVersionNumber < 4 || kit.firstDuplicateKibBlock == 0) return;
    std::vector<uint8_t> original, copy;
    for (uint32_t k = 0; k < kibBlocks_; ++k) {
      uint32_t number = kit.firstDuplicateKibBlock + k;
      if (!ReadBlock(k, &original) || !ReadBlock(number, &copy)) return;
      Claim(number, Role::DuplicateKib);
      // A duplicate differs by its type byte and by a chain pointer moved by the start of the
      // duplicates: with duplicates from block 20 on, a pointer to block 1 becomes 21. A pointer
      // of 0 stays 0 and still ends the chain.
      original[1] = kBlockDuplicateKib;
      if (uint32_t next = BlockChainPointer(original.data()))
        StoreBe32(original.data() + 2, next + kit.firstDuplicateKibBlock);
      if (BlockType(copy.data()) != kBlockDuplicateKib) {
        Problem(Format("duplicate KIB block %u has type %u", number, BlockType(copy.data())));
      } else if (std::memcmp(original.data(), copy.data(), usable_) != 0) {
        // The duplicates are written only while no connector holds the open count and the
        // log is empty: while either is not so they may lag behind the KIB.
        if (DuplicatesMayLag())
          out_->notes.push_back(Format("duplicate KIB block %u lags behind KIB block %u", number, k));
        else
          Problem(Format("duplicate KIB block %u differs from KIB block %u", number, k));
      }
    }
  }

  // Turns a difference between KIB and duplicate into a note instead of a problem. The log counts
  // as empty when its first used and next available blocks are the same.
  bool DuplicatesMayLag() const {
    const IoKit& kit = out_->kit;
    bool logPending =
        (kit.kitFlags & kKitAtomicIo) && kit.logState != kLogNotPresent &&
        (kit.logState >= kLogOperationsLogged || kit.firstUsedLogAreaBlock != kit.nextAvailableLogAreaBlock);
    return kit.openCount != 0 || logPending;
  }

  void MarkTables() {
    const IoKit& kit = out_->kit;
    std::vector<uint8_t> block;
    // Two steps at most, so a table chain that points back to itself still ends.
    for (uint32_t number = kit.collatingTableBlock, steps = 0; number != 0 && steps < 2; ++steps) {
      if (!ReadBlock(number, &block)) return;
      Claim(number, Role::Table);
      number = BlockChainPointer(block.data());
    }
    if (kit.codeSetTableBlock) Claim(kit.codeSetTableBlock, Role::Table);
  }

  // Map and area are each one run of consecutive blocks. They are claimed by number alone; their
  // content is not looked at here.
  void MarkLog() {
    const IoKit& kit = out_->kit;
    for (uint32_t i = 0; i < kit.numberOfLogMapBlocks; ++i) Claim(kit.firstLogMapBlock + i, Role::LogMap);
    for (uint32_t i = 0; i < kit.numberOfLogAreaBlocks; ++i) Claim(kit.firstLogAreaBlock + i, Role::LogArea);
  }

  // From version 2 on, the free chain ends at nextUnusedBlock, and the blocks from there to the
  // end of the file count as free too. In a file of 100 blocks with nextUnusedBlock 90 and the
  // chain 12, 40, 90, that gives 2 + 10 = 12 free blocks, which the KIB must also count. Older
  // versions end the chain at 0 or when the counted number is reached.
  void CheckFreeSpace() {
    const IoKit& kit = out_->kit;
    uint32_t end = kit.fileVersionNumber >= 2 ? kit.nextUnusedBlock : 0;
    uint64_t counted = 0;
    std::vector<uint8_t> block;
    for (uint32_t number = kit.firstFreeBlock; number != end;) {
      if (kit.fileVersionNumber < 2 && counted == kit.numberOfFreeBlocks) break;
      // A block that already has the free role means the chain has come back to itself; without
      // this test the loop would not end. The end value is tested before this, so a
      // nextUnusedBlock just past the last block is accepted.
      if (number == 0 || number >= roles_.size() || roles_[number] == Role::Free) {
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
      for (uint32_t number = kit.nextUnusedBlock; number < roles_.size(); ++number) {
        Claim(number, Role::Unused);
        ++counted;
      }
    if (counted != kit.numberOfFreeBlocks)
      Problem(Format("%llu free blocks found, %u counted", static_cast<unsigned long long>(counted),
                     kit.numberOfFreeBlocks));
    Dump(Format("free space: %llu blocks", static_cast<unsigned long long>(counted)));
  }

  // The chain of data blocks with free space: each a data block with room, none twice.
  void CheckSpaceChain() {
    // Claims no block: a data block gets its role from a leaf entry or from CheckAllBlocks,
    // whether or not it is on this chain.
    const IoKit& kit = out_->kit;
    std::vector<uint8_t> block;
    std::set<uint32_t> seen;
    uint32_t length = 0;
    for (uint32_t number = kit.firstSpaceDataBlock; number != 0; ++length) {
      if (number >= roles_.size() || !seen.insert(number).second) {
        Problem(Format("the free-space chain leads to block %u", number));
        return;
      }
      if (!ReadBlock(number, &block)) return;
      if (BlockType(block.data()) != kBlockDataWithSpace) {
        Problem(Format("the free-space chain leads to block %u of type %u", number, BlockType(block.data())));
        return;
      }
      number = BlockChainPointer(block.data());
    }
    Dump(Format("free-space chain: %u block(s)", length));
  }

  // Walks a key's tree level by level, each level's blocks in key order.
  void CheckTree(uint32_t keyNumber) {
    IoKit& kit = out_->kit;
    // The context returned by CurrentKeyContext is that of the selected key, so the selection
    // comes first.
    SelectKeyOf(&kit, keyNumber);
    const KeyContext& ctx = CurrentKeyContext();
    const IoKitKey& key = kit.keys[keyNumber];
    // A block still to be visited, with the parent entry that led to it. The root has no parent
    // entry, hence hasBound.
    struct Pending {
      uint32_t number;
      IndexEntry bound;  // the separator naming it (high values for the root)
      bool hasBound;
    };
    std::vector<Pending> level = {{key.rootBlock, IndexEntry{}, false}};
    IndexEntry previousLeafKey;
    bool havePrevious = false;
    for (int depth = 0; depth < static_cast<int>(key.levels); ++depth) {
      // Levels count down to the leaves: a key with 3 levels expects 2 at the root, then 1, then
      // 0.
      uint32_t expectedLevel = key.levels - 1 - static_cast<uint32_t>(depth);
      std::vector<Pending> below;
      uint32_t blocks = 0;
      for (size_t i = 0; i < level.size(); ++i) {
        const Pending& pending = level[i];
        std::vector<uint8_t> block;
        if (pending.number == 0 || pending.number >= roles_.size()) {
          Problem(Format("key %u names index block %u", keyNumber, pending.number));
          return;
        }
        // roles_ is shared by all keys, so this catches a loop within one tree as well as a block
        // that two trees both use. The walk stops, as going on would repeat a whole subtree.
        if (roles_[pending.number] == Role::Index) {
          Problem(Format("key %u reaches index block %u twice", keyNumber, pending.number));
          return;
        }
        if (!ReadBlock(pending.number, &block)) return;
        Claim(pending.number, Role::Index);
        ++blocks;
        const uint8_t* b = block.data();
        // Byte 0 of an index block is its key number and byte 9 its level. A mismatch ends this
        // key's walk before the entries are decoded under wrong assumptions.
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
        // The blocks of a level are chained in key order across parent boundaries: if the parents
        // name 5, 9 and 7, the chain must run 5, 9, 7 and end with 0.
        uint32_t expectedNext = i + 1 < level.size() ? level[i + 1].number : 0;
        if (node.next != expectedNext)
          Problem(Format("index block %u of key %u chains to %u, not %u", pending.number, keyNumber, node.next,
                         expectedNext));
        // Just a root that is itself a leaf may be empty, as in a file without records.
        if (node.entries.empty() && !(depth == 0 && node.Leaf()))
          Problem(Format("index block %u of key %u is empty", pending.number, keyNumber));
        // Entries must rise strictly, so two equal ones are a problem too.
        for (size_t e = 1; e < node.entries.size(); ++e)
          if (CompareEntries(node.entries[e - 1], node.entries[e], ctx.duplicates) >= 0)
            Problem(Format("index block %u of key %u: entry %zu is out of order", pending.number, keyNumber, e));
        // The parent's separator repeats the last entry of its child: a child that ends in M needs
        // the separator M. The rightmost child is the exception: its separator is high values
        // whatever its last key, so that a search for a higher key still finds a way down.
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
            // previousLeafKey lives across leaves, so the first entry of a leaf is also compared
            // with the last entry of the leaf before it.
            if (havePrevious && CompareEntries(previousLeafKey, entry, ctx.duplicates) >= 0)
              Problem(Format("leaf %u of key %u: keys out of order across leaves", pending.number, keyNumber));
            previousLeafKey = entry;
            havePrevious = true;
            CheckDataPointer(keyNumber, entry.pointer);
            LeafEntry kept;
            kept.block = entry.pointer;
            kept.number = entry.recordNumber;
            std::memcpy(kept.duplicate, entry.duplicate, kDuplicateSize);
            kept.key = entry.key;
            kept.leaf = pending.number;
            leafEntries_[keyNumber].push_back(std::move(kept));
          }
          out_->entriesPerKey[keyNumber] += node.entries.size();
        } else {
          // Adding the children in entry order keeps the next level in key order, on which the
          // chain and leaf order checks depend.
          for (const IndexEntry& entry : node.entries) below.push_back({entry.pointer, entry, true});
        }
      }
      Dump(Format("key %u level %u: %u block(s)", keyNumber, expectedLevel, blocks));
      if (expectedLevel == 0) break;
      level = std::move(below);
    }
  }

  // Many entries of several keys name the same data block, so its type is remembered in
  // dataTypes_. The first entry that names it reads and claims it; later ones use the stored type.
  void CheckDataPointer(uint32_t keyNumber, uint32_t number) {
    if (number == 0 || number >= roles_.size()) {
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

  // Must follow the passes that claim blocks, since it reports those left without a role. Files
  // without trailers have no checksum to verify, so there just the roleless blocks are read.
  void CheckAllBlocks() {
    const IoKit& kit = out_->kit;
    std::vector<uint8_t> block;
    std::map<Role, uint32_t> counts;
    for (uint32_t number = 0; number < roles_.size(); ++number) {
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
        // The trailer starts with the block's own number, which reveals a block written to the
        // wrong place even when its checksum is right. The checksum follows at offset 8.
        const uint8_t* trailer = block.data() + usable_;
        if (LoadBe32(trailer) != number)
          Problem(Format("the trailer of block %u names block %u", number, LoadBe32(trailer)));
        else if (BlockChecksum(block.data(), trailer) != LoadBe16(trailer + 8))
          Problem(Format("block %u fails its checksum", number));
      }
    }
    for (const auto& [role, count] : counts) Dump(Format("%s blocks: %u", RoleName(role), count));
  }

  // Every record of the data blocks is named by exactly one entry of each key, and every
  // entry's key (and duplicate value) is the one its record holds.
  void CheckRecords() {
    IoKit& kit = out_->kit;
    // Entry keys are compared with the plain bytes of the record, so the comparison is limited to
    // these table kinds. For other files the number of entries per record is still checked.
    bool keysComparable = records_ && kit.tableFormat == 0 && (kit.codeSetKind == 0 || kit.codeSetKind == 2) &&
                          (kit.collatingKind == 0 || kit.collatingKind == 2);
    uint32_t duplicateKeys = 0;
    for (const IoKitKey& key : kit.keys) duplicateKeys += key.AllowsDuplicates() ? 1 : 0;
    // Holds pointers into leafEntries_, which must not change while this map is in use.
    std::map<uint32_t, std::vector<std::pair<uint32_t, const LeafEntry*>>> byBlock;  // block: (key, entry)
    for (uint32_t k = 0; k < leafEntries_.size(); ++k)
      for (const LeafEntry& entry : leafEntries_[k]) byBlock[entry.block].push_back({k, &entry});
    std::vector<uint8_t> block;
    // A sound data block where the KIB counts a free one: a request that took the block was
    // cut before the KIB was written. Its records count (a record moved there may have no other
    // copy, and the index may name it already).
    for (uint32_t number = 0; number < roles_.size(); ++number) {
      if (roles_[number] != Role::Free && roles_[number] != Role::Unused) continue;
      if (!ReadBlock(number, &block)) continue;
      const uint8_t type = BlockType(block.data());
      if (type != kBlockData && type != kBlockDataWithSpace) continue;
      const uint8_t* trailer = block.data() + usable_;
      if (kit.HasTrailer() &&
          (LoadBe32(trailer) != number || BlockChecksum(block.data(), trailer) != LoadBe16(trailer + 8)))
        continue;
      RecordProblem(Format("block %u, free in the KIB, is a data block", number));
      // Set directly, because Claim would keep the free role and report a conflict.
      roles_[number] = Role::Data;
    }
    // At least one byte, so that a maximum record size of 0 still gives a real buffer.
    std::vector<uint8_t> record(std::max<uint32_t>(kit.maximumRecordSize, 1));
    uint64_t records = 0;
    for (uint32_t number = 0; number < roles_.size(); ++number) {
      if (roles_[number] != Role::Data || !ReadBlock(number, &block)) continue;
      // A key that names the same record twice is listed twice, which the count below finds.
      // Records met in the block are taken out, so what remains at the end are entries without a
      // record.
      std::map<uint8_t, std::vector<uint32_t>> named;  // record number: keys naming it
      auto entries = byBlock.find(number);
      if (entries != byBlock.end())
        for (const auto& [k, entry] : entries->second) named[entry->number].push_back(k);
      uint32_t used = 0;
      if (!DataBlockUsedLength(block.data(), usable_, &used)) {
        RecordProblem(Format("data block %u has used length %u", number, LoadBe16(block.data() + 6)));
        continue;
      }
      // The header length depends on how many keys allow duplicates. Its second byte is the record
      // number, the duplicate values follow from byte 2, and its last two bytes give the stored
      // length. With a 12 byte header and 40 stored bytes, a slot at 100 is followed by one at
      // 152.
      uint32_t header = SlotHeaderSize(duplicateKeys);
      int previous = 0;
      for (uint32_t offset = kDataBlockHeaderSize; offset < used;) {
        if (offset + header > used) {
          RecordProblem(Format("data block %u: a slot header passes the used length", number));
          break;
        }
        uint8_t recordNumber = block[offset + 1];
        uint32_t stored = LoadBe16(block.data() + offset + header - 2);
        // Record numbers rise strictly within a block, and as previous starts at 0, a record
        // number 0 is malformed as well. After a bad slot the next one cannot be located, so the
        // rest of the block is given up and entries for its records are then reported as naming
        // nothing.
        if (recordNumber <= previous || offset + header + stored > used) {
          RecordProblem(Format("data block %u: slot of record %u is malformed", number, recordNumber));
          break;
        }
        previous = recordNumber;
        ++records;
        auto keysNaming = named.find(recordNumber);
        std::vector<uint32_t> keys = keysNaming != named.end() ? keysNaming->second : std::vector<uint32_t>{};
        if (keysNaming != named.end()) named.erase(keysNaming);
        for (uint32_t k = 0; k < kit.keys.size(); ++k) {
          // 0 means the key lacks the record, 2 or more that it names it repeatedly.
          size_t n = static_cast<size_t>(std::count(keys.begin(), keys.end(), k));
          if (n != 1)
            RecordProblem(Format("record %u of data block %u has %zu entries in key %u", recordNumber, number, n, k));
        }
        if ((keysComparable && entries != byBlock.end()) || collect_) {
          DecompressResult r = DecompressRecord(block.data() + offset + header, stored, kit.dataCompression,
                                                {kit.spaceCharacter, kit.zeroCharacter}, record.data(),
                                                static_cast<uint32_t>(record.size()), 0);
          // A cut record is still used, with the r.length bytes that were delivered.
          if (r.status != 0 && r.status != kStatusRecordCut) {
            RecordProblem(Format("record %u of data block %u does not decompress", recordNumber, number));
          } else {
            // The buffer is reused, so without this the end of a longer earlier record would stay
            // behind a shorter one.
            if (r.length < record.size()) std::fill(record.begin() + r.length, record.end(), 0);
            // Tells a collected record's reader that the prime key's entry was compared and
            // matched. It stays false when keys are not compared, so false alone does not mean a
            // wrong entry.
            bool primeNamed = false;
            if (keysComparable && entries != byBlock.end())
              for (const auto& [k, entry] : entries->second) {
                if (entry->number != recordNumber) continue;
                // Kept in a variable of its own so that the comparison runs for each entry. Inside
                // the || it would be skipped once primeNamed is true, and mismatches in further
                // keys would go unreported.
                bool matches = CompareEntryWithRecord(k, *entry, block.data() + offset, record, r.length);
                primeNamed = primeNamed || (k == 0 && matches);
              }
            if (collect_)
              out_->records.push_back({std::string(reinterpret_cast<const char*>(record.data()), r.length), primeNamed,
                                       number, recordNumber});
          }
        }
        offset += header + stored;
      }
      for (const auto& [recordNumber, keys] : named)
        for (uint32_t k : keys)
          RecordProblem(Format("an entry of key %u names record %u of data block %u, which is not there", k,
                               recordNumber, number));
    }
    // Covers entries whose block was not scanned above because it has another role. Numbers beyond
    // the file were already reported by CheckDataPointer.
    for (const auto& [number, entries] : byBlock)
      if (number < roles_.size() && roles_[number] != Role::Data)
        for (const auto& [k, entry] : entries)
          RecordProblem(Format("an entry of key %u names block %u, which holds no records", k, number));
    if (records != kit.numberOfRecords)
      RecordProblem(Format("the data blocks hold %llu records, the KIB counts %u",
                           static_cast<unsigned long long>(records), kit.numberOfRecords));
  }

  // Only when the records are to be checked (they may be collected alone).
  void RecordProblem(const std::string& text) {
    if (records_) Problem(text);
  }

  // True when the entry's key and duplicate value are the record's.
  bool CompareEntryWithRecord(uint32_t k, const LeafEntry& entry, const uint8_t* slot,
                              const std::vector<uint8_t>& record, uint32_t length) {
    // Reports through Problem directly: it is reached just when keysComparable holds, and that
    // includes records_.
    const IoKit& kit = out_->kit;
    const IoKitKey& key = kit.keys[k];
    if (key.highestEnd > length) return false;  // a short record keeps no key beyond its end
    std::string value;
    // The key is its segments joined in order: offset 0 length 3 and offset 10 length 2 of
    // ABC1234567YZ give ABCYZ. The test of highestEnd above keeps each segment within the record.
    for (uint32_t s = 0; s < key.segmentCount && key.firstSegment + s < kit.segments.size(); ++s) {
      const KeySegment& segment = kit.segments[key.firstSegment + s];
      value.append(reinterpret_cast<const char*>(record.data()) + segment.offset, segment.length);
    }
    if (value != entry.key) {
      Problem(Format("leaf %u of key %u holds \"%s\" for record %u of block %u, whose key is \"%s\"", entry.leaf, k,
                     Hex(entry.key).c_str(), entry.number, entry.block, Hex(value).c_str()));
      return false;
    }
    // The values lie in the slot by duplicate ordinal, not by key number, so ordinal 1 starts one
    // kDuplicateSize behind byte 2.
    if (key.AllowsDuplicates() &&
        std::memcmp(slot + 2 + kDuplicateSize * key.duplicateOrdinal, entry.duplicate, kDuplicateSize) != 0) {
      Problem(Format("leaf %u of key %u: the duplicate value of record %u of block %u differs", entry.leaf, k,
                     entry.number, entry.block));
      return false;
    }
    return true;
  }

  int fd_;
  bool dump_;
  bool records_;
  bool collect_;
  bool homeBlocks_;
  IndexedFileCheck* out_;
  std::vector<std::vector<LeafEntry>> leafEntries_;
  // blockSize_ covers the whole block; usable_ ends where the trailer starts.
  uint32_t blockSize_ = 0, usable_ = 0, kibBlocks_ = 0;
  // One role per block the file really holds, indexed by block number.
  std::vector<Role> roles_;
  std::map<uint32_t, uint8_t> dataTypes_;
};

}  // namespace

// An empty problem list is not enough to call the file sound: with recovery pending the check may
// stop early and leave just a note. If the file cannot be opened, headerRead keeps its initial
// value and the reason is in problems.
IndexedFileCheck CheckIndexedFile(const std::string& path, const IndexedCheckOptions& options) {
  IndexedFileCheck result;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.problems.push_back("cannot open " + path);
    return result;
  }
  Checker(fd, options, &result).Run();
  ::close(fd);
  return result;
}

namespace {

// Has to be repeated after any change to the block, and for each block number a copy is written
// to, since the trailer holds both number and checksum. The checksum comes last because it is
// taken once the other trailer fields are set.
void SealBlock(const IoKit& kit, uint32_t number, std::vector<uint8_t>& block) {
  if (!kit.HasTrailer()) return;
  uint8_t* trailer = block.data() + kit.UsableBlockSize();
  StoreBe32(trailer, number);
  StoreBe16(trailer + 4, 0);
  StoreBe16(trailer + 6, 0);
  StoreBe16(trailer + 8, BlockChecksum(block.data(), trailer));
}

bool WriteBlock(int fd, const IoKit& kit, uint32_t number, const std::vector<uint8_t>& block) {
  // Multiplied in 64 bits: block 5000000 at 1024 bytes starts at 5120000000, which 32 bits cannot
  // hold.
  off_t position = static_cast<off_t>(uint64_t{number} * kit.positionBlockSize);
  return ::pwrite(fd, block.data(), block.size(), position) == static_cast<ssize_t>(block.size());
}

// Writes block 0 with the kit's header (its next pointer kept) and its duplicate.
bool WriteBlockZero(int fd, const IoKit& kit, std::vector<uint8_t> block) {
  // EncodeKibHeader writes over the start of the block, so the chain pointer is saved first and
  // put back after it. Otherwise key descriptions in further KIB blocks could be lost. The rest of
  // the block stays as the caller read it.
  uint32_t next = BlockChainPointer(block.data());
  EncodeKibHeader(kit, block.data());
  StoreBe32(block.data() + 2, next);
  SealBlock(kit, 0, block);
  if (!WriteBlock(fd, kit, 0, block)) return false;
  if (kit.fileVersionNumber >= 4 && kit.firstDuplicateKibBlock) {
    // The duplicate gets the same changes that CheckDuplicateKibs expects, and a seal of its own
    // because its trailer names another block. Just the first duplicate is written, as the header
    // lies in block 0 alone.
    std::vector<uint8_t> copy = block;
    copy[1] = kBlockDuplicateKib;
    if (next) StoreBe32(copy.data() + 2, next + kit.firstDuplicateKibBlock);
    SealBlock(kit, kit.firstDuplicateKibBlock, copy);
    if (!WriteBlock(fd, kit, kit.firstDuplicateKibBlock, copy)) return false;
  }
  return true;
}

}  // namespace

// Uses the check for its decoded kit: problems found elsewhere in the file neither stop the
// rewrite nor reach the caller. The open count is wiped, so no one may have the file open
// meanwhile. *error is set just when false is returned.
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
  // The whole block is read, not the header alone, because the key descriptions behind the header
  // have to be written back unchanged.
  std::vector<uint8_t> block(kit.blockSize);
  bool ok = ::pread(fd, block.data(), block.size(), 0) == static_cast<ssize_t>(block.size());
  if (ok) {
    kit.openCount = 0;
    kit.kitFlags &= ~kKitDamaged;
    kit.errorStatus = 0;
    kit.errorYear = 0;
    kit.errorMonth = kit.errorDay = 0;
    kit.errorTime = 0;
    // fsync is part of the result, so true is returned just after the system has accepted the
    // blocks as written to disk.
    ok = WriteBlockZero(fd, kit, block) && ::fsync(fd) == 0;
  }
  ::close(fd);
  if (!ok) *error = "the KIB cannot be written";
  return ok;
}

}  // namespace zep::engine
