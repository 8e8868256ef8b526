/*
 * Turns a string of decimal digits into edited text under a picture of byte codes, and reads such
 * text back into digits, sign and exponent. A picture is a two-byte length followed by codes up to
 * an end code (kind 31). ValidateEditPicture checks those codes against an item's length and digit
 * count, EditNumeric writes through an Editor, and DeEditNumeric walks text and codes side by
 * side. The editing and reading walks have no size for the picture, so they count on the end code
 * being there. The currency, comma and decimal point characters come from the shared numeric
 * state.
 */
#include "engine/numeric/edit.h"

#include <cstring>

#include "engine/numeric/numeric_state.h"

namespace zep::engine {

namespace {

constexpr int kHeaderBytes = 2;

// The top five bits are the kind and the low three the repeat less one: 0x22 gives kind 4, repeat
// 3. One code covers at most 8 repeats, so a longer run needs several codes.
int KindOf(uint8_t code) { return code >> 3; }
int RepeatOf(uint8_t code) { return (code & 7) + 1; }

// Character positions a code covers in the edited item; -1 for an unknown kind.
int PositionsOf(int kind, int repeat) {
  // These widths must match what Editor::Run writes for each kind, since validation and de-editing
  // count positions with them. Signs, single symbols and the two-letter CR and DB ignore the
  // repeat.
  switch (kind) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 18:
    case 20:
      return repeat;
    case 5:
    case 6:
    case 7:
    case 17:
    case 19:
      return 1;
    case 15:
    case 16:
      return 2;
    case 13:
    case 14:
    case 31:
      return 0;
    default:
      return -1;
  }
}

// Digits of the value a code consumes: the first symbol of a floating string is not one.
int DigitsOf(int kind, int repeat) {
  switch (kind) {
    case 0:
    case 4:
    case 11:
    case 12:
      return repeat;
    case 8:
    case 9:
    case 10:
    case 18:
      return repeat - 1;
    default:
      return 0;
  }
}

uint16_t PictureLength(const uint8_t* picture) { return static_cast<uint16_t>(picture[0] << 8 | picture[1]); }

// Writes one item from left to right. A nonzero fill_ means leading zeros are still being
// suppressed; pending_ holds a floating symbol until its final position is known.
class Editor {
 public:
  Editor(const Dope& item, int sign, const char* digits)
      : out_(item.address),
        length_(item.length),
        digits_(digits),
        digit_count_(item.digits < 0 ? 0 : item.digits),
        edit_(TheNumericState().edit) {
    // An item without digits counts as zero, and zero is never negative, so a negative sign with
    // all-zero digits edits as positive.
    bool zero = true;
    for (int i = 0; i < digit_count_; ++i) zero = zero && digits_[i] == '0';
    zero_ = zero;
    negative_ = sign < 0 && !zero;
  }

  NumericFault Run(const uint8_t* codes) {
    for (const uint8_t* code = codes;; ++code) {
      int kind = KindOf(*code);
      int n = RepeatOf(*code);
      switch (kind) {
        case 0:
          DigitPositions(n);
          break;
        case 1:
          Insertion(n, ' ');
          break;
        case 2:
          Insertion(n, '/');
          break;
        case 3:
          Insertion(n, '0');
          break;
        case 20:
          Insertion(n, edit_.comma);
          break;
        case 4:
          // Keeps whatever fill is in force, so it can extend a floating or suppressed run; with
          // no fill active it writes plain digits.
          ContinueSuppression(n);
          break;
        case 11:
          fill_ = '*';
          ContinueSuppression(n);
          break;
        case 12:
          fill_ = ' ';
          ContinueSuppression(n);
          break;
        case 8:
        case 9:
        case 10:
        case 18:
          StartFloating(kind, n);
          break;
        case 5:
          Put(negative_ ? '-' : '+');
          break;
        case 6:
          Put(negative_ ? '-' : ' ');
          break;
        case 7:
          Put(edit_.currency);
          break;
        case 17:
          Put(edit_.third);
          break;
        case 15:
          Put(negative_ ? 'C' : ' ');
          Put(negative_ ? 'R' : ' ');
          break;
        case 16:
          Put(negative_ ? 'D' : ' ');
          Put(negative_ ? 'B' : ' ');
          break;
        case 19:
          // Suppression ends at the decimal point, so zeros after it are written as digits, and a
          // waiting floating symbol lands just before the point.
          fill_ = 0;
          PlacePending();
          Put(edit_.decimal_point);
          break;
        case 13:
          if (zero_) return CheckProtectZero(code + 1);
          break;
        case 14:
          // Blanks only the positions from here to the end; what earlier codes wrote stays.
          if (zero_) {
            FillRest(' ');
            return fault_;
          }
          break;
        case 31:
          return fault_;
        default:
          return NumericFault::kBadPicture;
      }
      // Put and NextDigit only record a fault, so it is picked up here after each code; part of
      // the item may already be written by then.
      if (fault_ != NumericFault::kNone) return fault_;
    }
  }

