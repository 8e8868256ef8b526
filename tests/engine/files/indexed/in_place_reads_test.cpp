#include <fcntl.h>
#include <unistd.h>

#include <time.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/files/descriptors/file_descriptors.h"
#include "engine/files/indexed/store/record_store.h"
#include "engine/files/os/file_settings.h"
#include "engine/files/os/os_file.h"
#include "engine/files/pool/block_pool.h"
#include "tests/engine/files/indexed/indexed_ops_fixture.h"

// The errors the engine records carry the time: frozen during the walks so that two runs
// write the same bytes whenever they run.
namespace {
bool frozenTime = false;
}
extern "C" time_t time(time_t* out) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const time_t value = frozenTime ? time_t{1700000000} : now.tv_sec;
  if (out) *out = value;
  return value;
}

namespace zep::engine::testing {
namespace {

struct Layout {
  const char* name;
  uint32_t blockSize;
  uint32_t minimum, maximum;  // minimum == maximum: fixed-length records
  uint32_t version;
  uint32_t dataCompression;
  bool duplicates;
  uint32_t fileFlags;
  uint32_t records;
  uint32_t poolSize;
  bool grows = false;  // mostly WRITEs after the first READs: the file outgrows its mapping
};

// Each layout with each damage and each workload is one case (the cases spread over the cores).
constexpr Layout kLayouts[] = {
    {"512 fixed", 512, 60, 60, 0, 0, true, 0, 6000, 64000},
    {"1024 var v4 compressed", 1024, 20, 300, 4, 2, true, 0, 4000, 96000},
    {"4096 var v3", 4096, 30, 800, 3, 1, false, 0, 3000, 128000},
    {"4096 fixed v4 compressed", 4096, 200, 200, 4, 2, false, 0, 6000, 48000},
    {"16384 var v4 compressed", 16384, 100, 3000, 4, 2, true, 0, 6000, 300000},
    {"32768 var v0", 32768, 200, 3500, 0, 1, true, 0, 3000, 700000},
    {"65024 var v4", 65024, 200, 3500, 4, 1, true, 0, 3000, 1400000},
    {"atomic 4096", 4096, 30, 600, 0, 2, true, 0x4000, 12000, 400000},
    {"512 growing v4", 512, 100, 200, 4, 1, true, 0, 3000, 64000, true},
};

// Seeded mixed workloads over files far larger than the pool, opened WITH LOCK or shared, run
// once with the file read through its mapping (data blocks then read in place, a shared file's
// while its file lock is held) and the slot places of data blocks kept, and once with neither:
// every answer, the pool's lists and statistics at checkpoints, and the file's bytes must agree.
// Damage written on the disk behind the open is not a change the places follow (as blocks the
// pool keeps, they may then hide damage before the record): both runs of a damaged file keep
// them, and only the mapping differs.
// The workloads: shared opens take the lock-free attempts and the file lock for each request.
struct Workload {
  unsigned seed;
  bool withLock;
  const char* name;
};
constexpr Workload kWorkloads[] = {{1, true, "seed1_with_lock"}, {3, true, "seed3_with_lock"}, {1, false, "seed1_shared"}};

class InPlaceReads : public IndexedOpsTest, public ::testing::WithParamInterface<std::tuple<size_t, int, size_t>> {
 public:
  enum class Damage { kNone, kFlipped, kFlippedVerified };
  static constexpr const char* kDamageNames[] = {"undamaged", "flipped", "flipped_verified"};

  // Every layout, damage and workload, but shared opens of verified files.
  static std::vector<ParamType> Cases() {
    std::vector<ParamType> cases;
    for (size_t layout = 0; layout < std::size(kLayouts); ++layout)
      for (int damage = 0; damage < 3; ++damage)
        for (size_t workload = 0; workload < std::size(kWorkloads); ++workload)
          if (kWorkloads[workload].withLock || static_cast<Damage>(damage) != Damage::kFlippedVerified)
            cases.emplace_back(layout, damage, workload);
    return cases;
  }

  static std::string CaseName(const ::testing::TestParamInfo<ParamType>& info) {
    std::string name = std::string(kLayouts[std::get<0>(info.param)].name) + "_" + kDamageNames[std::get<1>(info.param)] +
                       "_" + kWorkloads[std::get<2>(info.param)].name;
    for (char& c : name)
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
  }

 protected:

