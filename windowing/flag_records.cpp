/*
 * Converts between records of one-character flags and Windows bit masks. Each record type has a
 * table whose index is the byte offset in the record and whose value is the bits that offset sets;
 * Combine ORs together the values of the marked offsets. Menu states also go the other way, by a
 * separate short list that must agree with the menu table. Moving a table entry changes the
 * meaning of programs' records.
 */
#include "windowing/flag_records.h"

#include <algorithm>
#include <iterator>

namespace zep::kaz {

namespace {

template <size_t N>
uint32_t Combine(std::string_view record, const uint32_t (&values)[N], bool lowerCaseToo) {
  uint32_t bits = 0;
  // Stops at the shorter of record and table: missing bytes count as not set and extra ones are
  // ignored. With kMessageBox, 'Y' at offsets 3 and 5 gives 0x0100 | 0x0040 = 0x0140.
  size_t n = std::min(record.size(), N);
  for (size_t i = 0; i < n; ++i) {
    if (record[i] == 'Y' || (lowerCaseToo && record[i] == 'y')) bits |= values[i];
  }
  return bits;
}

// By offset: dialog styles, window styles in alphabetical order, the small values, button styles.
constexpr uint32_t kStyles[47] = {
    0x20,       0x80,       0x100,      0x02,                                              // DS_
    0x00800000, 0x00C00000, 0x40000000, 0x40000000, 0x02000000, 0x04000000, 0x08000000,  // WS_BORDER..DISABLED
    0x00400000, 0x00020000, 0x00100000, 0x20000000, 0x01000000, 0x00010000, 0x20000000,  // DLGFRAME..MINIMIZE
    0x00020000, 0,          0x00CF0000, 0x80000000, 0x80880000, 0x00080000, 0x00010000,  // MINIMIZEBOX..TABSTOP
    0x00040000, 0x10000000, 0x00200000,                                                  // THICKFRAME..VSCROLL
    0,          0x01,       0x01,       0x02,       0x03,       0x04,       0x05,        // the small values
    0,          0x01,       0x02,       0x03,       0x04,       0x05,       0x06,        // BS_PUSHBUTTON..AUTO3STATE
    0x07,       0x08,       0x09,       0x0B,       0x20};                               // GROUPBOX..LEFTTEXT

constexpr uint32_t kExStyles[5] = {0x01, 0x04, 0x08, 0x10, 0x20};

// Zero entries keep the place of flags that add no bits, so later offsets stay right.
constexpr uint32_t kMessageBox[18] = {0x0002, 0,      0,      0x0100, 0x0200, 0x0040, 0x0030, 0x0010, 0x0040,
                                      0x0020, 0x0010, 0,      0x0001, 0x0005, 0x1000, 0x2000, 0x0004, 0x0003};

constexpr uint32_t kDirList[9] = {0, 0x0001, 0x0002, 0x0004, 0x0010, 0x0020, 0x2000, 0x4000, 0x8000};

constexpr uint32_t kMenu[30] = {0,      0x0080, 0x0100, 0x0200, 0x1000, 0,      0x0400, 0x0800, 0,      0x0001,
                                0x0002, 0,      0x0008, 0x0200, 0,      0x0004, 0x0100, 0x0010, 0x0020, 0x0040,
                                0,      0x0080, 0x2000, 0x4000, 0x8000, 0,      0x0002, 0,      0x0004, 0x0008};

}  // namespace

uint32_t MenuFlagsToFlagBits(std::string_view record) { return Combine(record, kMenu, false); }

// Only writes 'Y' and never clears a byte, so the caller's fill shows through for bits that are
// off. Offsets beyond length are skipped.
void MenuStateToMenuFlags(uint32_t state, char* record, size_t length) {
  static const struct {
    uint32_t bit;
    size_t offset;
  } marks[] = {{0x0004, 15}, {0x0008, 12}, {0x0002, 10}, {0x0001, 9}, {0x0020, 18}, {0x0040, 19}, {0x0010, 17}};
  for (const auto& m : marks) {
    if ((state & m.bit) != 0 && m.offset < length) record[m.offset] = 'Y';
  }
  // State 0x0810 is a pop-up with eight items: offset 17 is marked, but offset 7 is not, because
  // the 8 is a count.
  if ((state & 0x0800) != 0 && (state & 0x0010) == 0 && 7 < length) record[7] = 'Y';
}

uint32_t StyleFlagsToWindowStyle(std::string_view record) { return Combine(record, kStyles, false); }
uint32_t ExStyleFlagsToWindowExStyle(std::string_view record) { return Combine(record, kExStyles, false); }
uint32_t MessageBoxFlagsToStyle(std::string_view record) { return Combine(record, kMessageBox, false); }
uint32_t DirListFlagsToFileType(std::string_view record) { return Combine(record, kDirList, true); }

}  // namespace zep::kaz
