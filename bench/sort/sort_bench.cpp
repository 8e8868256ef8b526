// The sort engine beside GNU sort: N records of 100 bytes (99 bytes and a line feed) with a
// 10-byte alphanumeric key, read from a file, sorted with the same memory and written to a
// file; GNU sort runs single-threaded with the same -S. Prints records per second of both and
// their ratio. Usage: bench_sort [records (1000000)] [memory bytes (64000000)].
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/files/sort/sort_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kRecord = 100;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

int main(int argc, char** argv) {
  using namespace zep::engine;
  const size_t records = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const uint64_t memory = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 64000000;
  const std::string dir = SortTemporaryBase();
  const std::string input = dir + "/zep-sort-bench.in", output = dir + "/zep-sort-bench.out",
                    gnuOutput = dir + "/zep-sort-bench.gnu";
  {
    // The fixed seed makes runs with the same record count sort identical input, so their figures
    // can be compared.
    std::mt19937_64 gen(42);
    FILE* f = std::fopen(input.c_str(), "wb");
    if (f == nullptr) return 1;
    // Only the first 10 bytes vary. The filler and the closing line feed let GNU sort read the
    // same 100-byte records as lines.
    std::string line(kRecord, 'x');
    line[kRecord - 1] = '\n';
    for (size_t i = 0; i < records; ++i) {
      for (size_t c = 0; c < 10; ++c) line[c] = static_cast<char>('A' + gen() % 26);
      std::fwrite(line.data(), 1, kRecord, f);
    }
    std::fclose(f);
  }

  SortKeys keys;
  keys.keys.push_back(KeyDescriptor{0, 10, SortKeyType::kBytes, 1});
  RecordSorter sorter;
  // The clock covers reading the input, sorting and writing the output, because the time taken for
  // GNU sort below also includes its file work.
  const auto start = Clock::now();
  if (sorter.Begin(&keys, kRecord, memory, 5) != 0) return 1;
  FILE* in = std::fopen(input.c_str(), "rb");
  std::vector<uint8_t> buffer(kRecord * 4096);
  // With kRecord as the item size, fread counts whole records, so i * kRecord always points at the
  // start of a complete one.
  for (size_t n; (n = std::fread(buffer.data(), kRecord, 4096, in)) > 0;) {
    for (size_t i = 0; i < n; ++i) {
      if (sorter.Add(buffer.data() + i * kRecord, kRecord) != 0) return 1;
    }
  }
  std::fclose(in);
  if (sorter.Finish(false) != 0) return 1;
  FILE* out = std::fopen(output.c_str(), "wb");
  const uint8_t* record = nullptr;
  uint32_t length = 0;
  while (sorter.Next(&record, &length) == 0) std::fwrite(record, 1, length, out);
  std::fclose(out);
  // Asked before Discard, while the sorter still holds the state of this run.
  const bool spilled = sorter.UsedWorkFiles();
  sorter.Discard();
  const double ours = Seconds(start, Clock::now());

  // The default 64000000 bytes become -S 62500K. LC_ALL=C compares keys as bytes, and -s leaves
  // records with equal keys in input order, without which the comparison of the two outputs could
  // fail on duplicates.
  const std::string command = "LC_ALL=C sort --parallel=1 -S " + std::to_string(memory / 1024) + "K -s -k1.1,1.10 -T '" +
                              dir + "' -o '" + gnuOutput + "' '" + input + "'";
  const auto gnuStart = Clock::now();
  if (std::system(command.c_str()) != 0) return 1;
  const double gnu = Seconds(gnuStart, Clock::now());
  // cmp -s prints nothing and exits with 0 only when the files are identical.
  const bool same = std::system(("cmp -s '" + output + "' '" + gnuOutput + "'").c_str()) == 0;

  std::printf("records %zu of %zu bytes, memory %llu bytes%s\n", records, kRecord,
              static_cast<unsigned long long>(memory), spilled ? ", work files used" : "");
  std::printf("zep sort  %10.0f records/s (%.3f s)\n", records / ours, ours);
  std::printf("GNU sort  %10.0f records/s (%.3f s)\n", records / gnu, gnu);
  // Both sorts handle the same records, so the ratio of rates is the inverse ratio of times: 2 s
  // for GNU against 1 s here prints 2.00.
  std::printf("ratio zep/GNU %.2f, outputs %s\n", gnu / ours, same ? "identical" : "DIFFER");
  std::remove(input.c_str());
  std::remove(output.c_str());
  std::remove(gnuOutput.c_str());
  return same ? 0 : 1;
}
