/*
 * Gives the window layer its plain value types: handles, geometry, the records that go with
 * messages, and constexpr helpers that pack and unpack colours and coordinate pairs. A message
 * travels either as an MSG or as the four arguments of a WNDPROC; a point in its lParam is packed
 * by MAKELPARAM and read back by GET_X_LPARAM and GET_Y_LPARAM. The handle aliases are one and the
 * same integer type, so the compiler does not notice an HDC passed as an HWND.
 */
#pragma once
// The window layer's types. Handles are 32-bit values; inside the layer the message parameters
// and results are 64 bits wide (the COBOL-facing functions narrow them).
#include <cstdint>
#include <string>

namespace zep::window {

using HANDLE = uint32_t;
using HWND = HANDLE;
using HMENU = HANDLE;
using HDC = HANDLE;
using HGDIOBJ = HANDLE;
using HPEN = HANDLE;
using HBRUSH = HANDLE;
using HFONT = HANDLE;
using HBITMAP = HANDLE;
using HICON = HANDLE;
using HCURSOR = HANDLE;
using HHOOK = HANDLE;
using ATOM = uint16_t;
using UINT = uint32_t;
using WPARAM = uint64_t;
using LPARAM = int64_t;
using LRESULT = int64_t;
using COLORREF = uint32_t;

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using HOOKPROC = LRESULT (*)(int code, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, uint64_t idEvent, uint32_t time);

struct POINT {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const POINT&) const = default;
};

struct SIZE {
  int32_t cx = 0;
  int32_t cy = 0;
};

// Left and top lie inside, right and bottom just outside: a rectangle from (10,10) to (20,20) is
// 10 wide, contains (10,10) and does not contain (20,20).
struct RECT {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  // Also true for an inverted rectangle, whose Width or Height is negative.
  bool Empty() const { return right <= left || bottom <= top; }
  bool Contains(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  bool operator==(const RECT&) const = default;
};

struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  uint32_t time = 0;
  POINT pt;
};

// Red is the lowest byte: RGB(0x11, 0x22, 0x33) is 0x00332211.
inline constexpr COLORREF RGB(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
inline constexpr uint8_t GetRValue(COLORREF c) { return static_cast<uint8_t>(c); }
inline constexpr uint8_t GetGValue(COLORREF c) { return static_cast<uint8_t>(c >> 8); }
inline constexpr uint8_t GetBValue(COLORREF c) { return static_cast<uint8_t>(c >> 16); }

inline constexpr LPARAM MAKELPARAM(int32_t low, int32_t high) {
  // The mask keeps a negative low half from spilling into the high one. Going through uint32_t
  // leaves the upper 32 bits zero, so (-1, -1) gives 0xFFFFFFFF and not -1.
  return static_cast<LPARAM>(static_cast<uint32_t>((low & 0xFFFF) | ((high & 0xFFFF) << 16)));
}
inline constexpr uint16_t LOWORD(uint64_t v) { return static_cast<uint16_t>(v); }
inline constexpr uint16_t HIWORD(uint64_t v) { return static_cast<uint16_t>(v >> 16); }
// The int16_t cast restores the sign that LOWORD loses: 0xFFFB reads as -5 here and as 65531
// there. Screen points can be negative.
inline constexpr int16_t GET_X_LPARAM(LPARAM l) { return static_cast<int16_t>(l & 0xFFFF); }
inline constexpr int16_t GET_Y_LPARAM(LPARAM l) { return static_cast<int16_t>((l >> 16) & 0xFFFF); }

struct WNDCLASS {
  uint32_t style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int32_t cbClsExtra = 0;
  int32_t cbWndExtra = 0;
  HICON hIcon = 0;
  HCURSOR hCursor = 0;
  HBRUSH hbrBackground = 0;  // a brush, or a system colour index + 1
  std::string lpszMenuName;
  std::string lpszClassName;
};

// The size and position fields run cy, cx, y, x, so a positional initialiser must follow that
// order. The two strings are plain pointers, and the record does not keep their text alive.
struct CREATESTRUCT {
  const void* lpCreateParams = nullptr;
  HMENU hMenu = 0;
  HWND hwndParent = 0;
  int32_t cy = 0;
  int32_t cx = 0;
  int32_t y = 0;
  int32_t x = 0;
  uint32_t style = 0;
  const char* lpszName = nullptr;
  const char* lpszClass = nullptr;
  uint32_t dwExStyle = 0;
};

struct WINDOWPOS {
  HWND hwnd = 0;
  HWND hwndInsertAfter = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t cx = 0;
  int32_t cy = 0;
  uint32_t flags = 0;
};

struct MINMAXINFO {
  POINT ptReserved;
  POINT ptMaxSize;
  POINT ptMaxPosition;
  POINT ptMinTrackSize;
  POINT ptMaxTrackSize;
};

// The fields stand in the reverse order of those in MSG.
struct CWPSTRUCT {
  LPARAM lParam = 0;
  WPARAM wParam = 0;
  UINT message = 0;
  HWND hwnd = 0;
};

struct PAINTSTRUCT {
  HDC hdc = 0;
  bool fErase = false;
  RECT rcPaint;
};

struct WINDOWPLACEMENT {
  uint32_t flags = 0;
  uint32_t showCmd = 0;
  POINT ptMinPosition;
  POINT ptMaxPosition;
  RECT rcNormalPosition;
};

}  // namespace zep::window
