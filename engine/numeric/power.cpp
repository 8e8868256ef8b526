/*
 * Raises accumulators to powers in decimal arithmetic. NumPower sends an integral exponent to
 * repeated squaring and takes any other through NumLog10, a multiplication and NumExp10. Both of
 * those reduce their argument to a small range, evaluate a ratio of two polynomials with PolyEval,
 * and undo the reduction at the end. They share one set of constants, built on first use and
 * read-only afterwards.
 */
#include "engine/numeric/power.h"

#include <cstdint>
#include <cstring>

#include "engine/numeric/convert.h"

namespace zep::engine {

namespace {

constexpr int kPowerScale = -20;  // exponent of reciprocals and approximation quotients
constexpr int kTermLimbs = 6;

// The value is digits * 10 ** exponent, with the sign kept apart: "5" with exponent -1 is 0.5.
struct Coefficient {
  const char* digits;
  int exponent;
  bool negative;
};

NumericAccumulator FromCoefficient(const Coefficient& c) {
  NumericAccumulator a;
  NumFromDigits(a, static_cast<int>(std::strlen(c.digits)), c.exponent, reinterpret_cast<const uint8_t*>(c.digits));
  if (c.negative) NumNegate(a);
  return a;
}

struct PowerConstants {
  NumericAccumulator half;
  NumericAccumulator one;
  NumericAccumulator root_ten;
  NumericAccumulator log_p[6];
  NumericAccumulator log_q[6];
  NumericAccumulator exp_p[4];
  NumericAccumulator exp_q[4];

