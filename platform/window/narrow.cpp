/*
 * Passes messages and window text between 32-bit callers and the wider layer. SendMessage32 and
 * PostMessage32 both ask Refuse first, which sorts the message through the two KindsOf overloads:
 * a table of message numbers, then, from WM_USER on, the target's class name. A message goes on to
 * SendMessage or PostMessage only if that finds no pointer in use. The text functions convert on
 * the way in or out, so their lengths count Windows-1252 bytes and not the UTF-8 bytes the layer
 * holds.
 */
#include "platform/window/narrow.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <string>

#include "platform/code_pages.h"
#include "platform/utf8.h"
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

// The table by number is asked first and its answer stands. The class name is fetched only when
// the table found no pointer and the number is WM_USER or above, so a lower number never touches
// the target.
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
      // For a window of another class the same number yields no pointer, and the message goes
      // through with its parameters as plain numbers.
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
  // For these messages zero means "no receiver", so only a nonzero pointer parameter is refused:
  // EM_GETSEL with 0 and 0 passes, with 0 and 4096 it does not.
  if (k.nullAllowed) no = (k.wParamPointer && wParam != 0) || (k.lParamPointer && lParam != 0);
  if (refused) *refused = no;
  return no;
}

}  // namespace

int32_t SendMessage32(HWND hwnd, UINT message, uint32_t wParam, int32_t lParam, bool* refused) {
  if (Refuse(hwnd, message, wParam, lParam, refused)) return 0;
  // The signed lParam widens with its sign, so -1 stays -1, while the unsigned wParam widens with
  // zeros, so 0xFFFFFFFF stays 4294967295.
  return static_cast<int32_t>(SendMessage(hwnd, message, wParam, lParam));
}

bool PostMessage32(HWND hwnd, UINT message, uint32_t wParam, int32_t lParam, bool* refused) {
  if (Refuse(hwnd, message, wParam, lParam, refused)) return false;
  return PostMessage(hwnd, message, wParam, lParam);
}

namespace {

char ByteOf(uint32_t c) {
  const int b = platform::code_pages::UnicodeToAnsi(c);
  return static_cast<char>(b >= 0 ? b : '?');
}

}  // namespace

std::string Utf8FromWindows1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto b = static_cast<uint8_t>(ch);
    platform::AppendUtf8(out, platform::code_pages::AnsiToUnicode(b));
  }
  return out;
}

std::string Windows1252FromUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  // The loop has no step of its own: it relies on NextUtf8 to move i on, past a malformed byte
  // too.
  while (i < text.size()) {
    const int32_t c = platform::NextUtf8(text, i);
    out.push_back(c >= 0 ? ByteOf(static_cast<uint32_t>(c)) : '?');  // a stray byte stands for one character
  }
  return out;
}

bool SetWindowText32(HWND hwnd, const char* text) { return SetWindowText(hwnd, Utf8FromWindows1252(text ? text : "")); }

int32_t GetWindowTextLength32(HWND hwnd) {
  if (!IsWindow(hwnd)) return 0;
  // Measured after conversion, since one accented letter takes two bytes in UTF-8 but counts as
  // one here.
  return static_cast<int32_t>(Windows1252FromUtf8(GetWindowText(hwnd)).size());
}

int32_t GetWindowText32(HWND hwnd, char* buffer, int32_t size) {
  if (!buffer || size <= 0) return 0;
  std::string text = Windows1252FromUtf8(GetWindowText(hwnd));
  // One byte is kept for the NUL: with size 5 a text of 10 characters gives 4 copied, the NUL at
  // index 4 and the answer 4. Size 1 leaves just the NUL.
  size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

}  // namespace zep::window
