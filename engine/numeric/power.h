#pragma once
// Decimal exponentiation on accumulators without floating point: integer exponents by
// repeated squaring, other exponents through a base-10 logarithm and antilogarithm computed
// with rational approximations held to about 28 significant digits. Every failure gives the
// error value, which the caller reports as a size error.
#include "engine/numeric/accumulator.h"

namespace zep::engine {

// a := a ** b.
void NumPower(NumericAccumulator& a, const NumericAccumulator& b);
// a := a ** b for an integral b; a negative power gives twenty decimal places, truncated.
void NumPowerInteger(NumericAccumulator& a, const NumericAccumulator& b);
// a := log10(a) for a positive a.
void NumLog10(NumericAccumulator& a);
// a := 10 ** a.
void NumExp10(NumericAccumulator& a);

// out_p := P0 + P1 x + ... + P(n-1) x^(n-1), out_q likewise; terms limited to 6 limbs.
void PolyEval(const NumericAccumulator* p, const NumericAccumulator* q, int n, const NumericAccumulator& x,
              NumericAccumulator& out_p, NumericAccumulator& out_q);

}  // namespace zep::engine
