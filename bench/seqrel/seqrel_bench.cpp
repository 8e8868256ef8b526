// 10^6 records of 80 bytes written and then read back through the file manager: a line
// sequential file, a fixed binary sequential file and a relative file (sequential access, then
// 10^6 READs by random record number), the relative file also with a block size as BLOCK-SIZE
// of RUN-REL-FILES gives it. Files are opened WITH LOCK, as a single program's files are, and
// the sequential files also without it (shared with other processes).
// The counters give records per second of each phase; run_seqrel.sh sets them beside the same
// work in a GnuCOBOL program (seqrel.cbl). For the system call counts of run_table.sh, the
// environment may set ZEP_SEQREL_RECORDS (the records written, default 10^6) and
// ZEP_SEQREL_WRITE_ONLY=1 (only the writes).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/files/relative/relative_file.h"
#include "engine/files/sequential/sequential_file.h"
#include "engine/host/local_file_services.h"
#include "tests/support/fap_client.h"

namespace zep::engine {
namespace {

using testing::FapClient;

const uint32_t kRecords = [] {
  const char* records = ::getenv("ZEP_SEQREL_RECORDS");
  return records ? static_cast<uint32_t>(std::strtoul(records, nullptr, 10)) : 1000000;
}();
const bool kWriteOnly = ::getenv("ZEP_SEQREL_WRITE_ONLY") != nullptr;
constexpr uint32_t kRecordSize = 80;

// OpnFlg: OUTPUT, INPUT (sequential) and INPUT (dynamic); WITH LOCK is 0x80.
constexpr uint32_t kOutput = 0x016000;
constexpr uint32_t kInput = 0x004900;
constexpr uint32_t kInputDynamic = 0x00C900;
constexpr uint32_t kWithLock = 0x080;
// RdFlg of a READ of a file opened INPUT, as the file statements send it: no record lock, no wait.
constexpr uint32_t kReadInput = 0x82;

struct Workload {
  uint8_t org;
  uint32_t fileType;   // sequential files only
  uint32_t blockSize;  // BlkSize, 0: none
  bool randomReads;
  bool shared = false;  // opened without WITH LOCK
};

uint32_t Open(FapClient& client, const std::string& path, const Workload& w, uint32_t opnFlg) {
  if (!w.shared) opnFlg |= kWithLock;
  client.Request(FapFunc::Open).Int(FapField::Org, w.org).Text(FapField::File, path).OpenFlags(opnFlg);
  client.Int(FapField::MaxRecLen, kRecordSize);
  if (w.fileType) client.Int(FapField::FileType, w.fileType);
  if (w.blockSize) client.Int(FapField::BlkSize, w.blockSize);
  return client.Send() == 0 ? client.Handle() : 0;
}

// The record numbers of the random reads: the same generator as seqrel.cbl (seed 1).
std::vector<uint32_t> RandomRecordNumbers() {
  std::vector<uint32_t> numbers(kRecords);
  uint64_t seed = 1;
  for (uint32_t& n : numbers) {
    seed = seed * 16807 % 2147483647;
    n = static_cast<uint32_t>(seed % kRecords) + 1;
  }
  return numbers;
}

double PerSecond(uint32_t records, std::chrono::steady_clock::time_point from,
                 std::chrono::steady_clock::time_point to) {
  double seconds = std::chrono::duration<double>(to - from).count();
  return seconds > 0 ? records / seconds : 0;
}

void WriteThenRead(benchmark::State& state, Workload w) {
  InstallLocalFileServices();
  char pattern[] = "/tmp/zep-bench-XXXXXX";
  std::string dir = ::mkdtemp(pattern) ? pattern : "/tmp";
  std::string path = dir + "/BENCH.DAT";
  std::vector<uint8_t> record(kRecordSize, 'r');
  const std::vector<uint32_t> numbers = w.randomReads ? RandomRecordNumbers() : std::vector<uint32_t>{};
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    FapClient client;
    auto started = Clock::now();
    uint32_t handle = Open(client, path, w, kOutput);
    if (handle == 0) state.SkipWithError("OPEN OUTPUT failed");
    for (uint32_t n = 0; n < kRecords && handle; ++n) {
      client.Request(FapFunc::WriteNext).HandleField(handle).Int(FapField::RecLen, kRecordSize);
      if (client.Send(record.data()) != 0) state.SkipWithError("WRITE failed");
    }
    IgnoreStatus(client.Close(handle, w.org));
    auto written = Clock::now();
    state.counters["write_per_second"] = PerSecond(kRecords, started, written);
    if (kWriteOnly) continue;
    handle = Open(client, path, w, kInput);
    if (handle == 0) state.SkipWithError("OPEN INPUT failed");
    for (uint32_t n = 0; n < kRecords && handle; ++n) {
      client.Request(FapFunc::ReadNext).HandleField(handle).Int(FapField::RdFlg, kReadInput);
      client.Int(FapField::RecLen, kRecordSize);
      if (client.Send(record.data()) != 0) state.SkipWithError("READ NEXT failed");
    }
    IgnoreStatus(client.Close(handle, w.org));
    auto read = Clock::now();
    state.counters["read_per_second"] = PerSecond(kRecords, written, read);
    if (w.randomReads) {
      handle = Open(client, path, w, kInputDynamic);
      if (handle == 0) state.SkipWithError("OPEN INPUT (dynamic) failed");
      for (uint32_t n : numbers) {
        if (!handle) break;
        client.Request(FapFunc::ReadRandom)
            .HandleField(handle)
            .Int(FapField::RecLen, kRecordSize)
            .Int(FapField::RecNum, n);
        if (client.Send(record.data()) != 0) state.SkipWithError("READ by key failed");
      }
      IgnoreStatus(client.Close(handle, w.org));
      state.counters["random_read_per_second"] = PerSecond(kRecords, read, Clock::now());
    }
  }
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
}

BENCHMARK_CAPTURE(WriteThenRead, line_sequential, Workload{FapOrg::Sequential, kSeqTypeLine, 0, false})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(WriteThenRead, record_sequential, Workload{FapOrg::Sequential, kSeqTypeBinary, 0, false})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(WriteThenRead, line_sequential_shared, Workload{FapOrg::Sequential, kSeqTypeLine, 0, false, true})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(WriteThenRead, record_sequential_shared, Workload{FapOrg::Sequential, kSeqTypeBinary, 0, false, true})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(WriteThenRead, relative, Workload{FapOrg::Relative, 0, 0, true})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(WriteThenRead, relative_blocked, Workload{FapOrg::Relative, 0, 4096, true})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace zep::engine
