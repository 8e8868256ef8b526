/*
 * Adds a constant to an item by choosing a path from its data type. Images and binary items are
 * changed directly in their bytes; packed and display items of scale 0 first try a rewrite of
 * their last byte. A fast path that returns false has written nothing, so the same item can still
 * go through the general path, which loads it into the work register, adds and stores it back.
 * CheckNumericItem must run before the fast paths, because they index the item by its digit count
 * without testing its length.
 */
#include "engine/numeric/add_immediate.h"

#include <cstring>

#include "engine/numeric/convert.h"
#include "engine/numeric/numeric_state.h"

namespace zep::engine {

namespace {

// Both strings are indexed by the digit value: a positive 3 becomes "C", a negative 3 "L".
constexpr char kPositiveOverpunch[] = "{ABCDEFGHI";
constexpr char kNegativeOverpunch[] = "}JKLMNOPQR";

// An accumulator image: n added to limb 0 (word 3), a borrow carried through the limbs above.
AddImmediateResult AddToImage(const Dope& item, int n) {
  uint8_t* bytes = item.address;
  auto word = [&](uint32_t i) {
    uint16_t w = 0;
    std::memcpy(&w, bytes + 2 * i, sizeof w);
    return w;
  };
  auto set_word = [&](uint32_t i, uint16_t w) { std::memcpy(bytes + 2 * i, &w, sizeof w); };
  // Words 0 to 3 are needed in any case, and word() reads without a check of its own, so this test
  // comes before its first use.
  if (bytes == nullptr || item.length < 8) return {NumericFault::kBadDescriptor, -1};
  uint32_t count = word(1) & 0xFF;
  // An image fills count + 2 words, three of header and count - 1 limbs: a count of 5 needs 14
  // bytes.
  if (count < 2 || 2 * (count + 2) > item.length) return {NumericFault::kBadDescriptor, -1};
  int32_t sum = static_cast<int32_t>(word(3)) + n;
  if (n >= 0) {
    // A carry is reported before anything is written, so the image keeps its old value.
    if (sum > 0xFFFF) return {NumericFault::kImageCarry, -1};
    set_word(3, static_cast<uint16_t>(sum));
  } else {
    set_word(3, static_cast<uint16_t>(sum + (sum < 0 ? 0x10000 : 0)));
    bool borrow = sum < 0;
    // A limb of 0 turns into 0xFFFF and hands the borrow on; any other limb ends the chain.
    for (uint32_t i = 4; borrow && i < count + 2; ++i) {
      uint16_t limb = word(i);
      set_word(i, static_cast<uint16_t>(limb - 1));
      borrow = limb == 0;
    }
    // A borrow that leaves the top stored limb makes the value negative: 3 with n = -5 gives limb
    // 0xFFFE and sign 0xFFFF, which is -2.
    if (borrow) set_word(2, 0xFFFF);
  }
  return {NumericFault::kNone, (word(2) & 1) != 0 ? 1 : 0};
}

// A binary item: the carry chain from the low-order byte, modulo 2^(8L); an unsigned item
// that went below zero keeps the magnitude.
AddImmediateResult AddToBinary(const Dope& item, int n) {
  if (item.length < 1 || item.length > 16) return {NumericFault::kBinaryLength, -1};
  if (item.address == nullptr) return {NumericFault::kBadDescriptor, -1};
  bool big_endian = item.dataType == DataType::kBinarySigned || item.dataType == DataType::kBinaryUnsigned;
  uint32_t length = item.length;
  // Index 0 is the low-order byte in both byte orders, so the chain below is written once.
  auto byte = [&](uint32_t i) -> uint8_t& { return big_endian ? item.address[length - 1 - i] : item.address[i]; };
  // A sum outside 0 to 255 is treated as one carry or one borrow, so n has to lie within -256 to
  // 256.
  int sum = byte(0) + n;
  byte(0) = static_cast<uint8_t>(sum);
  bool borrow_passed_top = false;
  if (sum > 255) {
    for (uint32_t i = 1; i < length && ++byte(i) == 0; ++i) {
    }
  } else if (sum < 0) {
    uint32_t i = 1;
    for (; i < length; ++i) {
      // The old value is tested: a byte that was 0 becomes 0xFF and borrows from the next one.
      if (byte(i)-- != 0) break;
    }
    // This also holds for a one-byte item, where the loop does not run and i is already 1.
    borrow_passed_top = i == length;
  }
  bool is_unsigned = item.dataType == DataType::kBinaryUnsigned || item.dataType == DataType::kNativeUnsigned;
  // An unsigned byte of 3 with n = -5 wraps to 0xFE and is negated to 2, the magnitude of -2.
  if (is_unsigned && borrow_passed_top) {
    if (big_endian) {
      NegateBigEndianBytes(item.address, length);
    } else {
      NegateLittleEndianBytes(item.address, length);
    }
  }
  return {};
}

AddImmediateResult GeneralPath(const Dope& item, int n, NumericAccumulator& work) {
  NumericFault fault = LoadNumeric(work, item);
  if (fault != NumericFault::kNone) return {fault, -1};
  // The loaded mantissa counts units of the item's last digit, so n is added without rescaling.
  NumAddSigned16(work, n);
  return {StoreNumeric(work, item), -1};
}

int DisplayDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'I') return c - 'A' + 1;
  if (c >= 'J' && c <= 'R') return c - 'J' + 1;
  return 0;
}

