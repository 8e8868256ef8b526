// Seeded workloads over an indexed file WITH LOCK and a small pool, CLOSE and OPEN again in
// between (now and then as two INPUT connectors of this process), run with the slot places of
// data blocks kept and without: every answer and the file's bytes must agree.
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/indexed/store/record_store.h"
#include "engine/files/pool/block_pool.h"
#include "engine/host/local_file_services.h"
#include "tests/support/file_test_support.h"
#include "tests/engine/files/indexed/indexed_driver.h"

namespace zep::engine {
namespace {

using namespace testing;

// One workload: the file's shape, how many records go in, and the size given to the buffer pool.
// The minimum may not go below 14, because each record starts with an 8-byte prime key and a
// 6-byte alternate.
struct Layout {
  const char* name;
  uint32_t blockSize;
  uint32_t minimum, maximum;
  bool compression;
  uint32_t records;
  uint32_t poolSize;
  // Lengths of a few steps only, filled with bytes laid out as slot headers of small numbers:
  // blocks often keep their used length through changes, and a walk that starts in the middle
  // of a record finds slots there.
  bool slotLike = false;
};

// The prime key is bytes 0 to 7 and unique; the alternate is bytes 8 to 13 and allows duplicates.
// MakeRecord must keep to the same offsets.
IxFileDescription DescriptionOf(const Layout& l) {
  IxFileDescription d;
  d.variable = true;
  d.minimumRecord = l.minimum;
  d.maximumRecord = l.maximum;
  d.keys = {IndexedKey{{{0, 8}}, false}, IndexedKey{{{8, 6}}, true}};
  d.dataCompression = l.compression;
  d.blockSize = l.blockSize;
  return d;
}

// With 61 possible values and thousands of records, each value gathers a long chain of duplicates:
// 4000 records give about 65 per value.
std::string Alternate(std::mt19937& rng) {
  char text[8];
  std::snprintf(text, sizeof text, "A%05u", static_cast<uint32_t>(rng() % 61));
  return text;
}

// Takes its bytes from rng alone, so the same seed and key give the same record in both runs that
// are compared.
std::string MakeRecord(std::mt19937& rng, const Layout& l, uint32_t k) {
  // Slot-like lengths go in steps of 8 from the minimum: 24 to 64 gives the six lengths 24, 32,
  // 40, 48, 56 and 64. The other layouts draw any length between the limits, both included.
  const uint32_t length = l.slotLike ? l.minimum + 8 * (rng() % ((l.maximum - l.minimum) / 8 + 1))
                                     : l.minimum + rng() % (l.maximum - l.minimum + 1);
  std::string r = NumberedKey(k) + Alternate(rng);
  while (l.slotLike && r.size() < length) {
    const uint32_t skip = rng() % 6;
    // The fourth byte is the number of filler bytes appended next, so a walk that takes these four
    // bytes for a header steps exactly onto the following one.
    r += std::string{'\0', static_cast<char>(1 + rng() % 40), '\0', static_cast<char>(skip)};
    r.append(skip, 's');
  }
  // The loop above adds whole groups of 4 to 9 bytes and can overshoot; the excess is cut here.
  r.resize(std::min<size_t>(r.size(), length));
  while (r.size() < length) {
    // Runs of one character, up to 30 long, give the compressed layouts something to shorten.
    const uint32_t kind = rng() % 4, run = 1 + rng() % 30;
    const char c = kind == 0 ? ' ' : kind == 1 ? '0' : static_cast<char>('a' + rng() % 26);
    r.append(std::min<size_t>(run, length - r.size()), c);
  }
  r.resize(length);
  return r;
}

// Turns an answer into one line of text, so two runs compare as lists of strings. The record is
// added for status 0 only, and the space before it is part of what the test's final count searches
// for.
std::string Shown(const char* what, const IndexedResult& r) {
  std::string s = std::string(what) + " " + FormatFapStatus(r.status) + " " + std::to_string(r.info);
  if (r.status == 0) s += " " + r.record;
  if (r.duplicate) s += " #" + std::to_string(*r.duplicate);
  return s;
}

struct WalkRun {
  std::vector<std::string> log;
  std::string bytes;
};

// Plays one seeded workload on a fresh copy of the file. No random draw depends on an answer, so
// two runs with the same seed ask the same requests even after their answers part.
WalkRun Walk(const Layout& l, const std::string& path, const std::string& initial, bool places, uint32_t seed,
             uint32_t steps) {
  WalkRun out;
  WriteFileBytes(path, initial);
  // A new pool for each walk: blocks held from the walk before, over the same path, must not
  // answer for the bytes just written.
  FreeBufferPool();
  EXPECT_EQ(InitBufferPool(l.poolSize), 0u);
  KeepDataSlotPlaces(places);
  FapClient client;
  const IxFileDescription d = DescriptionOf(l);
  IndexedConnector file(client, d), second(client, d);
  std::mt19937 rng(seed);
  std::vector<std::string>& log = out.log;
  bool readOnly = false;
  auto open = [&] {
    readOnly = rng() % 5 == 0;
    if (readOnly) {
      // Two connectors: the first WITH LOCK, the second joining it.
      log.push_back("open " + FormatFapStatus(file.Open(path, kKeyedInput | kOpnWithLock).status));
      log.push_back("open2 " + FormatFapStatus(second.Open(path, kKeyedInput).status));
    } else {
      log.push_back("open " + FormatFapStatus(file.Open(path, kKeyedInOut | kOpnWithLock).status));
    }
  };
  auto close = [&] {
    // The second connector is open only after an INPUT open, hence the test.
    if (second.IsOpen()) log.push_back("close2 " + FormatFapStatus(second.Close()));
    log.push_back("close " + FormatFapStatus(file.Close()));
  };
  // Half the keys near the last one: changes follow one another in the same blocks.
  uint32_t lastKey = 0;
  auto someKey = [&] {
    // Adding twice the record count before taking 8 away keeps the unsigned sum from wrapping.
    // With 4000 records, last key 3 and a draw of 0: 3 + 8000 - 8 = 7995, which is 8 keys back
    // around the end.
    lastKey = rng() % 2 ? (lastKey + l.records * 2 + rng() % 17 - 8) % (l.records * 2) : rng() % (l.records * 2);
    return lastKey;
  };
  open();
  for (uint32_t step = 0; step < steps; ++step) {
    if (step % 400 == 399) {
      close();
      open();
    }
    IndexedConnector& f = readOnly && rng() % 2 ? second : file;
    const uint32_t choice = rng() % 100;
    if (choice < 25) {
      log.push_back(Shown("read", f.ReadByKey(0, NumberedKey(someKey()))));
    } else if (choice < 33) {
      log.push_back(Shown("read2", f.ReadByKey(1, Alternate(rng))));
    } else if (choice < 48) {
      const uint32_t keyNumber = rng() % 2;
      const std::string value = keyNumber == 0 ? NumberedKey(someKey()) : Alternate(rng);
      static constexpr uint8_t kRelations[] = {IxRelation::GreaterEqual, IxRelation::Greater, IxRelation::LessEqual,
                                               IxRelation::Less, IxRelation::Equal};
      // A START that fails is still followed by reads, so the position it leaves behind is
      // compared too.
      log.push_back(Shown("start", f.Start(keyNumber, kRelations[rng() % 5], value)));
      const bool backward = rng() % 2;
      for (uint32_t i = 0, n = 1 + rng() % 40; i < n; ++i) {
        const IndexedResult r = backward ? f.ReadPrevious() : f.ReadNext();
        log.push_back(Shown(backward ? "prev" : "next", r));
        if (r.status != 0) break;
      }
    } else if (choice < 55) {
      for (uint32_t i = 0, n = 1 + rng() % 10; i < n; ++i) {
        const IndexedResult r = f.ReadNext();
        log.push_back(Shown("next", r));
        if (r.status != 0) break;
      }
    } else if (choice < 75) {
      // Changes are also asked while the file is open INPUT; the answers they get there are logged
      // like the others.
      const uint32_t k = someKey();
      log.push_back(Shown("rewrite", f.Rewrite(MakeRecord(rng, l, k))));
    } else if (choice < 85) {
      std::string key = NumberedKey(someKey());
      key.resize(l.minimum, ' ');
      log.push_back(Shown("delete", f.Delete(key)));
    } else {
      const uint32_t k = someKey();
      log.push_back(Shown("write", f.Write(MakeRecord(rng, l, k))));
    }
  }
  // The file must be closed before its bytes are read.
  close();
  out.bytes = ReadFileBytes(path);
  // The switch outlives this walk, so it is set back for whatever runs next.
  KeepDataSlotPlaces(true);
  return out;
}

// Each layout is one case (the cases spread over the cores).
const Layout kLayouts[] = {
    {"1024 compressed", 1024, 16, 200, true, 4000, 24000},
    {"4096 plain", 4096, 16, 400, false, 3000, 40000},
    {"8192 short records", 8192, 14, 40, false, 6000, 60000},  // record numbers past 127
    {"512 compressed", 512, 14, 120, true, 5000, 12000},
    {"2048 slot-like", 2048, 24, 64, false, 4000, 20000, true},
    {"1024 slot-like", 1024, 16, 48, false, 4000, 12000, true},
};

class SlotPlacesWorkload : public ::testing::TestWithParam<size_t> {};

TEST_P(SlotPlacesWorkload, AnswersAndBytesAgreeWithAndWithoutThePlaces) {
  InstallLocalFileServices();
  ExactBlockSizes exact;
  ScratchDirectory dir;
  const std::string path = dir.File("PLACES.IDX");
  const Layout& l = kLayouts[GetParam()];
  FreeBufferPool();
  ASSERT_EQ(InitBufferPool(l.poolSize), 0u);
  {
    FapClient client;
    IndexedConnector file(client, DescriptionOf(l));
    ASSERT_EQ(file.Open(path, kKeyedOutput).status, 0u);
    std::mt19937 rng(99);
    // 7919 shares no factor with twice the record count of these layouts, so the keys are
    // distinct, arrive out of order and fill half the key range. Later reads and writes thus meet
    // both present and absent keys.
    for (uint32_t k = 0; k < l.records; ++k) file.Write(MakeRecord(rng, l, (k * 7919u) % (l.records * 2)));
    ASSERT_EQ(file.Close(), 0u);
  }
  const std::string initial = ReadFileBytes(path);
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(std::string(l.name) + " seed " + std::to_string(seed));
    const WalkRun with = Walk(l, path, initial, true, seed, 4000);
    const WalkRun without = Walk(l, path, initial, false, seed, 4000);
    size_t i = 0;
    while (i < with.log.size() && i < without.log.size() && with.log[i] == without.log[i]) ++i;
    if (i < with.log.size() || i < without.log.size())
      ADD_FAILURE() << "answer " << i
                    << " differs:\n  kept:     " << (i < with.log.size() ? with.log[i].substr(0, 300) : "(none)")
                    << "\n  not kept: " << (i < without.log.size() ? without.log[i].substr(0, 300) : "(none)");
    // EXPECT_TRUE keeps a failure from printing both whole files, as EXPECT_EQ would.
    EXPECT_TRUE(with.bytes == without.bytes) << "file bytes differ";
    // Two runs that merely fail alike would also agree; this count makes sure that many requests
    // really returned a record.
    uint32_t answered = 0;
    for (const std::string& s : with.log) answered += s.find(" K0") != std::string::npos;
    EXPECT_GT(answered, 1000u) << "too few records read";
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SlotPlacesWorkload, ::testing::Range<size_t>(0, std::size(kLayouts)));

}  // namespace
}  // namespace zep::engine