 private:
  void Put(char c) {
    if (pos_ >= length_) {
      fault_ = NumericFault::kBadPicture;
      return;
    }
    out_[pos_++] = static_cast<uint8_t>(c);
  }
  char NextDigit() {
    if (next_digit_ >= digit_count_) {
      fault_ = NumericFault::kBadPicture;
      return '0';
    }
    return digits_[next_digit_++];
  }
  // The symbol overwrites the last position written, which suppression left as a fill character.
  // With a currency of "$", a floating code of repeat 2, a comma and two more digit positions, the
  // digits "012" give "  $12": the symbol takes the comma's place.
  void PlacePending() {
    if (pending_ != 0 && pos_ > 0) out_[pos_ - 1] = static_cast<uint8_t>(pending_);
    pending_ = 0;
  }
  void DigitPositions(int n) {
    fill_ = 0;
    PlacePending();
    for (int i = 0; i < n; ++i) Put(NextDigit());
  }
  void Insertion(int n, char default_char) {
    for (int i = 0; i < n; ++i) Put(fill_ != 0 ? fill_ : default_char);
  }
  void ContinueSuppression(int n) {
    for (int i = 0; i < n; ++i) {
      // The first nonzero digit ends suppression for the rest of this code too. Running out of
      // digits takes the same path, so that NextDigit records the fault.
      if (fill_ == 0 || next_digit_ >= digit_count_ || digits_[next_digit_] != '0') {
        DigitPositions(n - i);
        return;
      }
      ++next_digit_;
      Put(fill_);
    }
  }
  void StartFloating(int kind, int n) {
    switch (kind) {
      case 8:
        pending_ = negative_ ? '-' : '+';
        break;
      case 9:
        pending_ = negative_ ? '-' : ' ';
        break;
      case 10:
        pending_ = edit_.currency;
        break;
      default:
        pending_ = edit_.third;
        break;
    }
    // The first position of a floating string takes no digit; it reserves room for the symbol when
    // the very first digit is nonzero.
    Put(' ');
    fill_ = ' ';
    ContinueSuppression(n - 1);
  }
  void FillRest(char c) {
    while (pos_ < length_) out_[pos_++] = static_cast<uint8_t>(c);
  }
  // A zero value under check protection: all asterisks, the decimal point kept in place.
  NumericFault CheckProtectZero(const uint8_t* code) {
    // Filling moves pos_ to the end, so the start is kept to work out where the decimal point
    // falls.
    uint32_t at = pos_;
    FillRest('*');
    for (;; ++code) {
      int kind = KindOf(*code);
      int n = RepeatOf(*code);
      if (kind == 19) {
        if (at < length_) out_[at] = static_cast<uint8_t>(edit_.decimal_point);
        return NumericFault::kNone;
      }
      if (kind == 15 || kind == 16 || kind == 31) return NumericFault::kNone;
      // Rejecting kinds above 20 also keeps the -1 of an unknown kind out of the position sum.
      if (kind > 20 || kind == 12 || kind == 13 || kind == 14) {
        return NumericFault::kBadPicture;
      }
      at += static_cast<uint32_t>(PositionsOf(kind, n));
    }
  }

  uint8_t* out_;
  uint32_t length_;
  uint32_t pos_ = 0;
  const char* digits_;
  int digit_count_;
  int next_digit_ = 0;
  const EditCharacters& edit_;
  bool zero_ = false;
  bool negative_ = false;
  char fill_ = 0;
  char pending_ = 0;
  NumericFault fault_ = NumericFault::kNone;
};

}  // namespace