// Sign of a combined-sign byte for the fast path: +1, -1, or 0 when the general path must run.
int OverpunchSign(uint8_t c) {
  if ((c >= 'A' && c <= 'I') || c == '{') return 1;
  if ((c >= 'J' && c <= 'R') || c == '}') return -1;
  return 0;
}

// The new last digit, or -1 when the sign would change or a carry or borrow is needed.
int NewLastDigit(int digit, int n, bool negative) {
  int value = negative ? digit - n : digit + n;
  // The digit of a negative item is a magnitude: -7 plus 3 gives 4. A result of 0 is refused,
  // since a negative sign must not stay on a zero.
  if (negative) return value >= 1 && value <= 9 ? value : -1;
  return value >= 0 && value <= 9 ? value : -1;
}

// The fast path of display and one-digit-per-byte items; false when it does not apply.
bool DisplayFastPath(const Dope& item, int n) {
  int digits = item.digits;
  if (digits < 1) return false;
  uint8_t* p = item.address;
  int sign = 1;
  uint32_t last_at = static_cast<uint32_t>(digits - 1);
  bool combined_last = false;  // the last digit byte carries the sign
  bool digit_bytes = false;
  switch (item.dataType) {
    case DataType::kDisplayUnsigned:
      break;
    case DataType::kTrailingSeparate:
    case DataType::kLeadingSeparate: {
      bool leading = item.dataType == DataType::kLeadingSeparate;
      uint8_t c = leading ? p[0] : p[digits];
      if (c != '+' && c != '-') return false;
      sign = c == '-' ? -1 : 1;
      if (leading) last_at = static_cast<uint32_t>(digits);
      break;
    }
    case DataType::kTrailingCombined:
    case DataType::kLeadingCombined: {
      bool leading = item.dataType == DataType::kLeadingCombined;
      sign = OverpunchSign(leading ? p[0] : p[digits - 1]);
      if (sign == 0) return false;
      // With a single digit the leading sign byte is also the last digit, so it must be written
      // back overpunched.
      combined_last = !leading || digits == 1;
      break;
    }
    case DataType::kDigitBytesSigned: {
      uint8_t c = p[digits];
      if (c == 0x0B || c == 0x0C) {
        sign = 1;
      } else if (c == 0x0D) {
        sign = -1;
      } else {
        return false;
      }
      digit_bytes = true;
      break;
    }
    case DataType::kDigitBytesUnsigned:
      digit_bytes = true;
      break;
    default:
      return false;
  }
  uint8_t& last = p[last_at];
  int digit = digit_bytes ? (last <= 9 ? last : 0) : DisplayDigit(last);
  int updated = NewLastDigit(digit, n, sign < 0);
  if (updated < 0) return false;
  if (digit_bytes) {
    last = static_cast<uint8_t>(updated);
    // The sign test accepts 0x0B and 0x0C, but the program's own positive sign byte is written
    // back, as StoreDisplay does.
    if (item.dataType == DataType::kDigitBytesSigned && sign > 0) {
      p[digits] = TheNumericState().positive_sign_byte;
    }
  } else if (combined_last) {
    last = static_cast<uint8_t>((sign < 0 ? kNegativeOverpunch : kPositiveOverpunch)[updated]);
  } else {
    last = static_cast<uint8_t>('0' + updated);
  }
  return true;
}

