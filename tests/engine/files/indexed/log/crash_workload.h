#pragma once
// A workload of WRITE, REWRITE and DELETE on a small indexed file with three keys (the prime
// key, a key with duplicates and a unique key), the model state after each operation, and the
// runner that plays it in a forked child that may be killed at any write: the child reports
// every acknowledged operation through a pipe, so the parent knows which states the file may
// show after the crash.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/files/indexed/tree/format.h"
#include "engine/files/os/write_faults.h"
#include "engine/files/pool/block_pool.h"
#include "engine/host/local_file_services.h"
#include "tests/engine/files/indexed/indexed_model.h"
#include "tests/support/scratch_directory.h"

namespace zep::engine::testing {

// Files of the crash runs live in memory when the system offers it: a killed process leaves
// its writes in the page cache, and barriers cost nothing there.
class CrashDirectory : public zep::test::ScratchDirectory {
 public:
  CrashDirectory() : ScratchDirectory("crash", "/dev/shm") {}
};

// Small-block files in a scratch directory, block sizes taken as given.
class SmallBlockFileTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallLocalFileServices(); }

  ExactBlockSizes blockSizes_;
  CrashDirectory dir_;
};

inline constexpr uint32_t kCrashRecord = 48;

// Prime key 0-5, group key 6-11 (duplicates), unique key 12-19, then text.
inline IxFileDescription CrashFile(bool atomic, uint32_t blockSize = 512) {
  IxFileDescription d;
  d.minimumRecord = d.maximumRecord = kCrashRecord;
  d.keys = {IndexedKey{{{0, 6}}, false}, IndexedKey{{{6, 6}}, true}, IndexedKey{{{12, 8}}, false}};
  d.blockSize = blockSize;
  d.fileVersion = 4;
  if (atomic) d.forceFlags = kForceFlagsAtomicIo;
  return d;
}

struct CrashOperation {
  enum Kind { kWrite, kRewrite, kDelete } kind;
  std::string record;  // DELETE: only its prime key counts
};

struct CrashWorkload {
  IxFileDescription description;
  std::vector<std::string> seed;  // written when the file is made
  std::vector<CrashOperation> operations;
  std::vector<IndexedModel> states;  // states[i]: after the first i operations
};

inline std::string CrashRecordOf(unsigned prime, unsigned group, unsigned version, unsigned stamp) {
  char text[kCrashRecord + 1];
  std::snprintf(text, sizeof text, "%06uG%05uU%06u%01u-op%05u-%-19s", prime, group, prime, version % 10, stamp, "data");
  return std::string(text, kCrashRecord);
}

// `seedRecords` records first, then `count` operations: WRITE while the file is small, else a
// random mix; every operation succeeds on the model.
// Prime keys are drawn from `primeFloor` .. `primeFloor` + `primeSpan` - 1 (six digits).
inline CrashWorkload MakeCrashWorkload(const IxFileDescription& description, size_t seedRecords, size_t count,
                                       uint64_t seed, unsigned primeFloor = 100000, unsigned primeSpan = 900000) {
  CrashWorkload w{description, {}, {}, {}};
  std::mt19937_64 rng(seed);
  IndexedModel model(description);
  std::vector<unsigned> live;
  std::map<unsigned, unsigned> versions;
  auto freshPrime = [&] {
    for (;;) {
      unsigned prime = static_cast<unsigned>(rng() % primeSpan + primeFloor);
      if (!model.Has(CrashRecordOf(prime, 0, 0, 0).substr(0, 6))) return prime;
    }
  };
  for (size_t i = 0; i < seedRecords; ++i) {
    unsigned prime = freshPrime();
    std::string record = CrashRecordOf(prime, static_cast<unsigned>(rng() % 5), 0, 0);
    model.Write(record);
    w.seed.push_back(record);
    live.push_back(prime);
  }
  w.states.push_back(model);
  for (size_t i = 1; i <= count; ++i) {
    uint64_t choice = rng() % 10;
    CrashOperation op{CrashOperation::kWrite, {}};
    if (live.size() < 4 || choice < 4) {
      unsigned prime = freshPrime();
      op.record = CrashRecordOf(prime, static_cast<unsigned>(rng() % 5), 0, static_cast<unsigned>(i));
      live.push_back(prime);
      model.Write(op.record);
    } else if (choice < 7) {
      unsigned prime = live[rng() % live.size()];
      op.kind = CrashOperation::kRewrite;
      op.record = CrashRecordOf(prime, static_cast<unsigned>(rng() % 5), ++versions[prime], static_cast<unsigned>(i));
      model.Rewrite(op.record);
    } else {
      size_t at = rng() % live.size();
      op.kind = CrashOperation::kDelete;
      op.record = CrashRecordOf(live[at], 0, 0, 0);
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
      model.Delete(op.record.substr(0, 6));
    }
    w.operations.push_back(op);
    w.states.push_back(model);
  }
  return w;
}

inline IndexedResult PlayOperation(IndexedConnector& file, const CrashOperation& op) {
  switch (op.kind) {
    case CrashOperation::kWrite:
      return file.Write(op.record);
    case CrashOperation::kRewrite:
      return file.Rewrite(op.record);
    default:
      return file.Delete(op.record);
  }
}

