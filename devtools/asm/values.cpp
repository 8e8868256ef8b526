/*
 * Turns the VALUE text of an item into the bytes its usage stores. EncodeValue tries the
 * figurative constants first, then ALL, then quoted text, and takes what remains as a number. A
 * number passes through ParseDecimal, which splits it into sign and digit strings, and
 * EncodeNumericValue, which has DigitString align them to the item's digits and scale and then
 * writes the layout chosen by work_code. Digits stay text until that last step, so surplus places
 * are cut, not rounded.
 */
#include "devtools/asm/values.h"

#include <algorithm>
#include <cctype>

#include "devtools/asm/text.h"

namespace kvasm::assembly {
namespace {

// A number split at its point: "-12.50" gives negative, "12" and "50".
struct Decimal {
  bool negative = false;
  std::string int_digits, frac_digits;
};

Decimal ParseDecimal(const std::string& text, int line) {
  Decimal d;
  std::string s = text;
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    d.negative = s[0] == '-';
    i = 1;
  }
  bool point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.') {
      if (point) Fail(line, "bad numeric value " + text);
      point = true;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      (point ? d.frac_digits : d.int_digits) += c;
    } else {
      Fail(line, "bad numeric value " + text);
    }
  }
  return d;
}

// The value's magnitude as `digits` digit characters at the item's scale (high-order truncation).
std::string DigitString(const Decimal& v, unsigned digits, int scale) {
  // value * 10^-scale as an integer digit string
  std::string all = v.int_digits;
  // A negative scale counts decimal places. At scale -2, 12.345 becomes "12" plus "34", and 12.3
  // becomes "12" plus "30", because resize both cuts and pads.
  int frac_wanted = -scale;
  std::string frac = v.frac_digits;
  if (frac_wanted >= 0) {
    frac.resize(static_cast<size_t>(frac_wanted), '0');
    all += frac;
  } else {
    // positive scale: drop the low-order integer digits
    size_t drop = static_cast<size_t>(-frac_wanted);
    // At scale 2, 12345 keeps "123". A number of two digits or fewer leaves nothing here and ends
    // as zeros.
    all = all.size() > drop ? all.substr(0, all.size() - drop) : "";
  }
  // In a three-digit item 1234 becomes "234", and 7 is padded to "007".
  if (all.size() > digits) all = all.substr(all.size() - digits);
  return std::string(digits - all.size(), '0') + all;
}

bool IsZero(const std::string& digits) { return digits.find_first_not_of('0') == std::string::npos; }

