// The conversions between the programs' structure and flag records and the window layer's
// structures and flag values.
#include "windowing/structures.h"

#include <cstring>
#include <iterator>

#include "windowing/frame.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {

namespace {

bool IsSet(uint8_t b) { return b == 'Y'; }
bool IsSetAnyCase(uint8_t b) { return b == 'Y' || b == 'y'; }

// Byte i of the record belongs to values[i], so the record must hold at least N bytes. N comes
// from the table itself. With the message box table, 'Y' at offsets 0 and 4 gives 0x0002 | 0x0200
// = 0x0202. Entries of 0 mark offsets that contribute no bit.
template <size_t N>
uint32_t OrOfSet(const uint8_t* record, const uint32_t (&values)[N], bool (*set)(uint8_t)) {
  uint32_t v = 0;
  for (size_t i = 0; i < N; ++i) {
    if (values[i] != 0 && set(record[i])) v |= values[i];
  }
  return v;
}

// The position in this table is the offset in the record, so entries cannot be moved or dropped.
// Several offsets share a value, such as 3 and 13 with 0x0200, which means the bits alone do not
// tell which byte was set.
constexpr uint32_t kMenuFlagValues[30] = {
    0,      0x0080, 0x0100, 0x0200, 0x1000, 0, 0x0400, 0x0800, 0,      0x0001, 0x0002, 0,      0x0008, 0x0200, 0,
    0x0004, 0x0100, 0x0010, 0x0020, 0x0040, 0, 0x0080, 0x2000, 0x4000, 0x8000, 0,      0x0002, 0,      0x0004, 0x0008};

// Some entries carry several bits, and the small values at the end are numbers rather than single
// bits. Setting two of them combines them: offsets 29 and 31 give 0x01 | 0x02 = 0x03, the same as
// offset 32 alone.
constexpr uint32_t kStyleFlagValues[47] = {
    0x20,       0x80,       0x100,      0x02,                                            // dialog styles
    0x00800000, 0x00C00000, 0x40000000, 0x40000000, 0x02000000, 0x04000000, 0x08000000,  // WS_BORDER ..
    0x00400000, 0x00020000, 0x00100000, 0x20000000, 0x01000000, 0x00010000, 0x20000000,  // WS_DLGFRAME ..
    0x00020000, 0,          0x00CF0000, 0x80000000, 0x80880000, 0x00080000, 0x00010000,  // WS_MINIMIZEBOX ..
    0x00040000, 0x10000000, 0x00200000,                                                  // .. WS_VSCROLL
    0,          0x01,       0x01,       0x02,       0x03,       0x04,       0x05,        // small values
    0,          0x01,       0x02,       0x03,       0x04,       0x05,       0x06,        // button styles
    0x07,       0x08,       0x09,       0x0B,       0x20};

constexpr uint32_t kExStyleFlagValues[5] = {0x01, 0x04, 0x08, 0x10, 0x20};

constexpr uint32_t kMessageBoxFlagValues[18] = {0x0002, 0,      0, 0x0100, 0x0200, 0x0040, 0x0030, 0x0010, 0x0040,
                                                0x0020, 0x0010, 0, 0x0001, 0x0005, 0x1000, 0x2000, 0x0004, 0x0003};

constexpr uint32_t kDirListFlagValues[9] = {0, 0x0001, 0x0002, 0x0004, 0x0010, 0x0020, 0x2000, 0x4000, 0x8000};

uint16_t Big16(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

}  // namespace

uint32_t MenuFlagsToFlagBits(const uint8_t* record) { return OrOfSet(record, kMenuFlagValues, IsSet); }
uint32_t StyleFlagsToWindowStyle(const uint8_t* record) { return OrOfSet(record, kStyleFlagValues, IsSet); }
uint32_t ExStyleFlagsToWindowExStyle(const uint8_t* record) { return OrOfSet(record, kExStyleFlagValues, IsSet); }
uint32_t MessageBoxFlagsToStyle(const uint8_t* record) { return OrOfSet(record, kMessageBoxFlagValues, IsSet); }
uint32_t DirListFlagsToFileType(const uint8_t* record) { return OrOfSet(record, kDirListFlagValues, IsSetAnyCase); }

void MenuStateToMenuFlags(uint32_t state, uint8_t* record) {
  struct Mark {
    uint32_t bit;
    int offset;
  };
  // Where kMenuFlagValues has two offsets for one bit, this table settles on one: 0x0004 goes to
  // 15 and not 28, 0x0008 to 12 and not 29.
  static constexpr Mark kMarks[] = {{0x0004, 15}, {0x0008, 12}, {0x0002, 10}, {0x0001, 9},
                                    {0x0020, 18}, {0x0040, 19}, {0x0010, 17}};
  // Bytes are only ever set to 'Y', so whatever the record held at other offsets remains. A state
  // of 0x0003 marks offsets 9 and 10.
  for (const Mark& m : kMarks) {
    if (state & m.bit) record[m.offset] = 'Y';
  }
  // The high byte of a pop-up item's state is its item count, not MF_SEPARATOR.
  if ((state & 0x0800) && !(state & 0x0010)) record[7] = 'Y';
}

window::LOGFONT RecordToLogFont(const uint8_t* record) {
  window::LOGFONT f;
  // Only the height is sign-extended, because a LOGFONT height may be negative to ask for a
  // character height: bytes FF F4 give -12. The four numbers after it stay unsigned.
  f.lfHeight = static_cast<int16_t>(Big16(record));
  f.lfWidth = Big16(record + 2);
  f.lfEscapement = Big16(record + 4);
  f.lfOrientation = Big16(record + 6);
  f.lfWeight = Big16(record + 8);
  f.lfItalic = IsSetAnyCase(record[10]) ? 1 : 0;
  f.lfUnderline = IsSetAnyCase(record[11]) ? 1 : 0;
  f.lfStrikeOut = IsSetAnyCase(record[12]) ? 1 : 0;
  // From here up to the face name only the bytes at even offsets are read; those at 13, 15, 17,
  // 19, 21 and 23 are ignored.
  f.lfCharSet = record[14];
  f.lfOutPrecision = record[16];
  f.lfClipPrecision = record[18];
  f.lfQuality = record[20];
  // Pitch fills the low four bits and family the high four: pitch 2 and family 2 give 0x22. The
  // cast drops family bits above 15.
  f.lfPitchAndFamily = static_cast<uint8_t>((record[22] & 0x0F) | (record[24] << 4));
  // The name fills the rest of the record: 25 + 31 = 56, which is kLogFontRecordLength.
  f.lfFaceName = BufferToString(record + 25, 31, false);
  return f;
}

window::RECT RecordToRect(const uint8_t* record) {
  return window::RECT{GetBig32(record), GetBig32(record + 4), GetBig32(record + 8), GetBig32(record + 12)};
}

void RectToRecord(const window::RECT& rect, uint8_t* record) {
  PutBig32(record, static_cast<uint32_t>(rect.left));
  PutBig32(record + 4, static_cast<uint32_t>(rect.top));
  PutBig32(record + 8, static_cast<uint32_t>(rect.right));
  PutBig32(record + 12, static_cast<uint32_t>(rect.bottom));
}

window::POINT RecordToPoint(const uint8_t* record) { return window::POINT{GetBig32(record), GetBig32(record + 4)}; }

void PointToRecord(const window::POINT& point, uint8_t* record) {
  PutBig32(record, static_cast<uint32_t>(point.x));
  PutBig32(record + 4, static_cast<uint32_t>(point.y));
}

void TextMetricToRecord(const TextMetric& m, uint8_t* record) {
  const int32_t numbers[] = {m.height,          m.ascent,       m.descent,      m.internalLeading,
                             m.externalLeading, m.aveCharWidth, m.maxCharWidth, m.weight};
  // Eight numbers of four bytes fill offsets 0 to 31, so the order of the array is the layout of
  // the record. The single-byte members follow from 32.
  for (size_t i = 0; i < std::size(numbers); ++i) PutBig32(record + 4 * i, static_cast<uint32_t>(numbers[i]));
  const uint8_t flags[] = {m.italic,   m.underlined,  m.struckOut, m.firstChar,
                           m.lastChar, m.defaultChar, m.breakChar, m.pitchAndFamily};
  for (size_t i = 0; i < std::size(flags); ++i) record[32 + i] = flags[i] != 0 ? 'Y' : 'N';
}

void MemoryStatusToRecord(const uint32_t (&members)[8], uint8_t* record) {
  // The members are unsigned, so widening fills the upper half with zeros and 0x80000000 stays a
  // positive number.
  for (size_t i = 0; i < 8; ++i) PutBig64(record + 8 * i, members[i]);
}

// Seven four-byte numbers take offsets 0 to 27, the menu name 28 to 107 and the class name 108 to
// 187, 188 bytes in all. WndClassToRecord must keep the same layout.
window::WNDCLASS RecordToWndClass(const uint8_t* record, uint32_t& instance) {
  window::WNDCLASS c;
  c.style = static_cast<uint32_t>(GetBig32(record));
  c.cbClsExtra = GetBig32(record + 4);
  c.cbWndExtra = GetBig32(record + 8);
  instance = static_cast<uint32_t>(GetBig32(record + 12));
  c.hIcon = static_cast<uint32_t>(GetBig32(record + 16));
  c.hCursor = static_cast<uint32_t>(GetBig32(record + 20));
  c.hbrBackground = static_cast<uint32_t>(GetBig32(record + 24));
  c.lpfnWndProc = &FormWndProc;
  c.lpszMenuName = BufferToString(record + 28, 80, true);
  c.lpszClassName = BufferToString(record + 108, 80, false);
  return c;
}

// The window procedure has no place in the record and is not written, so a class that makes the
// round trip comes back with FormWndProc.
void WndClassToRecord(const window::WNDCLASS& c, uint32_t instance, uint8_t* record) {
  const uint32_t numbers[] = {c.style,
                              static_cast<uint32_t>(c.cbClsExtra),
                              static_cast<uint32_t>(c.cbWndExtra),
                              instance,
                              c.hIcon,
                              c.hCursor,
                              c.hbrBackground};
  for (size_t i = 0; i < std::size(numbers); ++i) PutBig32(record + 4 * i, numbers[i]);
  StringToBuffer(c.lpszMenuName, record + 28, 80, true);
  StringToBuffer(c.lpszClassName, record + 108, 80, false);
}

// A temporary alphanumeric item over the field, read and written as an argument. The
// conversions look at the slot before an argument block, so the item comes with an empty one.
std::string BufferToString(const uint8_t* field, uint32_t length, bool convert) {
  // Both slots are zeroed, and d + 1 is passed as the block, which leaves d[0] as the empty slot
  // before it.
  Descriptor d[2]{};
  d[1].address = const_cast<uint8_t*>(field);
  d[1].length = length;
  d[1].type = 16;  // alphanumeric
  return ArgToString(d + 1, 0, convert, 0);
}

void StringToBuffer(const std::string& text, uint8_t* field, uint32_t length, bool convert) {
  Descriptor d[2]{};
  d[1].address = field;
  d[1].length = length;
  d[1].type = 16;
  // The descriptor points at the caller's field, so the text lands there directly and nothing has
  // to be copied back.
  StringToArg(text, -1, d + 1, 0, convert, 0);
}

}  // namespace zep::kaz
