#pragma once
// The records through which COBOL programs pass window structures and flag words: integers as
// big-endian binary fields, texts as blank-padded character fields, each flag as one byte 'Y'
// or 'N'. The conversions read or write the program's record in place and keep no state; the
// caller has checked the record's length (the k...Length constants) before converting.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/window/gdi.h"
#include "platform/window/types.h"
#include "windowing/big_endian.h"

namespace zep::kaz {

inline constexpr uint32_t kMenuFlagRecordLength = 30;
inline constexpr uint32_t kStyleFlagRecordLength = 47;
inline constexpr uint32_t kExStyleFlagRecordLength = 5;
inline constexpr uint32_t kMessageBoxFlagRecordLength = 18;
inline constexpr uint32_t kDirListFlagRecordLength = 9;
inline constexpr uint32_t kLogFontRecordLength = 56;
inline constexpr uint32_t kRectRecordLength = 16;
inline constexpr uint32_t kPointRecordLength = 8;
inline constexpr uint32_t kWndClassRecordLength = 188;
inline constexpr uint32_t kTextMetricRecordLength = 53;
inline constexpr uint32_t kVersionInfoRecordLength = 143;
inline constexpr uint32_t kMemoryStatusRecordLength = 64;
inline constexpr uint32_t kKeyStateRecordLength = 256;

// Flag records: the OR of the values of the bytes that hold 'Y' (the directory-list record
// also takes 'y').
uint32_t MenuFlagsToFlagBits(const uint8_t* record);
uint32_t StyleFlagsToWindowStyle(const uint8_t* record);
uint32_t ExStyleFlagsToWindowExStyle(const uint8_t* record);
uint32_t MessageBoxFlagsToStyle(const uint8_t* record);
uint32_t DirListFlagsToFileType(const uint8_t* record);
// Marks 'Y' for the state bits of a menu item's state in a record the caller filled with 'N'.
void MenuStateToMenuFlags(uint32_t state, uint8_t* record);

// A LOGFONT of a LogFontRecord (face name taken without code-page conversion).
window::LOGFONT RecordToLogFont(const uint8_t* record);
window::RECT RecordToRect(const uint8_t* record);
void RectToRecord(const window::RECT& rect, uint8_t* record);
window::POINT RecordToPoint(const uint8_t* record);
void PointToRecord(const window::POINT& point, uint8_t* record);

// The members of a TEXTMETRIC that its record carries.
struct TextMetric {
  int32_t height = 0, ascent = 0, descent = 0, internalLeading = 0, externalLeading = 0;
  int32_t aveCharWidth = 0, maxCharWidth = 0, weight = 0;
  uint8_t italic = 0, underlined = 0, struckOut = 0, firstChar = 0, lastChar = 0, defaultChar = 0, breakChar = 0,
          pitchAndFamily = 0;
};
// Writes offsets 0 to 39; the last 13 bytes of the record are left alone.
void TextMetricToRecord(const TextMetric& metric, uint8_t* record);

// The eight MEMORYSTATUS members, each written as an unsigned 64-bit field.
void MemoryStatusToRecord(const uint32_t (&members)[8], uint8_t* record);

// The window class of a WndClassRecord: its numbers and its two texts (80 characters each,
// the menu name converted between the code pages when the program's texts are OEM). The
// window procedure is the form window's.
// The record's hInstance goes to instance (the layer's WNDCLASS has no field for it).
window::WNDCLASS RecordToWndClass(const uint8_t* record, uint32_t& instance);
void WndClassToRecord(const window::WNDCLASS& wndClass, uint32_t instance, uint8_t* record);

// A text field read and written as an alphanumeric item of that length is read and written
// by the entry functions (trailing blanks and code pages as for arguments).
std::string BufferToString(const uint8_t* field, uint32_t length, bool convert);
void StringToBuffer(const std::string& text, uint8_t* field, uint32_t length, bool convert);

}  // namespace zep::kaz