NumericFault ValidateEditPicture(const uint8_t* picture, size_t available, uint32_t item_length, int digits) {
  if (picture == nullptr || available < kHeaderBytes + 1) return NumericFault::kBadPicture;
  if (PictureLength(picture) != item_length) return NumericFault::kBadPicture;
  uint32_t positions = 0;
  int digit_positions = 0;
  for (size_t i = kHeaderBytes; i < available; ++i) {
    int kind = KindOf(picture[i]);
    int n = RepeatOf(picture[i]);
    if (kind == 31) {
      // Positions must match the item length exactly, while digit positions may be fewer than the
      // item's digits.
      bool fits = positions == item_length && digit_positions <= digits;
      return fits ? NumericFault::kNone : NumericFault::kBadPicture;
    }
    int covered = PositionsOf(kind, n);
    if (covered < 0) return NumericFault::kBadPicture;
    positions += static_cast<uint32_t>(covered);
    digit_positions += DigitsOf(kind, n);
  }
  return NumericFault::kBadPicture;  // no end code within the area
}

NumericFault EditNumeric(const Dope& item, int sign, const char* digits) {
  if (item.picture.picture == nullptr) return NumericFault::kBadPicture;
  if (item.address == nullptr && item.length > 0) return NumericFault::kBadDescriptor;
  Editor editor(item, sign, digits);
  return editor.Run(item.picture.picture + kHeaderBytes);
}

NumericFault DeEditNumeric(const Dope& item, DeEditResult& result) {
  result = DeEditResult{};
  const uint8_t* code = item.picture.picture;
  if (code == nullptr) return NumericFault::kBadPicture;
  code += kHeaderBytes;
  const char point = TheNumericState().edit.decimal_point;
  const uint8_t* text = item.address;
  uint32_t length = text == nullptr ? 0 : item.length;

  int kind = KindOf(*code);
  int left = PositionsOf(kind, RepeatOf(*code));
  bool picture_has_point = kind == 19;
  // Moves the walk to the code covering the next character; stays on the end code.
  auto advance = [&]() -> bool {
    if (left > 0) --left;
    while (left == 0 && kind != 31) {
      ++code;
      kind = KindOf(*code);
      left = PositionsOf(kind, RepeatOf(*code));
      if (left < 0) return false;
      if (kind == 19) picture_has_point = true;
    }
    return true;
  };
  // Tested before advance, which would let a negative count through as success.
  if (left < 0) return NumericFault::kBadPicture;
  if (left == 0 && !advance()) return NumericFault::kBadPicture;

  bool negative = false;
  bool point_seen = false;
  int point_digits = 0;
  for (uint32_t i = 0; i < length; ++i) {
    char c = static_cast<char>(text[i]);
    if (c >= '0' && c <= '9') {
      // A '0' under a zero-insertion code is decoration, not part of the value.
      if (!(c == '0' && kind == 3)) {
        if (result.count < kMaxDeEditedDigits) {
          result.digits[result.count++] = c;
          // Before the point the oldest digit is dropped so that the low-order 30 remain; after
          // it, digits are appended until the buffer is full and the rest are dropped. Either way
          // complete becomes false.
          if (!point_seen && result.count == 31) {
            std::memmove(result.digits, result.digits + 1, 30);
            result.count = 30;
            result.complete = false;
          }
        } else {
          result.complete = false;
        }
      }
    } else if (c == ' ' || c == '*') {
      // fill characters
    } else if (c == point) {
      point_seen = true;
      point_digits = result.count;
    } else if (c == '-') {
      negative = true;
    } else if (c == '+') {
      negative = false;
    } else if ((c == 'C' || c == 'D') && i + 1 < length && static_cast<char>(text[i + 1]) == (c == 'C' ? 'R' : 'B')) {
      negative = true;
      // CR and DB take two characters, so the picture walk and the text index each move one extra
      // step here.
      if (!advance()) return NumericFault::kBadPicture;
      ++i;
    }
    if (!advance()) return NumericFault::kBadPicture;
  }
  result.sign = negative ? -1 : 0;
  if (point_seen) {
    // For "12.34" point_digits is 2 and count is 4, giving exponent -2.
    result.exponent = point_digits - result.count;
  } else {
    // With no point in the text, a picture that has one means whole units; otherwise the item's
    // scale applies.
    result.exponent = picture_has_point ? 0 : item.scale;
  }
  return NumericFault::kNone;
}

}  // namespace zep::engine