  static std::string Key(uint32_t k) {
    char text[8];
    std::snprintf(text, sizeof text, "%06u", k % 1000000);
    return text;
  }
  std::string Alternate(std::mt19937& rng, uint32_t k, bool duplicates) {
    char text[8];
    if (duplicates)
      std::snprintf(text, sizeof text, "A%05u", static_cast<uint32_t>(rng() % 97));
    else
      std::snprintf(text, sizeof text, "B%05u", static_cast<uint32_t>((k * 31 + rng() % 4096) % 100000));
    return text;
  }
  std::string MakeRecord(std::mt19937& rng, const Layout& l, uint32_t k) {
    const uint32_t length = l.minimum == l.maximum ? l.maximum : l.minimum + rng() % (l.maximum - l.minimum + 1);
    std::string r = Key(k) + Alternate(rng, k, l.duplicates);
    // Runs of spaces and zeros among letters: the compressed form has all its kinds of pieces.
    while (r.size() < length) {
      const uint32_t kind = rng() % 4, run = 1 + rng() % 40;
      const char c = kind == 0 ? ' ' : kind == 1 ? '0' : static_cast<char>('a' + rng() % 26);
      r.append(std::min<size_t>(run, length - r.size()), c);
    }
    r.resize(length);
    return r;
  }

  IndexedShape ShapeOf(const Layout& l) {
    IndexedShape shape;
    shape.keys = {{{{0, 6}}, false}, {{{6, 6}}, l.duplicates}};
    shape.maximum = l.maximum;
    if (l.minimum != l.maximum) shape.minimum = l.minimum;
    shape.version = l.version;
    shape.fileFlags = l.fileFlags;
    shape.dataCompression = l.dataCompression;
    shape.blockSize = l.blockSize;
    return shape;
  }

  static std::string PoolPicture(IoPfdt* pfdt) {
    std::string s;
    const char* broken = "";
    if (!CheckBufferPool(&broken)) s += std::string("broken: ") + broken + ";";
    const PoolStatistics& st = BufferPoolStatistics();
    s += "reads " + std::to_string(st.diskReads) + "/" + std::to_string(st.bytesRead) + " writes " +
         std::to_string(st.diskWrites) + "/" + std::to_string(st.bytesWritten) + " flushes " +
         std::to_string(st.flushes) + " mode " + std::to_string(pfdt->buffers.dataBlockMode) + " hits " +
         std::to_string(pfdt->buffers.dataBlockHits) + " misses " + std::to_string(pfdt->buffers.dataBlockMisses);
    auto one = [](const IoBlockBuffer* r) {
      return " " + std::to_string(r->unitIndex) + ":" + std::to_string(r->base.blockNumber) + ":" +
             std::to_string(r->flags) + ":" + std::to_string(r->inxType) + ":" + std::to_string(r->headByte) + ":" +
             std::to_string(r->validLength);
    };
    IoBlockBuffer* head = pfdt->buffers.ringHead;
    if (!head) return s + " no ring";
    s += " ring";
    const IoBlockBuffer* run = head;
    do {
      s += one(run);
      run = run->ringNext;
    } while (run != head && run != nullptr);
    s += " lru";
    for (const IoBlockBuffer* r = head->lruNext; r != nullptr && r != head; r = r->lruNext)
      s += r->pfdt == nullptr ? std::string(" H") : one(r);
    return s;
  }

  IoPfdt* OurPfdt() {
    for (IoPfdt* p = FirstPfdt(); p != nullptr; p = p->next)
      if (p->os.name.find("ix.dat") != std::string::npos) return p;
    return FirstPfdt();
  }

