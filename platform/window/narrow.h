#pragma once
// The COBOL-facing entries: programs hand the layer 32-bit handles, parameters and results.
// Inside the layer a message's parameters are 64 bits wide and may be pointers; a 32-bit
// number can never be one of those, so a message whose parameter the layer reads as a pointer
// is refused at this boundary (answer 0, refused set) instead of being followed.
#include <cstdint>

#include "platform/window/types.h"

namespace zep::window {

// Which parameters of a message the layer reads as pointers.
struct ParameterKinds {
  bool wParamPointer = false;
  bool lParamPointer = false;
};
ParameterKinds KindsOf(UINT message);

// SendMessage and PostMessage with 32-bit parameters (lParam sign-extended, as a LONG) and a
// result narrowed to 32 bits.
int32_t SendMessage32(HWND hwnd, UINT message, uint32_t wParam, int32_t lParam, bool* refused = nullptr);
bool PostMessage32(HWND hwnd, UINT message, uint32_t wParam, int32_t lParam, bool* refused = nullptr);

// The window's text into a program's buffer of size bytes: at most size - 1 characters and a
// terminating NUL; the count copied.
int32_t GetWindowText32(HWND hwnd, char* buffer, int32_t size);

}  // namespace zep::window
