// Load-add-store through the accumulator on display, packed and binary items of 9 and 18
// digits, and a move into a numeric-edited item.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/dope.h"
#include "engine/numeric/accumulator.h"
#include "engine/numeric/convert.h"
#include "engine/numeric/edit.h"

namespace zep::engine {
namespace {

Dope Describe(DataType type, std::vector<uint8_t>& bytes, int digits, int scale) {
  Dope dope;
  dope.dataType = type;
  dope.address = bytes.data();
  dope.length = static_cast<uint32_t>(bytes.size());
  dope.limit = bytes.data() + bytes.size();
  dope.digits = static_cast<int16_t>(digits);
  dope.scale = static_cast<int16_t>(scale);
  return dope;
}

uint32_t LengthOf(DataType type, int digits) {
  switch (type) {
    case DataType::kTrailingSeparate:
      return static_cast<uint32_t>(digits) + 1;
    case DataType::kPackedSigned:
      return static_cast<uint32_t>(digits) / 2 + 1;
    case DataType::kBinarySigned:
      return digits <= 9 ? 4 : 8;
    default:
      return static_cast<uint32_t>(digits);
  }
}

// total := total + increment, both items of the same type, scale -2.
void LoadAddStore(benchmark::State& state, DataType type, int digits) {
  std::vector<uint8_t> total(LengthOf(type, digits));
  std::vector<uint8_t> increment(LengthOf(type, digits));
  Dope total_dope = Describe(type, total, digits, -2);
  Dope increment_dope = Describe(type, increment, digits, -2);
  NumericAccumulator a;
  NumericAccumulator b;
  NumFromInt64(a, -2, 0);
  IgnoreFault(StoreNumeric(a, total_dope));
  NumFromInt64(b, -2, digits <= 9 ? 1234567 : 12345678901234567LL);
  IgnoreFault(StoreNumeric(b, increment_dope));
  for (auto _ : state) {
    IgnoreFault(LoadNumeric(a, total_dope));
    IgnoreFault(LoadNumeric(b, increment_dope));
    NumAdd(a, b);
    if (NumSizeError(a, total_dope).size_error) NumSetZero(a, -2);  // wrap around, keep going
    IgnoreFault(StoreNumeric(a, total_dope));
    benchmark::DoNotOptimize(total.data());
  }
}

void BM_DisplayLoadAddStore(benchmark::State& state) {
  LoadAddStore(state, DataType::kTrailingSeparate, static_cast<int>(state.range(0)));
}
void BM_PackedLoadAddStore(benchmark::State& state) {
  LoadAddStore(state, DataType::kPackedSigned, static_cast<int>(state.range(0)));
}
void BM_BinaryLoadAddStore(benchmark::State& state) {
  LoadAddStore(state, DataType::kBinarySigned, static_cast<int>(state.range(0)));
}

// MOVE of a PIC S9(7)V99 display item to PIC -Z,ZZZ,ZZ9.99.
void BM_EditedMove(benchmark::State& state) {
  auto code = [](EditKind kind, int repeat) {
    return static_cast<uint8_t>(static_cast<int>(kind) << 3 | (repeat - 1));
  };
  std::vector<uint8_t> picture = {0,
                                  14,
                                  code(EditKind::kFixedMinus, 1),
                                  code(EditKind::kZeroSuppress, 1),
                                  code(EditKind::kComma, 1),
                                  code(EditKind::kSuppressContinue, 3),
                                  code(EditKind::kComma, 1),
                                  code(EditKind::kSuppressContinue, 2),
                                  code(EditKind::kDigit, 1),
                                  code(EditKind::kDecimalPoint, 1),
                                  code(EditKind::kDigit, 2),
                                  code(EditKind::kEnd, 1)};
  std::vector<uint8_t> source(10);
  std::vector<uint8_t> edited(14);
  Dope source_dope = Describe(DataType::kTrailingSeparate, source, 9, -2);
  Dope edited_dope = Describe(DataType::kNumericEdited, edited, 9, -2);
  edited_dope.picture.picture = picture.data();
  NumericAccumulator a;
  NumFromInt64(a, -2, -123456789);
  IgnoreFault(StoreNumeric(a, source_dope));
  for (auto _ : state) {
    IgnoreFault(LoadNumeric(a, source_dope));
    IgnoreFault(StoreNumeric(a, edited_dope));
    benchmark::DoNotOptimize(edited.data());
  }
}

BENCHMARK(BM_DisplayLoadAddStore)->Arg(9)->Arg(18);
BENCHMARK(BM_PackedLoadAddStore)->Arg(9)->Arg(18);
BENCHMARK(BM_BinaryLoadAddStore)->Arg(9)->Arg(18);
BENCHMARK(BM_EditedMove);

}  // namespace
}  // namespace zep::engine