  // One byte of each data block changed on the disk through a descriptor of its own.
  void DamageDataBlocks(uint32_t blockSize, uint32_t seed, std::vector<std::string>* log) {
    const std::string bytes = ReadFileBytes(Path());
    log->push_back("disk " + std::to_string(std::hash<std::string>{}(bytes)));
    const int fd = ::open(Path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (size_t at = blockSize; at + blockSize <= bytes.size(); at += blockSize) {
      seed = seed * 1103515245u + 12345u;
      const uint8_t type = static_cast<uint8_t>(bytes[at + 1]) & 0x0F;
      const uint32_t r = seed >> 8;
      if (type != 6 && type != 7) {
        // Now and then an entry of an index block: a record address may then name any block.
        if (type == 1 || type == 11 || (seed >> 16) % 16 != 0) continue;
        const size_t offset = 2 + r % std::min<uint32_t>(blockSize - 2, 200);
        const char flipped = static_cast<char>(bytes[at + offset] ^ (1 + (seed >> 24) % 255));
        EXPECT_EQ(::pwrite(fd, &flipped, 1, static_cast<off_t>(at + offset)), 1);
        continue;
      }
      if ((seed >> 16) % 3 != 0) continue;
      // Mostly the header and the first slots, now and then anywhere, the underfoot included;
      // one block in eight becomes a block of another type (an index or a key information block).
      const bool retyped = (seed >> 12) % 8 == 0;
      const size_t offset = retyped ? 1 : r % 4 == 0 ? r % blockSize : 2 + r % std::min<uint32_t>(blockSize - 2, 64);
      const char flipped = retyped ? static_cast<char>((bytes[at + 1] & 0xF0) | (1 + (seed >> 24) % 5))
                                   : static_cast<char>(bytes[at + offset] ^ (1 + (seed >> 24) % 255));
      EXPECT_EQ(::pwrite(fd, &flipped, 1, static_cast<off_t>(at + offset)), 1);
    }
    ::close(fd);
  }

  struct Run {
    std::vector<std::string> log;
    std::string bytes;
    uint64_t inPlace = 0;
    uint64_t reservedFirst = 0, reservedLast = 0;  // the mapping's reservation
  };

  Run Walk(const Layout& l, const std::string& initial, bool mapped, bool withLock, Damage damage, uint32_t seed,
           uint32_t steps) {
    Run out;
    std::vector<std::string>& log = out.log;
    WriteFileBytes(Path(), initial);
    frozenTime = true;
    TheFileSettings().verifyFileIntegrity = damage == Damage::kFlippedVerified;
    FreeBufferPool();
    EXPECT_EQ(InitBufferPool(l.poolSize), 0u);
    const IndexedShape shape = ShapeOf(l);
    uint32_t h = 0;
    // Seed 3 opens the file INPUT (its updates answer as refused), the others I-O.
    const FapStatus opened = Open((seed == 3 ? kKeyedInput : kKeyedInOut) | (withLock ? kOpnWithLock : 0), &h, shape);
    log.push_back("open " + FormatFapStatus(opened));
    if (opened != 0) return out;
    IoPfdt* pfdt = OurPfdt();
    if (!mapped) pfdt->os.options &= ~kOsMapReads;
    KeepDataSlotPlaces(mapped || damage != Damage::kNone);
    const uint64_t inPlaceBefore = OsMappedReadsInPlace();
    std::mt19937 rng(seed);
    std::map<uint32_t, std::string> model;  // what the answers say is in the file
    for (uint32_t k = 0; k < l.records; ++k) model[(k * 7919u) % (l.records * 2)] = "";
    auto someKey = [&]() -> uint32_t {
      if (rng() % 8 == 0 || model.empty()) return rng() % (l.records * 2);
      auto it = model.lower_bound(rng() % (l.records * 2));
      return it == model.end() ? model.begin()->first : it->first;
    };
    auto note = [&](const char* what, FapStatus status, const std::string& record) {
      log.push_back(std::string(what) + " " + FormatFapStatus(status) +
                    (status == 0 || FapStatusByte(status) == 0 ? " " + record : ""));
    };
    auto readRun = [&](uint32_t count) {
      const bool backward = rng() % 2;
      for (uint32_t i = 0; i < count; ++i) {
        std::string r;
        const FapStatus status = ReadNext(h, &r, backward ? FapFunc::ReadPrevious : FapFunc::ReadNext);
        note(backward ? "prev" : "next", status, r);
        if (status != 0) break;
      }
    };
    const uint32_t damageAt = damage == Damage::kNone ? UINT32_MAX : steps / 2;
    for (uint32_t step = 0; step < steps; ++step) {
      if (step == damageAt) DamageDataBlocks(l.blockSize, seed, &log);
      if (step % 250 == 0) log.push_back(PoolPicture(pfdt));
      // The first steps read at random, so that the pool soon forgets data blocks at release.
      if (step == 700) out.reservedFirst = pfdt->os.readMapping.reserved;
      const uint32_t choice = step < 700 ? 0 : l.grows && rng() % 10 < 7 ? 99 : rng() % 100;
      std::string r;
      if (choice < 30) {
        const uint32_t k = someKey();
        // One READ in four takes the record's lock.
        note("read", ReadKey(h, 0, Key(k), &r, rng() % 4 == 0 ? 0 : kRdNoLock), r);
      } else if (choice < 40) {
        const std::string alt = Alternate(rng, someKey(), l.duplicates);
        note("read2", ReadKey(h, 1, alt, &r), r);
      } else if (choice < 52) {
        static constexpr uint32_t kRelations[] = {0x00, 0x10, 0x20, 0x30, 0x40, 0x60, 0x30 | 0x04, 0x60 | 0x08};
        const uint32_t relation = kRelations[rng() % 8];
        const uint8_t keyNumber = rng() % 2;
        const std::string value = keyNumber == 0 ? Key(someKey()) : Alternate(rng, someKey(), l.duplicates);
        const uint8_t used = static_cast<uint8_t>(rng() % 3 == 0 ? 1 + rng() % 6 : 6);
        note("start", Start(h, keyNumber, relation, value, used), "");
        readRun(rng() % 16 == 0 ? 400 : 1 + rng() % 30);
      } else if (choice < 62) {
        readRun(1 + rng() % 10);
      } else if (choice < 77) {
        const uint32_t k = someKey();
        const std::string record = MakeRecord(rng, l, k);
        const FapStatus status = Rewrite(h, record);
        note("rewrite", status, "");
        if (status == 0) model[k] = record;
      } else if (choice < 87) {
        const uint32_t k = someKey();
        std::string record = Key(k);
        record.resize(l.maximum, ' ');
        const FapStatus status = Delete(h, record);
        note("delete", status, "");
        if (status == 0) model.erase(k);
      } else {
        const uint32_t k = rng() % (l.records * (l.grows ? 20 : 2));
        const std::string record = MakeRecord(rng, l, k);
        const FapStatus status = Write(h, record);
        note("write", status, "");
        if (status == 0) model[k] = record;
      }
    }
    log.push_back(PoolPicture(pfdt));
    out.inPlace = OsMappedReadsInPlace() - inPlaceBefore;
    out.reservedLast = pfdt->os.readMapping.reserved;
    log.push_back("close " + FormatFapStatus(Close(h)));
    out.bytes = ReadFileBytes(Path());
    TheFileSettings().verifyFileIntegrity = false;
    KeepDataSlotPlaces(true);
    frozenTime = false;
    return out;
  }

  std::string MakeFile(const Layout& l, uint32_t seed) {
    std::mt19937 rng(seed);
    FreeBufferPool();
    EXPECT_EQ(InitBufferPool(l.poolSize), 0u);
    uint32_t h = 0;
    const FapStatus opened = Open(kKeyedOutput, &h, ShapeOf(l));
    EXPECT_EQ(opened, 0u) << FormatFapStatus(opened);
    for (uint32_t k = 0; k < l.records; ++k) {
      const FapStatus status = Write(h, MakeRecord(rng, l, (k * 7919u) % (l.records * 2)));
      EXPECT_TRUE(status == 0 || status == FapStatusOf(22)) << FormatFapStatus(status);
    }
    EXPECT_EQ(Close(h), 0u);
    return ReadFileBytes(Path());
  }
};

TEST_P(InPlaceReads, MixedWorkloadsAnswerAlikeWithAndWithoutTheMapping) {
  if (!MappableDirectory(dir_.path())) GTEST_SKIP() << "the scratch directory's file system is not mapped";
  const Layout& l = kLayouts[std::get<0>(GetParam())];
  const Damage damage = static_cast<Damage>(std::get<1>(GetParam()));
  capacity_ = l.maximum;
  const std::string initial = MakeFile(l, 17);
  const auto [seed, withLock, workloadName] = kWorkloads[std::get<2>(GetParam())];
  SCOPED_TRACE(std::string(l.name) + " damage " + std::to_string(static_cast<int>(damage)) + " " + workloadName);
  const Run with = Walk(l, initial, true, withLock, damage, seed, l.grows ? 16000 : 3000);
  const Run without = Walk(l, initial, false, withLock, damage, seed, l.grows ? 16000 : 3000);
  if (l.grows && seed != 3) {
    EXPECT_GT(with.reservedLast, with.reservedFirst) << "the mapping was never enlarged";
  }
  size_t i = 0;
  while (i < with.log.size() && i < without.log.size() && with.log[i] == without.log[i]) ++i;
  if (i < with.log.size() || i < without.log.size())
    ADD_FAILURE() << "answer " << i
                  << " differs:\n  mapped:   " << (i < with.log.size() ? with.log[i].substr(0, 600) : "(none)")
                  << "\n  unmapped: " << (i < without.log.size() ? without.log[i].substr(0, 600) : "(none)");
  std::string where;
  for (size_t b = 0, shown = 0; b < std::min(with.bytes.size(), without.bytes.size()) && shown < 12; ++b)
    if (with.bytes[b] != without.bytes[b]) {
      where += " " + std::to_string(b / l.blockSize) + "+" + std::to_string(b % l.blockSize);
      ++shown;
    }
  EXPECT_TRUE(with.bytes == without.bytes)
      << "file bytes differ (sizes " << with.bytes.size() << ", " << without.bytes.size() << "):" << where;
  EXPECT_EQ(without.inPlace, 0u);
  if (l.fileFlags == 0) {
    EXPECT_GT(with.inPlace, 500u);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, InPlaceReads, ::testing::ValuesIn(InPlaceReads::Cases()), InPlaceReads::CaseName);

}  // namespace
}  // namespace zep::engine::testing
