#include "platform/window/narrow.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <string>

#include "platform/window/common_control_codes.h"
#include "platform/window/control_codes.h"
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
    // The controls' messages that read or fill a text, a rectangle, an array or a record.
    case EM_GETRECT:
    case EM_SETRECT:
    case EM_SETRECTNP:
    case EM_GETLINE:
    case EM_REPLACESEL:
    case EM_SETTABSTOPS:
    case LB_ADDSTRING:
    case LB_INSERTSTRING:
    case LB_GETTEXT:
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case LB_SELECTSTRING:
    case LB_DIR:
    case LB_GETITEMRECT:
    case LB_GETSELITEMS:
    case LB_SETTABSTOPS:
    case CB_ADDSTRING:
    case CB_INSERTSTRING:
    case CB_GETLBTEXT:
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
    case CB_SELECTSTRING:
    case CB_DIR:
    case CB_GETDROPPEDCONTROLRECT:
      return ParameterKinds{false, true};
    // Both parameters point at the numbers they receive.
    case EM_GETSEL:
    case CB_GETEDITSEL:
    case SBM_GETRANGE:
      return ParameterKinds{true, true, true};
    default:
      return ParameterKinds{};
  }
}

ParameterKinds KindsOf(UINT message, HWND target) {
  ParameterKinds k = KindsOf(message);
  if (k.wParamPointer || k.lParamPointer || message < WM_USER) return k;
  // From WM_USER on a number means what the target's class says.
  std::string cls;
  GetClassName(target, cls);
  auto is = [&](const char* name) { return ::strcasecmp(cls.c_str(), name) == 0; };
  switch (message) {
    case SB_SETTEXT:
    case SB_GETTEXT:
      return ParameterKinds{false, is("msctls_statusbar32")};
    case TCM_GETITEM:
    case TCM_SETITEM:
    case TCM_INSERTITEM:
    case TCM_GETITEMRECT:
    case TCM_HITTEST:
    case TCM_ADJUSTRECT:
      return ParameterKinds{false, is("SysTabControl32")};
    case HDM_INSERTITEM:
    case HDM_GETITEM:
    case HDM_SETITEM:
    case HDM_LAYOUT:
    case HDM_HITTEST:
      return ParameterKinds{false, is("SysHeader32")};
    default:
      return k;
  }
}

namespace {

bool Refuse(HWND hwnd, UINT message, uint32_t wParam, int32_t lParam, bool* refused) {
  ParameterKinds k = KindsOf(message, hwnd);
  bool no = k.wParamPointer || k.lParamPointer;
  if (k.nullAllowed) no = (k.wParamPointer && wParam != 0) || (k.lParamPointer && lParam != 0);
  if (refused) *refused = no;
  return no;
}

}  // namespace

int32_t SendMessage32(HWND hwnd, UINT message, uint32_t wParam, int32_t lParam, bool* refused) {
  if (Refuse(hwnd, message, wParam, lParam, refused)) return 0;
  return static_cast<int32_t>(SendMessage(hwnd, message, wParam, lParam));
}

bool PostMessage32(HWND hwnd, UINT message, uint32_t wParam, int32_t lParam, bool* refused) {
  if (Refuse(hwnd, message, wParam, lParam, refused)) return false;
  return PostMessage(hwnd, message, wParam, lParam);
}

namespace {

// The characters of the bytes 0x80 to 0x9F; the rest of the code page is Latin-1.
constexpr uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void PutUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

char ByteOf(uint32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] == c) return static_cast<char>(0x80 + i);
  return '?';
}

}  // namespace

std::string Utf8FromWindows1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto b = static_cast<uint8_t>(ch);
    PutUtf8(&out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
  }
  return out;
}

std::string Windows1252FromUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<uint8_t>(text[i]);
    // The length of the sequence a lead byte starts, and the least character it may hold.
    int length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    uint32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    bool good = length > 0 && i + static_cast<size_t>(length) <= text.size();
    for (int k = 1; good && k < length; ++k) {
      auto t = static_cast<uint8_t>(text[i + static_cast<size_t>(k)]);
      good = (t & 0xC0) == 0x80;
      c = (c << 6) | (t & 0x3F);
    }
    if (good) good = c >= kLeast[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    if (!good) {
      out.push_back('?');
      ++i;  // a stray byte stands for one character
      continue;
    }
    out.push_back(ByteOf(c));
    i += static_cast<size_t>(length);
  }
  return out;
}

bool SetWindowText32(HWND hwnd, const char* text) { return SetWindowText(hwnd, Utf8FromWindows1252(text ? text : "")); }

int32_t GetWindowTextLength32(HWND hwnd) {
  if (!IsWindow(hwnd)) return 0;
  return static_cast<int32_t>(Windows1252FromUtf8(GetWindowText(hwnd)).size());
}

int32_t GetWindowText32(HWND hwnd, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  std::string text = Windows1252FromUtf8(GetWindowText(hwnd));
  size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

}  // namespace zep::window
