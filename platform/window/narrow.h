#pragma once
// The COBOL-facing entries: programs hand the layer 32-bit handles, parameters and results.
// Inside the layer a message's parameters are 64 bits wide and may be pointers; a 32-bit
// number can never be one of those, so a message whose parameter the layer reads as a pointer
// is refused at this boundary (answer 0, refused set) instead of being followed.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window/types.h"

namespace zep::window {

// Which parameters of a message the layer reads as pointers.
struct ParameterKinds {
  bool wParamPointer = false;
  bool lParamPointer = false;
  bool nullAllowed = false;  // a pointer parameter of 0 (none) is taken
};
ParameterKinds KindsOf(UINT message);
// The same for a message to a window: from WM_USER on, the control classes' own messages.
ParameterKinds KindsOf(UINT message, HWND target);

// SendMessage and PostMessage with 32-bit parameters (lParam sign-extended, as a LONG) and a
// result narrowed to 32 bits.
int32_t SendMessage32(HWND hwnd, UINT message, uint32_t wParam, int32_t lParam, bool* refused = nullptr);
bool PostMessage32(HWND hwnd, UINT message, uint32_t wParam, int32_t lParam, bool* refused = nullptr);

// Programs' text is in the code page Windows-1252, one byte a character; the layer's text is
// UTF-8. Each byte of the code page becomes its character (the five bytes it leaves undefined,
// 0x81, 0x8D, 0x8F, 0x90 and 0x9D, become the control characters of the same numbers, so
// every byte comes back as it went); a character the code page lacks, or a byte that is not
// well-formed UTF-8, becomes '?'.
std::string Utf8FromWindows1252(std::string_view text);
std::string Windows1252FromUtf8(std::string_view text);

// The window's text, in Windows-1252, into a program's buffer of size bytes: at most size - 1
// characters and a terminating NUL; the count copied.
int32_t GetWindowText32(HWND hwnd, char* buffer, int32_t size);
// The window's text set from a program's NUL-ended Windows-1252 text (null: empty).
bool SetWindowText32(HWND hwnd, const char* text);
// The length of the window's text in Windows-1252 characters.
int32_t GetWindowTextLength32(HWND hwnd);

}  // namespace zep::window
