// Fuzz target: small indexed files with atomic updates, cut at every write of a recorded
// workload (so their rings hold complete and incomplete logged operations, their maps are
// written or not and their KIBs are in each log state), with mutations aimed at the log map
// blocks, the ring and the KIB's log fields, opened through the file manager's handlers so that
// recovery runs. Every key is read both ways and by key, a few records are written, rewritten
// and deleted, the file is closed, opened again and read, and the disk check runs.
//
// Input: two bytes choose the base file, one byte of options (bit 0: open INPUT first, which
// recovers under a read lock and applies nothing), then mutations of five bytes each
// (log_area_mutation.h).
//
// Faults: a crash, a sanitizer report or a hang; damage to the log map alone that is not
// repaired from the ring (an open or a request that fails, an acknowledged operation lost);
// and, when every changed block is one whose damage recovery can see (a map block, or a block
// that fails its checksum), a run whose every request answered as usual although the file
// showed no whole state of the workload (a torn operation), an update answered other than on
// the model of that state, a reopened file that differs from the model, or a disk check that
// finds problems. Blocks re-sealed into sound-looking ones may describe anything: there only
// the first kind counts (ZEP_LOGFUZZ_REPORT=1 prints what the disk check found).
//
// Environment: ZEP_LOGFUZZ_SEEDS=DIR writes a seed corpus into DIR and ends;
// ZEP_LOGFUZZ_BASES=DIR also writes the base files (for kvfcheck --dump); ZEP_LOGFUZZ_RESEAL=
// all or none overrides the re-seal bit of every mutation; ZEP_LOGFUZZ_KEEP=PATH keeps the
// file of the last input as it was made (PATH.before) and as the run left it (PATH.after);
// ZEP_LOGFUZZ_SKIP=DIGITS leaves out the mutation kinds named (0-8, as in log_area_mutation.h).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "engine/files/indexed/format_check.h"
#include "engine/files/indexed/open.h"
#include "engine/files/os/write_faults.h"
#include "engine/host/local_file_services.h"
#include "fuzz/atomic/log_area_mutation.h"
#include "tests/engine/files/indexed/log/crash_workload.h"

using namespace zep::engine;
using namespace zep::engine::testing;
using zep::engine::fuzzing::LogLayout;
using zep::engine::fuzzing::LogMutator;