Bytes EncodeNumericValue(const Item& it, const Decimal& v, bool native_as_little_endian) {
  unsigned d = it.digits;
  std::string ds = DigitString(v, d, it.scale);
  // The sign is decided after truncation, so -1000 in a three-digit item is stored as a positive
  // zero.
  bool neg = v.negative && !IsZero(ds);
  Bytes b;
  auto overpunch = [&](char digit) -> uint8_t {
    int n = digit - '0';
    if (!neg) return static_cast<uint8_t>(n == 0 ? '{' : 'A' + n - 1);
    return static_cast<uint8_t>(n == 0 ? '}' : 'J' + n - 1);
  };
  switch (it.work_code) {
    case wc::NSU:
      AppendText(b, ds);
      break;
    case wc::NTS:
      AppendText(b, ds);
      b.push_back(neg ? '-' : '+');
      break;
    case wc::NLS:
      b.push_back(neg ? '-' : '+');
      AppendText(b, ds);
      break;
    case wc::NTC:
      AppendText(b, ds);
      if (!b.empty()) b.back() = overpunch(ds.back());
      break;
    case wc::NLC:
      AppendText(b, ds);
      if (!b.empty()) b.front() = overpunch(ds.front());
      break;
    case wc::NCU:
      for (char c : ds) b.push_back(static_cast<uint8_t>(c - '0'));
      break;
    case wc::NCS:
      for (char c : ds) b.push_back(static_cast<uint8_t>(c - '0'));
      b.push_back(neg ? 0x0D : 0x0C);
      break;
    case wc::NPS:
    case wc::NPP:
    case wc::NPU: {
      std::string nib = ds;
      bool sign = it.work_code != wc::NPU;
      if (sign) nib += static_cast<char>(it.work_code == wc::NPP ? 0xF : (neg ? 0xD : 0xC));
      std::string digits_nibbles;
      // Build the nibble sequence: digits as values, then the sign nibble.
      std::vector<uint8_t> n;
      for (char c : ds) n.push_back(static_cast<uint8_t>(c - '0'));
      if (sign) n.push_back(it.work_code == wc::NPP ? 0xF : (neg ? 0xD : 0xC));
      // Two nibbles fill a byte, so an odd count gets a leading zero: -1234 as NPS gives 01 23 4D.
      if (n.size() % 2) n.insert(n.begin(), 0);
      for (size_t i = 0; i < n.size(); i += 2) b.push_back(static_cast<uint8_t>(n[i] << 4 | n[i + 1]));
      break;
    }
    case wc::NBS:
    case wc::NBU:
    case wc::NBSN:
    case wc::NBUN: {
      unsigned __int128 mag = 0;
      for (char c : ds) mag = mag * 10 + static_cast<unsigned>(c - '0');
      bool is_signed = it.work_code == wc::NBS || it.work_code == wc::NBSN;
      // Negative values become two's complement; the unsigned kinds store the magnitude alone.
      unsigned __int128 val = (neg && is_signed) ? (~mag + 1) : mag;
      for (unsigned i = 0; i < it.length; ++i) {
        unsigned shift = 8 * (it.length - 1 - i);
        // Shifting a 128-bit value by 128 or more is undefined, so bytes that far up are filled
        // from the sign.
        b.push_back(shift >= 128 ? ((neg && is_signed) ? 0xFF : 0) : static_cast<uint8_t>(val >> shift));
      }
      bool native = it.work_code == wc::NBSN || it.work_code == wc::NBUN;
      // The bytes were built high-order first, so little-endian order needs a reversal.
      if (native && native_as_little_endian) std::reverse(b.begin(), b.end());
      break;
    }
    default:
      Fail(it.line, "a numeric VALUE needs a numeric item");
  }
  if (b.size() != it.length) b.resize(it.length, 0);
  return b;
}

}  // namespace

Bytes EncodeValue(const Item& it, bool native_le) {
  std::string v = it.value;
  // The uppercase copy serves keyword tests only; literals are taken from v to keep their case. A
  // quoted "ZERO" keeps its quotes and so matches no keyword.
  std::string u = Upper(v);
  uint32_t n = it.length;
  bool numeric = (it.work_code >= 1 && it.work_code <= 12) || it.work_code == wc::NBSN || it.work_code == wc::NBUN;
  auto fill = [&](uint8_t c) { return Bytes(n, c); };
  if (u == "ZERO" || u == "ZEROS" || u == "ZEROES") {
    if (numeric) return EncodeNumericValue(it, ParseDecimal("0", it.line), native_le);
    if (it.work_code == wc::PTR) return fill(0);
    return fill('0');
  }
  if (u == "SPACE" || u == "SPACES") return fill(' ');
  if (u == "HIGH-VALUE" || u == "HIGH-VALUES") return fill(0xFF);
  if (u == "LOW-VALUE" || u == "LOW-VALUES" || u == "NULL" || u == "NULLS") return fill(0);
  if (u.rfind("ALL ", 0) == 0) {
    std::string lit = Trim(v.substr(4));
    Bytes pat = IsQuoted(lit) ? QuotedValue(lit) : Bytes(lit.begin(), lit.end());
    if (pat.empty()) Fail(it.line, "ALL needs a literal");
    Bytes b(n);
    // The pattern restarts until the item is full: "AB" in five bytes gives ABABA.
    for (uint32_t i = 0; i < n; ++i) b[i] = pat[i % pat.size()];
    return b;
  }
  if (IsQuoted(v)) {
    Bytes b = QuotedValue(v);
    if (it.justified && b.size() < n) {
      Bytes r(n - b.size(), ' ');
      r.insert(r.end(), b.begin(), b.end());
      return r;
    }
    // Justified text loses its leading bytes when too long, whereas other text is cut at the end.
    if (it.justified && b.size() > n) return Bytes(b.end() - n, b.end());
    b.resize(n, ' ');
    return b;
  }
  if (!numeric) Fail(it.line, "VALUE " + v + " needs a numeric item");
  return EncodeNumericValue(it, ParseDecimal(v, it.line), native_le);
}

}  // namespace kvasm::assembly
