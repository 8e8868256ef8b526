#include "platform/window/narrow.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/window/window.h"

namespace zep::window {

ParameterKinds KindsOf(UINT message) {
  switch (message) {
    // Messages whose lParam is a pointer to a string, a buffer or a record.
    case WM_CREATE:
    case WM_NCCREATE:
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_NCCALCSIZE:
    case WM_GETMINMAXINFO:
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_STYLECHANGING:
    case WM_STYLECHANGED:
    case WM_NOTIFY:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
      return ParameterKinds{false, true};
    default:
      return ParameterKinds{};
  }
}

namespace {

bool Refuse(UINT message, bool* refused) {
  ParameterKinds k = KindsOf(message);
  bool no = k.wParamPointer || k.lParamPointer;
  if (refused) *refused = no;
  return no;
}

}  // namespace

int32_t SendMessage32(HWND hwnd, UINT message, uint32_t wParam, int32_t lParam, bool* refused) {
  if (Refuse(message, refused)) return 0;
  return static_cast<int32_t>(SendMessage(hwnd, message, wParam, lParam));
}

bool PostMessage32(HWND hwnd, UINT message, uint32_t wParam, int32_t lParam, bool* refused) {
  if (Refuse(message, refused)) return false;
  return PostMessage(hwnd, message, wParam, lParam);
}

int32_t GetWindowText32(HWND hwnd, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  std::string text = GetWindowText(hwnd);
  size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

}  // namespace zep::window