namespace {

struct BaseFile {
  const CrashWorkload* workload = nullptr;
  std::string bytes;
  LogLayout layout;
  size_t acknowledged = 0;  // operations acknowledged before the cut
};

std::vector<CrashWorkload>& Workloads() {
  static std::vector<CrashWorkload> workloads;
  return workloads;
}
std::vector<BaseFile>& Bases() {
  static std::vector<BaseFile> bases;
  return bases;
}

std::string ScratchPath(const char* what) {
  const char* dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string name = std::string(dir) + "/zep-logfuzz-" + what + "-XXXXXX";
  int fd = ::mkstemp(name.data());
  if (fd >= 0) ::close(fd);
  return name;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
bool WriteWhole(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = bytes.empty() || ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return written;
}

// Records the workload's writes on a fresh file and keeps the file as it stands after each write
// (and, for every third, with the first half of the next write torn in); duplicates dropped.
void AddBases(const CrashWorkload& w) {
  std::string path = ScratchPath("base");
  ::unlink(path.c_str());
  if (MakeCrashFile(w, path) != 0) return;
  std::string initial = ReadWhole(path);
  std::vector<size_t> acknowledgedAt;
  StartWriteRecording();
  {
    FapClient client;
    IndexedConnector file(client, w.description);
    if (file.Open(path, kKeyedInOut).status == 0) {
      for (const CrashOperation& op : w.operations) {
        if (PlayOperation(file, op).status != 0) break;
        acknowledgedAt.push_back(RecordedWriteEvents());
      }
      IgnoreStatus(file.Close());
    }
  }
  std::vector<RecordedFileEvent> events = StopWriteRecording();
  ::unlink(path.c_str());
  std::set<std::string> seen;
  std::string image = initial;
  auto keep = [&](const std::string& bytes, size_t eventsDone) {
    if (!seen.insert(bytes).second) return;
    BaseFile base;
    base.workload = &w;
    base.bytes = bytes;
    if (!zep::engine::fuzzing::ReadLogLayout(bytes, &base.layout)) return;
    for (size_t at : acknowledgedAt) base.acknowledged += at <= eventsDone ? 1 : 0;
    Bases().push_back(std::move(base));
  };
  auto apply = [](std::string* to, const RecordedFileEvent& e, size_t length) {
    if (to->size() < e.offset + length) to->resize(e.offset + length, '\0');
    to->replace(e.offset, length, reinterpret_cast<const char*>(e.bytes.data()), length);
  };
  keep(image, 0);
  for (size_t i = 0, writes = 0; i < events.size(); ++i) {
    const RecordedFileEvent& e = events[i];
    if (e.barrier || e.file != path) continue;
    if (++writes % 3 == 0 && e.bytes.size() >= 2) {
      std::string torn = image;
      apply(&torn, e, e.bytes.size() / 2);
      keep(torn, i);
    }
    apply(&image, e, e.bytes.size());
    keep(image, i + 1);
  }
}

void MakeBases() {
  // Lazy application over a ring that wraps; and FORCE-CLOSED, which applies every operation.
  Workloads().reserve(2);
  Workloads().push_back(MakeCrashWorkload(CrashFile(true), 12, 16, 0x10f));
  IxFileDescription forced = CrashFile(true);
  forced.forceFlags = *forced.forceFlags | kKitForceClosed;
  Workloads().push_back(MakeCrashWorkload(forced, 8, 6, 0x20f));
  for (const CrashWorkload& w : Workloads()) AddBases(w);
}

void WriteSeeds(const std::string& dir) {
  // Each base unchanged, and for a few bases one mutation of every kind, plain and re-sealed.
  for (size_t i = 0; i < Bases().size(); ++i) {
    std::string plain = {static_cast<char>(i >> 8), static_cast<char>(i), 0};
    WriteWhole(dir + "/base-" + std::to_string(i), plain);
    if (i % 7 != 3) continue;
    for (uint8_t kind = 0; kind < 9; ++kind)
      for (uint8_t seal : {0, 0x80}) {
        std::string seed = plain;
        seed += {static_cast<char>(kind | seal), 1, 1, 0, 3};
        WriteWhole(dir + "/base-" + std::to_string(i) + "-kind" + std::to_string(kind) + (seal ? "-sealed" : ""), seed);
      }
  }
}

[[noreturn]] void Fault(const BaseFile& base, const char* what, const std::string& detail) {
  std::fprintf(stderr, "logfuzz fault: %s (%zu of %zu operations acknowledged at the cut)%s\n", what, base.acknowledged,
               base.workload->operations.size(), detail.c_str());
  std::abort();
}

std::string Describe(const std::vector<std::string>& problems) {
  std::string text;
  for (size_t i = 0; i < problems.size() && i < 6; ++i) text += "\n  " + problems[i];
  return text;
}

std::string ScanSummary(const std::vector<std::vector<std::string>>& scans) {
  std::string text;
  for (size_t k = 0; k < scans.size(); ++k)
    text += " key " + std::to_string(k) + ": " + std::to_string(scans[k].size());
  return text;
}

bool Ordinary(FapStatus s) { return s == 0 || s == kIxAtEnd || s == kIxNotFound || s == kIxDuplicate; }

// Reads every record backwards by every key, and each record of the prime-key order by its
// unique keys; false at a status that is not an ordinary answer, or a record that differs.
bool ReadBackAndByKey(IndexedConnector& file, const std::vector<std::string>& primeOrder) {
  const IxFileDescription& d = file.description();
  for (uint32_t k = 0; k < d.keys.size(); ++k) {
    IndexedResult started = file.Start(k, IxRelation::Last, std::string(KeyLengthOf(d.keys[k]), '\0'));
    if (!Ordinary(started.status)) return false;
    for (size_t n = 0; started.status == 0 && n <= primeOrder.size(); ++n) {
      IndexedResult r = file.ReadPrevious();
      if (r.status == kIxAtEnd) break;
      if (r.status != 0) return false;
    }
  }
  for (const std::string& record : primeOrder)
    for (uint32_t k = 0; k < d.keys.size(); ++k) {
      if (d.keys[k].duplicates) continue;
      IndexedResult r = file.ReadByKey(k, KeyValueOf(d.keys[k], record));
      if (r.status != 0 || r.record != record) return false;
    }
  return true;
}

// New records, one rewrite and one delete, on the file and the model alike; false when an
// answer differs from the model's. A failure status is also handed to `noise`.
template <typename Noise>
bool UpdateAFew(IndexedConnector& file, IndexedModel* model, const std::vector<std::string>& primeOrder, uint8_t salt,
                Noise noise) {
  auto same = [&](const char* what, FapStatus got, FapStatus expected) {
    if (!Ordinary(got)) noise(what, got);
    return got == expected;
  };
  std::vector<std::string> writes = {CrashRecordOf(99000 + salt, salt % 5, 0, 900),
                                     CrashRecordOf(99300 + salt, (salt + 2) % 5, 0, 901)};
  bool asModel = true;
  for (const std::string& record : writes)
    asModel = same("write", file.Write(record).status, model->Write(record).status) && asModel;
  if (!primeOrder.empty()) {
    std::string rewritten = primeOrder[salt % primeOrder.size()];
    rewritten.replace(6, 6, "G00004");
    rewritten.replace(40, 8, "rewrite.");
    asModel = same("rewrite", file.Rewrite(rewritten).status, model->Rewrite(rewritten).status) && asModel;
    const std::string& doomed = primeOrder[(salt + primeOrder.size() / 2) % primeOrder.size()];
    asModel = same("delete", file.Delete(doomed).status, model->Delete(doomed.substr(0, 6)).status) && asModel;
  }
  return asModel;
}

// What one run of the handlers over a mutated file saw.
struct Outcome {
  bool opened = false;                // the OPEN I-O succeeded
  bool quiet = true;                  // every request answered as usual (no failure status)
  std::string noise;                  // the first request that did not
  int state = -1;                     // the workload state the recovered file showed, -1 none
  bool readOnlyWhole = true;          // the read-only open (when made) showed a whole state
  bool updatesAsModel = true;         // the updates answered as on the model of that state
  bool reopenedAsModel = true;        // the file reopened holds the model's records
  bool markedDamaged = false;         // the KIB's damaged flag at the end
  std::vector<std::string> problems;  // the disk check at the end
  std::string detail;
};

void Noise(Outcome* out, const std::string& what, FapStatus status) {
  if (out->quiet) out->noise = " " + what + ": " + FormatFapStatus(status);
  out->quiet = false;
}

// Opens the file (INPUT first when asked), reads it every way, updates a few records on it and
// on the model of the state it shows, closes, reopens and reads it, and runs the disk check.
void RunOnce(const CrashWorkload& w, const std::string& path, uint8_t options, size_t highest, Outcome* out) {
  FapClient client;
  IndexedConnector file(client, w.description);
  FapStatus failure = 0;
  if (options & 1) {
    IndexedResult opened = file.Open(path, kKeyedInput);
    if (opened.status == 0) {
      auto scans = ScanEveryKey(file, &failure);
      if (failure != 0) Noise(out, "read-only scan", failure);
      out->readOnlyWhole = failure != 0 || MatchingState(w, scans, 0, highest) >= 0;
      if (FapStatus closed = file.Close()) Noise(out, "read-only close", closed);
    } else {
      Noise(out, "read-only open", opened.status);
    }
  }
  IndexedResult opened = file.Open(path, kKeyedInOut);
  out->opened = opened.status == 0;
  if (out->opened) {
    auto scans = ScanEveryKey(file, &failure);
    if (failure != 0) Noise(out, "scan", failure);
    out->state = MatchingState(w, scans, 0, highest);
    out->detail =
        ScanSummary(scans) + "; any state: " + std::to_string(MatchingState(w, scans, 0, w.states.size() - 1));
    if (!ReadBackAndByKey(file, scans[0])) Noise(out, "reading back or by key", 0);
    IndexedModel model(w.description);
    if (out->state >= 0) model = w.states[static_cast<size_t>(out->state)];
    model.Reopen();
    out->updatesAsModel =
        UpdateAFew(file, &model, scans[0], options >> 1, [&](const char* what, FapStatus s) { Noise(out, what, s); });
    if (FapStatus closed = file.Close()) Noise(out, "close", closed);
    if (file.Open(path, kKeyedInOut).status == 0) {
      auto again = ScanEveryKey(file, &failure);
      if (failure != 0) Noise(out, "scan after the reopen", failure);
      for (uint32_t k = 0; k < again.size() && out->state >= 0; ++k)
        out->reopenedAsModel = out->reopenedAsModel && again[k] == model.InKeyOrder(k);
      if (FapStatus closed = file.Close()) Noise(out, "close after the reopen", closed);
    } else {
      Noise(out, "reopen", 0);
    }
  } else {
    Noise(out, "open", opened.status);
  }
  IndexedFileCheck check = CheckIndexedFile(path, false);
  out->markedDamaged = check.headerRead && (check.kit.kitFlags & kKitDamaged) != 0;
  out->problems = check.problems;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InstallLocalFileServices();
  TheIndexedFileSettings().minimumBlockSize = 0;
  TheIndexedFileSettings().roundToNiceBlockSize = false;
  MakeBases();
  if (Bases().empty()) {
    std::fprintf(stderr, "logfuzz: no base files could be made\n");
    std::abort();
  }
  if (const char* dir = std::getenv("ZEP_LOGFUZZ_BASES"))
    for (size_t i = 0; i < Bases().size(); ++i)
      WriteWhole(std::string(dir) + "/base-" + std::to_string(i) + ".dat", Bases()[i].bytes);
  if (const char* dir = std::getenv("ZEP_LOGFUZZ_SEEDS")) {
    WriteSeeds(dir);
    std::fprintf(stderr, "logfuzz: %zu base files, seeds written to %s\n", Bases().size(), dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = ScratchPath("file");
  static const std::string resealMode = std::getenv("ZEP_LOGFUZZ_RESEAL") ? std::getenv("ZEP_LOGFUZZ_RESEAL") : "";
  static const bool report = std::getenv("ZEP_LOGFUZZ_REPORT") != nullptr;
  static const char* keep = std::getenv("ZEP_LOGFUZZ_KEEP");
  static const std::string skipped = std::getenv("ZEP_LOGFUZZ_SKIP") ? std::getenv("ZEP_LOGFUZZ_SKIP") : "";
  if (size < 3) return 0;
  const BaseFile& base = Bases()[(size_t{data[0]} << 8 | data[1]) % Bases().size()];
  const uint8_t options = data[2];
  std::string bytes = base.bytes;
  LogMutator mutator(base.layout, &bytes);
  mutator.Apply(data + 3, size - 3, resealMode == "all", resealMode == "none", skipped);
  const bool strict =
      zep::engine::fuzzing::OnlyDetectableDamage(base.layout, base.bytes, bytes, mutator.touchedAnything());
  const bool mapOnly = strict && zep::engine::fuzzing::OnlyMapChanged(base.layout, base.bytes, bytes);
  if (!WriteWhole(path, bytes)) return 0;
  if (keep) WriteWhole(std::string(keep) + ".before", bytes);

  const CrashWorkload& w = *base.workload;
  Outcome out;
  RunOnce(w, path, options, base.acknowledged + 1, &out);
  if (keep) WriteWhole(std::string(keep) + ".after", ReadWhole(path));

  // Damage to the map alone is repaired from the ring: the file shows the acknowledged
  // operations and perhaps the one in flight, exactly as without it.
  if (mapOnly) {
    if (!out.opened || !out.quiet) Fault(base, "damage to the log map alone is not repaired", out.noise);
    if (out.state < static_cast<int>(base.acknowledged)) Fault(base, "the recovered file lost operations", out.detail);
  }
  // Damage that recovery can see may be reported; a run that answered every request as usual
  // must have shown whole operations and left a sound file.
  if (strict && out.quiet && !out.markedDamaged) {
    if (out.state < 0) Fault(base, "the recovered file shows no whole state", out.detail);
    if (!out.readOnlyWhole) Fault(base, "a read-only open shows no whole state", out.detail);
    if (!out.updatesAsModel) Fault(base, "an update answered other than the model", "");
    if (!out.reopenedAsModel) Fault(base, "the reopened file differs from the model", "");
    if (!out.problems.empty()) Fault(base, "the disk check finds the file damaged", Describe(out.problems));
  }
  if (report && !strict && out.quiet && !out.markedDamaged && !out.problems.empty())
    std::fprintf(stderr, "logfuzz: sound-looking blocks, every answer ordinary, the disk check finds:%s\n",
                 Describe(out.problems).c_str());
  return 0;
}
