#pragma once
// In-place addition of a small signed constant to a numeric item (the add-immediate opcodes):
// a byte-level carry chain on binary items, a rewrite of the last digit on decimal items with
// scale 0 when neither the sign nor the next digit changes, the accumulator otherwise.
#include "engine/core/dope.h"
#include "engine/numeric/accumulator.h"

namespace zep::engine {

struct AddImmediateResult {
  NumericFault fault = NumericFault::kNone;
  // For an accumulator image the compare result becomes 1 (negative) or 0; -1: unchanged.
  int compare_result = -1;
};

// item := item + n, n in units of the item's last digit. `work` is the accumulator register
// the general path loads the item into. No size test: stores truncate high-order digits.
AddImmediateResult AddImmediate(const Dope& item, int n, NumericAccumulator& work);

}  // namespace zep::engine