  PowerConstants() {
    half = FromCoefficient({"5", -1, false});
    NumSetExponent(half, kPowerScale);
    one = FromCoefficient({"1", 0, false});
    NumSetExponent(one, kPowerScale);
    root_ten = FromCoefficient({"316227766016837933199889354443271853", -35, false});
    // Coefficients run from the constant term upwards, the order in which PolyEval indexes them.
    static constexpr Coefficient kLogP[6] = {
        {"769062755371759762617791", -22, true}, {"1845059207325460264077995", -22, false},
        {"155051348687316496048229", -21, true}, {"53343552056477656894654", -21, false},
        {"647264749725786861695", -20, true},    {"128028337367872633966", -21, false}};
    static constexpr Coefficient kLogQ[6] = {
        {"885416218047970224691567", -22, true}, {"2419341652588829490468502", -22, false},
        {"241445859460007543513219", -21, true}, {"106157957102346924938141", -21, false},
        {"1927279024830131856606", -20, true},   {"1", 0, false}};
    static constexpr Coefficient kExpP[4] = {{"239423741279636739439978466", -23, false},
                                             {"40671729004708607410549138", -23, false},
                                             {"117452732571382763597146", -22, false},
                                             {"409962519692322746457", -22, false}};
    static constexpr Coefficient kExpQ[4] = {{"207960819348756091339517481", -23, false},
                                             {"127209271215644506804701421", -23, false},
                                             {"850936161042061487262349", -22, false},
                                             {"1", 0, false}};
    for (int i = 0; i < 6; ++i) {
      log_p[i] = FromCoefficient(kLogP[i]);
      log_q[i] = FromCoefficient(kLogQ[i]);
    }
    for (int i = 0; i < 4; ++i) {
      exp_p[i] = FromCoefficient(kExpP[i]);
      exp_q[i] = FromCoefficient(kExpQ[i]);
    }
  }
};

// Built on first use.
const PowerConstants& Constants() {
  static const PowerConstants constants;
  return constants;
}

// Holding products to six limbs, 96 bits, stops the mantissas from growing with each step of the
// approximations. The integer powers call NumMultiply directly and are not cut this way.
void MultiplyLimited(NumericAccumulator& a, const NumericAccumulator& b) {
  NumMultiply(a, b);
  NumLimitLimbs(a, kTermLimbs);
}

// Brings a finer result back to twenty decimal places; one with fewer places is left as it is.
void KeepAtMostScale(NumericAccumulator& a) {
  if (a.exponent < kPowerScale) NumSetExponent(a, kPowerScale);
}

}  // namespace

// Both sums use the same running power of x, which is raised once per term. x is read again after
// the outputs are first written, so neither output may be the same object as x.
void PolyEval(const NumericAccumulator* p, const NumericAccumulator* q, int n, const NumericAccumulator& x,
              NumericAccumulator& out_p, NumericAccumulator& out_q) {
  out_p = p[0];
  out_q = q[0];
  NumericAccumulator power = x;
  for (int i = 1; i < n; ++i) {
    if (i > 1) MultiplyLimited(power, x);
    NumericAccumulator term = power;
    MultiplyLimited(term, p[i]);
    NumAdd(out_p, term);
    term = power;
    MultiplyLimited(term, q[i]);
    NumAdd(out_q, term);
  }
}

// Computes log10(t) as z * P(z^2) / Q(z^2) with z = (t - 1) / (t + 1), which stays small because t
// lies around 1. For 1000 the normalized value is 0.1 with decade 4; t is 0.316, its logarithm
// -0.5, and -0.5 + 4 - 0.5 gives 3.
void NumLog10(NumericAccumulator& a) {
  if (!NumIsValid(a) || NumSignCode(a) != kNumPositive) {
    NumSetError(a);
    return;
  }
  const PowerConstants& k = Constants();
  int decade = 0;
  NumDecimalNormalize(a, decade);  // a in [0.1, 1)
  NumericAccumulator t = a;
  MultiplyLimited(t, k.root_ten);  // t in [0.316, 3.162)
  NumericAccumulator z = t;
  NumSubtract(z, k.one);
  NumericAccumulator denominator = t;
  NumAdd(denominator, k.one);
  NumDivide(z, denominator, kPowerScale);
  NumericAccumulator w = z;
  MultiplyLimited(w, z);
  NumericAccumulator p;
  NumericAccumulator q;
  PolyEval(k.log_p, k.log_q, 6, w, p, q);
  NumDivide(p, q, kPowerScale);
  MultiplyLimited(p, z);
  KeepAtMostScale(p);
  NumericAccumulator decade_value;
  NumFromInt32(decade_value, 0, decade);
  NumAdd(p, decade_value);
  NumSubtract(p, k.half);  // the half decade that RootTen added
  // p was built separately, so the error state of a is merged in before a is overwritten.
  p.error = p.error | a.error;
  a = p;
}

// Splits a into an integer part and a fraction f, moves f by one half towards zero's other side,
// and computes 10 ** f as (Q + f P) / (Q - f P), with P and Q taken at f^2. For 2.25, f becomes
// -0.25; the quotient 0.562 times the root of ten is 1.778, and shifting by 2 places gives 177.8.
void NumExp10(NumericAccumulator& a) {
  if (!NumIsValid(a)) return;
  int sign = NumSignCode(a);
  const PowerConstants& k = Constants();
  NumericAccumulator integer_part = a;
  NumSetExponent(integer_part, 0);
  NumericAccumulator f = a;
  NumSubtract(f, integer_part);
  if (sign != kNumNegative) {
    NumSubtract(f, k.half);
  } else {
    NumAdd(f, k.half);
  }
  NumericAccumulator w = f;
  MultiplyLimited(w, f);
  NumericAccumulator p;
  NumericAccumulator q;
  PolyEval(k.exp_p, k.exp_q, 4, w, p, q);
  NumericAccumulator u = f;
  MultiplyLimited(u, p);
  NumericAccumulator numerator = q;
  NumAdd(numerator, u);
  NumericAccumulator denominator = q;
  NumSubtract(denominator, u);
  // Undoes the half: a non-negative argument multiplies the quotient by the root of ten, a
  // negative one divides by it, done by scaling the denominator before the single division.
  NumMultiply(sign != kNumNegative ? numerator : denominator, k.root_ten);
  NumDivide(numerator, denominator, kPowerScale);
  KeepAtMostScale(numerator);
  int32_t shift = 0;
  // The integer part acts purely as a decimal shift, so it has to fit in 32 bits.
  if (NumToInt32(integer_part, shift)) {
    NumShiftExponent(numerator, shift);
  } else {
    NumSetError(numerator);
  }
  a = numerator;
}

void NumPowerInteger(NumericAccumulator& a, const NumericAccumulator& b) {
  int32_t exponent = 0;
  bool fits = NumToInt32(b, exponent);
  if (!NumIsValid(a) || !NumIsValid(b) || !fits) {
    NumSetError(a);
    return;
  }
  if (NumIsZero(a)) {
    if (exponent <= 0) NumSetError(a);  // zero to a non-positive power
    return;
  }
  // The magnitude in 64 bits: the most negative 32-bit power has no 32-bit magnitude.
  int64_t n = exponent < 0 ? -static_cast<int64_t>(exponent) : exponent;
  // A power of 1 or -1 matches none of these branches and leaves a as it is for the reciprocal
  // step.
  if (n == 0) {
    NumFromInt32(a, 0, 1);
  } else if (n == 2) {
    NumericAccumulator base = a;
    NumMultiply(a, base);
  } else if (n > 2) {
    NumericAccumulator result;
    NumFromInt32(result, 0, 1);
    // result * a ** n stays equal to the wanted power. For n = 5, result takes a, then a is
    // squared twice while n goes 5, 2, 1, and the last multiplication gives a ** 4 * a.
    while (n > 1) {
      if (n % 2 == 1) NumMultiply(result, a);
      NumericAccumulator base = a;
      NumMultiply(a, base);
      n /= 2;
    }
    NumMultiply(a, result);
  }
  if (exponent < 0) {
    NumericAccumulator reciprocal;
    NumFromInt32(reciprocal, 0, 1);
    NumDivide(reciprocal, a, kPowerScale);
    a = reciprocal;
  }
}

void NumPower(NumericAccumulator& a, const NumericAccumulator& b) {
  if (!NumIsValid(a) || !NumIsValid(b)) {
    NumSetError(a);
    return;
  }
  if (b.exponent >= 0) {
    NumPowerInteger(a, b);
    return;
  }
  // An exponent such as 3.00 has decimal places but is still integral. Catching it here keeps it
  // exact in the squaring path and lets a negative base through, which the logarithm would reject.
  NumericAccumulator integral = b;
  NumSetExponent(integral, 0);
  if (NumCompare(integral, b) == kNumEqual) {
    NumPowerInteger(a, integral);
    return;
  }
  int base_sign = NumSignCode(a);
  // 100 ** 1.5 goes through logarithm 2 and product 3 to about 1000.
  if (base_sign == kNumPositive) {
    NumLog10(a);
    NumMultiply(a, b);
    NumExp10(a);
  } else if (base_sign == kNumZero && NumSignCode(b) == kNumPositive) {
    // zero to a positive fractional power stays zero
  } else {
    NumSetError(a);
  }
}

}  // namespace zep::engine
