// Interpreter throughput: assembled programs run through zeprun. A counting loop (in-place
// counter and a counted branch, 12.6 million instructions) and a CALL loop (25,000 CALLs
// with EXIT PROGRAM) report instructions per second; the start-up of a one-line program is
// measured alone, so that its share of each run can be told apart.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "tests/support/run_program.h"

namespace {

// Instructions each program executes (from its structure: 100 outer passes of 250 middle
// passes; see the .kvs sources).
constexpr double kCountingInstructions = 100.0 * (4 + 250.0 * (4 + 2 * 250) + 2) + 3;
constexpr double kCallingInstructions = 100.0 * (4 + 250.0 * 6 + 2) + 3;

std::string BinDir() {
  const char* bin = std::getenv("ZEP_BIN_DIR");
  return bin != nullptr ? bin : ZEP_BENCH_BIN_DIR;
}

void RunOnce(benchmark::State& state, const char* program) {
  zep::test::ProgramResult r =
      zep::test::RunProgram({BinDir() + "/zeprun", program}, {std::string("RUNPATH=") + ZEP_BENCH_PROGRAMS});
  if (r.exit_status != 0) state.SkipWithError(("zeprun ended with " + std::to_string(r.exit_status)).c_str());
}

void BM_StartUp(benchmark::State& state) {
  for (auto _ : state) RunOnce(state, "CALLEE");
}
BENCHMARK(BM_StartUp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CountingLoop(benchmark::State& state) {
  for (auto _ : state) RunOnce(state, "COUNTING");
  state.counters["instructions/s"] =
      benchmark::Counter(kCountingInstructions * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CountingLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CallLoop(benchmark::State& state) {
  for (auto _ : state) RunOnce(state, "CALLING");
  state.counters["instructions/s"] =
      benchmark::Counter(kCallingInstructions * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["calls/s"] =
      benchmark::Counter(25000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CallLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