// Makes the file with the workload's seed records (OPEN OUTPUT, WRITE, CLOSE).
inline FapStatus MakeCrashFile(const CrashWorkload& w, const std::string& path) {
  FapClient client;
  IndexedConnector file(client, w.description);
  IndexedResult opened = file.Open(path, kKeyedOutput | kOpnWithLock);
  if (opened.status != 0) return opened.status;
  for (const std::string& record : w.seed)
    if (FapStatus status = file.Write(record).status) return status;
  return file.Close();
}

struct CrashRun {
  bool killed = false;  // ended by SIGKILL (else it ran to its end)
  int exitCode = 0;     // when not killed: 0, or where the child failed
  size_t acknowledged = 0;
};

// Child exit codes.
inline constexpr int kChildOpenFailed = 10;
inline constexpr int kChildOperationFailed = 11;
inline constexpr int kChildCloseFailed = 12;

// Plays the workload in a child process on `path` (OPEN I-O, the operations, CLOSE), killed at
// its `killAt`-th write (0: never). Every operation acknowledged with status 0 is reported.
inline CrashRun RunCrashChild(const CrashWorkload& w, const std::string& path, uint64_t killAt, WriteFaultMode mode,
                              uint32_t openFlags = kKeyedInOut) {
  int pipeEnds[2];
  CrashRun run;
  if (::pipe(pipeEnds) != 0) return CrashRun{false, -1, 0};
  pid_t child = ::fork();
  if (child < 0) return CrashRun{false, -1, 0};
  if (child == 0) {
    ::close(pipeEnds[0]);
    ::alarm(30);  // a hung child ends rather than the test run
    FapClient client;
    IndexedConnector file(client, w.description);
    ArmWriteFault(killAt, mode);
    if (file.Open(path, openFlags).status != 0) ::_exit(kChildOpenFailed);
    for (uint32_t i = 0; i < w.operations.size(); ++i) {
      if (PlayOperation(file, w.operations[i]).status != 0) ::_exit(kChildOperationFailed);
      if (::write(pipeEnds[1], &i, sizeof i) != sizeof i) ::_exit(kChildOperationFailed);
    }
    if (file.Close() != 0) ::_exit(kChildCloseFailed);
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  uint32_t index = 0;
  while (::read(pipeEnds[0], &index, sizeof index) == sizeof index) ++run.acknowledged;
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Block 0 of a file with block trailers fails its checksum (a write of it in place was torn).
// `bytes` holds at least the file's first block.
inline bool KibBlockTorn(const std::string& bytes) {
  if (bytes.size() < kKibHeaderSize) return false;
  const uint8_t* block = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint32_t blockSize = LoadBe16(block + kib::kBlockSize);
  if (blockSize <= kKibHeaderSize + kUnderfootSize || blockSize > bytes.size()) return false;
  const uint8_t* underfoot = block + blockSize - kUnderfootSize;
  return BlockChecksum(block, underfoot) != LoadBe16(underfoot + 8);
}

// The same for the file at `path`, reading only its first block.
inline bool KibBlockTornAt(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string block(kKibHeaderSize, '\0');
  if (!in.read(block.data(), kKibHeaderSize)) return false;
  block.resize(LoadBe16(reinterpret_cast<const uint8_t*>(block.data()) + kib::kBlockSize));
  if (block.size() > kKibHeaderSize && !in.read(block.data() + kKibHeaderSize, block.size() - kKibHeaderSize))
    return false;
  return KibBlockTorn(block);
}

// Every key's full scan (START at the first record, READ NEXT to the end).
inline std::vector<std::vector<std::string>> ScanEveryKey(IndexedConnector& file, FapStatus* failure) {
  std::vector<std::vector<std::string>> scans;
  *failure = 0;
  for (uint32_t k = 0; k < file.description().keys.size(); ++k) {
    std::vector<std::string> scan;
    IndexedResult started =
        file.Start(k, IxRelation::First, std::string(KeyLengthOf(file.description().keys[k]), '\0'));
    if (started.status == 0) {
      for (;;) {
        IndexedResult next = file.ReadNext();
        if (next.status == kIxAtEnd) break;
        if (next.status != 0) {
          *failure = next.status;
          break;
        }
        scan.push_back(next.record);
      }
    } else if (started.status != kIxNotFound) {
      *failure = started.status;
    }
    scans.push_back(std::move(scan));
  }
  return scans;
}

// The state among `first` .. `last` (inclusive) whose every key order the scans show, or -1.
inline int MatchingState(const CrashWorkload& w, const std::vector<std::vector<std::string>>& scans, size_t first,
                         size_t last) {
  for (size_t s = first; s <= last && s < w.states.size(); ++s) {
    bool same = true;
    for (uint32_t k = 0; k < scans.size() && same; ++k) same = scans[k] == w.states[s].InKeyOrder(k);
    if (same) return static_cast<int>(s);
  }
  return -1;
}

}  // namespace zep::engine::testing
