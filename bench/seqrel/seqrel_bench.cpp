// 10^6 records of 80 bytes written and then read back through the file manager: a line
// sequential file, a variable binary sequential file and a relative file (sequential access).
// The counters show records per second.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/files/open/local_file_services.h"
#include "engine/files/relative/relative_file.h"
#include "engine/files/sequential/sequential_file.h"
#include "tests/engine/files/support/fap_client.h"

namespace zep::engine {
namespace {

using testing::FapClient;

constexpr int kRecords = 1000000;
constexpr uint32_t kRecordSize = 80;

struct Organisation {
  uint8_t org;
  uint32_t fileType;  // sequential files only
};

uint32_t Open(FapClient& client, const std::string& path, const Organisation& o, uint32_t opnFlg) {
  client.Request(FapFunc::Open).Int(FapField::Org, o.org).Text(FapField::File, path).OpenFlags(opnFlg | 0x400000);
  client.Int(FapField::MaxRecLen, kRecordSize).Int(FapField::MinRecLen, 0);
  if (o.fileType) client.Int(FapField::FileType, o.fileType);
  return client.Send() == 0 ? client.Handle() : 0;
}

void WriteThenRead(benchmark::State& state, Organisation o) {
  InstallLocalFileServices();
  char pattern[] = "/tmp/zep-bench-XXXXXX";
  std::string dir = ::mkdtemp(pattern) ? pattern : "/tmp";
  std::string path = dir + "/BENCH.DAT";
  std::vector<uint8_t> record(kRecordSize, 'r');
  for (auto _ : state) {
    FapClient client;
    uint32_t handle = Open(client, path, o, 0x016000 | 0x080);  // OUTPUT, sequential, WITH LOCK
    for (int n = 0; n < kRecords; ++n) {
      client.Request(FapFunc::WriteNext).HandleField(handle).Int(FapField::RecLen, kRecordSize);
      if (client.Send(record.data()) != 0) state.SkipWithError("write failed");
    }
    client.Close(handle, o.org);
    handle = Open(client, path, o, 0x004900 | 0x080);  // INPUT, sequential, WITH LOCK
    for (int n = 0; n < kRecords; ++n) {
      client.Request(FapFunc::ReadNext).HandleField(handle).Int(FapField::RecLen, kRecordSize);
      if (client.Send(record.data()) != 0) state.SkipWithError("read failed");
    }
    client.Close(handle, o.org);
  }
  state.counters["records_per_second"] =
      benchmark::Counter(2.0 * kRecords * state.iterations(), benchmark::Counter::kIsRate);
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
}

BENCHMARK_CAPTURE(WriteThenRead, line_sequential, Organisation{FapOrg::Sequential, kSeqTypeLine})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(WriteThenRead, binary_sequential, Organisation{FapOrg::Sequential, kSeqTypeBinary})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(WriteThenRead, relative, Organisation{FapOrg::Relative, 0})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace zep::engine
