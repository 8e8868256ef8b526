// A simulated power loss over the real write path: the writes and durability barriers of a
// workload on an indexed file with atomic updates are recorded; each image a power loss could
// leave keeps every write up to the last barrier and a prefix, or a random subset with torn
// 512-byte sectors, of the writes after it. Every image, opened as a file again, shows the
// operations made durable by the barrier, perhaps some later ones, in order, and nothing else.
#include <gtest/gtest.h>

#include <random>

#include "engine/files/indexed/format_check.h"
#include "engine/files/indexed/open.h"
#include "engine/files/indexed/tree/format.h"
#include "engine/host/local_file_services.h"
#include "tests/engine/files/indexed/log/crash_workload.h"
#include "tests/support/file_test_support.h"

namespace zep::engine {
namespace {

using namespace testing;

constexpr uint32_t kSector = 512;

struct Recording {
  std::vector<RecordedFileEvent> events;  // of the workload's file only
  std::vector<size_t> acknowledgedAt;     // events recorded when operation i was acknowledged
};

Recording RecordWorkload(const CrashWorkload& w, const std::string& path) {
  Recording recording;
  FapClient client;
  IndexedConnector file(client, w.description);
  StartWriteRecording();
  EXPECT_EQ(file.Open(path, kKeyedInOut).status, 0u);
  for (const CrashOperation& op : w.operations) {
    EXPECT_EQ(PlayOperation(file, op).status, 0u);
    recording.acknowledgedAt.push_back(RecordedWriteEvents());
  }
  EXPECT_EQ(file.Close(), 0u);
  std::vector<RecordedFileEvent> all = StopWriteRecording();
  // Positions in `all` become positions among the file's own events.
  std::vector<size_t> ownBefore(all.size() + 1, 0);
  for (size_t i = 0; i < all.size(); ++i) {
    bool own = all[i].file == path;
    ownBefore[i + 1] = ownBefore[i] + (own ? 1 : 0);
    if (own) recording.events.push_back(std::move(all[i]));
  }
  for (size_t& at : recording.acknowledgedAt) at = ownBefore[at];
  return recording;
}

void Apply(const RecordedFileEvent& write, std::string* image, const std::vector<bool>* sectors = nullptr) {
  if (image->size() < write.offset + write.bytes.size()) image->resize(write.offset + write.bytes.size(), '\0');
  for (size_t s = 0; s * kSector < write.bytes.size(); ++s) {
    if (sectors && !(*sectors)[s]) continue;
    size_t length = std::min<size_t>(kSector, write.bytes.size() - s * kSector);
    image->replace(write.offset + s * kSector, length, reinterpret_cast<const char*>(write.bytes.data()) + s * kSector,
                   length);
  }
}

class PowerLossTest : public SmallBlockFileTest {
 protected:
};

TEST_F(PowerLossTest, EveryImageAPowerLossCouldLeaveRecoversToWholeOperations) {
  // Blocks of two sectors, so that a block can be torn; FORCE-CLOSED adds a barrier per update.
  for (bool forceClosed : {false, true}) {
    SCOPED_TRACE(forceClosed ? "FORCE-CLOSED" : "logged operations applied when the log fills");
    IxFileDescription description = CrashFile(true, 1024);
    if (forceClosed) description.forceFlags = *description.forceFlags | kKitForceClosed;
    const CrashWorkload w = MakeCrashWorkload(description, 8, 16, forceClosed ? 77 : 78);
    const std::string base = dir_.File("base.dat"), played = dir_.File("played.dat");
    ASSERT_EQ(MakeCrashFile(w, base), 0u);
    const std::string baseBytes = ReadFileBytes(base);
    WriteFileBytes(played, baseBytes);
    const Recording recording = RecordWorkload(w, played);
    const std::vector<RecordedFileEvent>& events = recording.events;
    ASSERT_FALSE(events.empty());
    std::mt19937_64 rng(forceClosed ? 5 : 6);
    size_t images = 0, tornKibs = 0, barriers = 0;
    std::string durable = baseBytes;  // every write before the last barrier
    size_t lastBarrier = 0;           // events before it
    for (size_t cut = 0; cut <= events.size(); ++cut) {
      if (cut > 0 && events[cut - 1].barrier) {
        for (size_t i = lastBarrier; i < cut; ++i)
          if (!events[i].barrier) Apply(events[i], &durable);
        lastBarrier = cut;
        ++barriers;
      }
      size_t first = 0, acknowledged = 0;
      for (size_t at : recording.acknowledgedAt) {
        if (at <= lastBarrier) ++first;
        if (at <= cut) ++acknowledged;
      }
      for (int variant = 0; variant < 3; ++variant) {
        SCOPED_TRACE(::testing::Message() << "power lost before event " << cut << " (last barrier before event "
                                          << lastBarrier << "), variant " << variant);
        std::string image = durable;
        std::string kept;  // the writes after the barrier that the image keeps
        for (size_t i = lastBarrier; i < cut; ++i) {
          if (events[i].barrier) continue;
          if (variant == 0) {  // the writes in their order, up to the cut
            Apply(events[i], &image);
          } else if (rng() % 2) {  // a subset, some of them torn
            kept += " " + std::to_string(i);
            std::vector<bool> sectors((events[i].bytes.size() + kSector - 1) / kSector, true);
            if (variant == 2)
              for (size_t s = 0; s < sectors.size(); ++s) sectors[s] = rng() % 2;
            Apply(events[i], &image, &sectors);
          }
        }
        const std::string path = dir_.File("image.dat");
        std::remove(path.c_str());
        WriteFileBytes(path, image);
        ++images;
        if (KibBlockTorn(image)) ++tornKibs;  // restored from its duplicates at the open
        FapClient client;
        IndexedConnector file(client, w.description);
        IndexedResult opened = file.Open(path, kKeyedInOut);
        ASSERT_EQ(opened.status, 0u) << FormatFapStatus(opened.status);
        FapStatus scanStatus = 0;
        auto scans = ScanEveryKey(file, &scanStatus);
        ASSERT_EQ(scanStatus, 0u) << FormatFapStatus(scanStatus);
        ASSERT_GE(MatchingState(w, scans, first, acknowledged + 1), 0)
            << "neither the " << first << " durable operations nor up to " << acknowledged + 1 << " (state "
            << MatchingState(w, scans, 0, w.states.size() - 1) << ") kept" << kept;
        ASSERT_EQ(file.Close(), 0u);
        std::vector<std::string> problems = CheckIndexedFile(path, false).problems;
        ASSERT_TRUE(problems.empty()) << problems.front();
      }
    }
    EXPECT_GT(barriers, 0u) << "the workload applies its log at least once";
    EXPECT_GT(tornKibs, 0u) << "some images hold a torn block 0";
    std::printf("%s: %zu images, %zu barriers, %zu with a torn block 0\n", forceClosed ? "FORCE-CLOSED" : "logged",
                images, barriers, tornKibs);
  }
}

}  // namespace
}  // namespace zep::engine
