#pragma once
// Helpers of the numeric core's tests: decimal text to and from accumulators, hex byte strings
// and Dopes over test buffers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/dope.h"
#include "engine/numeric/accumulator.h"
#include "engine/numeric/convert.h"

namespace zep::engine::test {

// "[-]digits[.digits]": the exponent is minus the number of fraction digits.
inline NumericAccumulator Parse(std::string_view text) {
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  std::string digits;
  int exponent = 0;
  bool fraction = false;
  for (char c : text) {
    if (c == '.') {
      fraction = true;
      continue;
    }
    digits.push_back(c);
    if (fraction) --exponent;
  }
  NumericAccumulator a;
  NumFromDigits(a, static_cast<int>(digits.size()), exponent, reinterpret_cast<const uint8_t*>(digits.data()));
  if (negative) NumNegate(a);
  return a;
}

// The value with as many decimals as the exponent holds ("0.66" for 66 x 10^-2);
// "ERROR" for a set error flag.
inline std::string Format(const NumericAccumulator& a) {
  if (!NumIsValid(a)) return "ERROR";
  int n = std::max(NumDecimalDigits(a), 1);
  std::string digits(static_cast<size_t>(n), '0');
  NumToDigits(a, n, a.exponent, digits.data());
  if (a.exponent > 0) digits.append(static_cast<size_t>(a.exponent), '0');
  if (a.exponent < 0) {
    auto decimals = static_cast<size_t>(-a.exponent);
    if (digits.size() <= decimals) digits.insert(0, decimals - digits.size() + 1, '0');
    digits.insert(digits.size() - decimals, ".");
  }
  return (NumIsNegative(a) ? "-" : "") + digits;
}

inline std::vector<uint8_t> FromHex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

inline std::string ToHex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

inline Dope MakeDope(DataType type, uint8_t* address, uint32_t length, int digits, int scale) {
  Dope dope;
  dope.dataType = type;
  dope.address = address;
  dope.limit = address != nullptr ? address + length : nullptr;
  dope.length = length;
  dope.digits = static_cast<int16_t>(digits);
  dope.scale = static_cast<int16_t>(scale);
  return dope;
}

}  // namespace zep::engine::test
