// The command-line parse with long option values, the arguments split as the runtime thread
// splits them (each ended by a NUL): N string options of 64 KB whose quotes close in no later
// argument (alternating ' and "), and N plain options whose values start with a double quote.
// The bytes per second should stay flat as N grows: the parse is linear in its input.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "engine/config/command_line.h"

namespace zep::engine {
namespace {

std::string LongOptions(int count, char letter, char quote) {
  std::string line = "PROGRAM";
  for (int i = 0; i < count; ++i) {
    line += '\0';
    line += '-';
    line += letter;
    line += '=';
    line += quote == '"' ? quote : (i % 2 ? '\'' : '"');
    line += std::string(65536, 'x');
  }
  return line;
}

void ParseLongOptions(benchmark::State& state, char letter, char quote) {
  const std::string line = LongOptions(static_cast<int>(state.range(0)), letter, quote);
  for (auto _ : state) {
    ParsedRecords records = ParseCommandLine({line.data(), static_cast<uint32_t>(line.size()), 0});
    benchmark::DoNotOptimize(records.buffer);
    std::free(records.buffer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(line.size()));
}

void BM_UnclosedStringValues(benchmark::State& state) { ParseLongOptions(state, 'A', '\''); }
void BM_QuotedPlainValues(benchmark::State& state) { ParseLongOptions(state, 'C', '"'); }
BENCHMARK(BM_UnclosedStringValues)->RangeMultiplier(4)->Range(1, 64);
BENCHMARK(BM_QuotedPlainValues)->RangeMultiplier(4)->Range(1, 64);

}  // namespace
}  // namespace zep::engine

BENCHMARK_MAIN();