bool PackedFastPath(const Dope& item, int n) {
  int digits = item.digits;
  if (digits < 1) return false;
  uint8_t* p = item.address;
  if (item.dataType == DataType::kPackedUnsigned) {
    uint8_t& last = p[(digits + 1) / 2 - 1];
    int high = last >> 4;
    int low = last & 15;
    if (high > 9 || low > 9) return false;
    // Both digits of the last byte are at hand, so a carry into the tens is handled here: 38 + 5
    // gives 43, while 98 + 5 goes to the general path.
    int value = high * 10 + low + n;
    if (value < 0 || value > 99) return false;
    uint8_t code = static_cast<uint8_t>((value / 10) << 4 | (value % 10));
    // A one-digit item keeps its pad nibble zero and loses the tens: 8 + 5 stores 3.
    last = digits == 1 ? static_cast<uint8_t>(code & 15) : code;
    return true;
  }
  uint8_t& last = p[digits / 2];
  int digit = last >> 4;
  int sign_nibble = last & 15;
  bool negative = sign_nibble == 0x0D;
  if (!negative && sign_nibble != 0x0F && sign_nibble != 0x0C && sign_nibble != 0x0B) return false;
  if (digit > 9) return false;
  int updated = NewLastDigit(digit, n, negative);
  if (updated < 0) return false;
  uint8_t positive_nibble = TheNumericState().positive_sign_nibble;
  int nibble = 0x0D;
  // A negative item keeps 0x0D, because NewLastDigit let no sign change through; only positive
  // nibbles are chosen anew.
  if (sign_nibble == 0x0B || sign_nibble == 0x0C) {
    nibble = positive_nibble == 0x0C ? 0x0C : 0x0B;
  } else if (sign_nibble == 0x0F) {
    nibble = item.dataType == DataType::kPackedPositive ? 0x0F : positive_nibble;
  }
  last = static_cast<uint8_t>(updated << 4 | (nibble & 15));
  return true;
}

}  // namespace

AddImmediateResult AddImmediate(const Dope& item, int n, NumericAccumulator& work) {
  DataType type = item.dataType;
  if (IsAccumulatorImage(type)) return AddToImage(item, n);
  if (IsBinaryType(type)) return AddToBinary(item, n);
  auto code = static_cast<unsigned>(type);
  // Images and binary types have returned already, so what remains of codes 17 to 36 after these
  // exclusions is packed or display.
  if (code < 17 || code > 36 || type == DataType::kTrailingZone || type == DataType::kLeadingZone ||
      type == DataType::kPointer) {
    return {NumericFault::kAddImmediateType, -1};
  }
  NumericFault fault = CheckNumericItem(item);
  if (fault != NumericFault::kNone) return {fault, -1};
  if (item.scale == 0) {
    bool packed =
        type == DataType::kPackedPositive || type == DataType::kPackedSigned || type == DataType::kPackedUnsigned;
    if (packed ? PackedFastPath(item, n) : DisplayFastPath(item, n)) return {};
  }
  return GeneralPath(item, n, work);
}

}  // namespace zep::engine
