/*
 * Shared groundwork for window controls: a per-window record kept in a locked map, default
 * handling of common messages, notifications to the parent, and drawing, tab and string helpers. A
 * control's window procedure can offer messages to CommonMessageFor, which attaches a record on
 * WM_NCCREATE and drops it on WM_NCDESTROY. Between those two messages the font set by WM_SETFONT
 * lives in the record, where ControlFont finds it for measuring and painting. Drawing helpers put
 * back the objects and modes they change in the device context, except SelectControlFont, which
 * hands the old font to its caller.
 */
#include "platform/window/control_base.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/window/caret.h"
#include "platform/window/metrics.h"

namespace zep::window::detail {

namespace {
// Guards the map alone, not the fields of a record; FindRecord lets go of it before its caller
// touches the record.
std::mutex recordMutex;
std::map<HWND, std::shared_ptr<ControlRecord>>& Records() {
  static std::map<HWND, std::shared_ptr<ControlRecord>> records;
  return records;
}
}  // namespace

void AttachRecord(HWND hwnd, std::shared_ptr<ControlRecord> record) {
  std::lock_guard lock(recordMutex);
  Records()[hwnd] = std::move(record);
}

// Returns shared ownership, so a record stays alive for a caller still using it even if the window
// is detached meanwhile. Null means no record is attached.
std::shared_ptr<ControlRecord> FindRecord(HWND hwnd) {
  std::lock_guard lock(recordMutex);
  auto it = Records().find(hwnd);
  return it == Records().end() ? nullptr : it->second;
}

void DetachRecord(HWND hwnd) {
  // Locals are destroyed in reverse order, so this must stay declared before the lock. The mutex
  // is not recursive: a record whose destructor came back to FindRecord while it was held would
  // deadlock.
  std::shared_ptr<ControlRecord> gone;  // released outside the lock
  std::lock_guard lock(recordMutex);
  auto it = Records().find(hwnd);
  if (it == Records().end()) return;
  gone = std::move(it->second);
  Records().erase(it);
}

void RegisterControlClass(const char* name, WNDPROC proc, uint32_t cursorId, uint32_t classStyle) {
  WNDCLASS wc;
  wc.lpszClassName = name;
  wc.lpfnWndProc = proc;
  wc.style = classStyle;
  wc.hCursor = LoadCursor(0, cursorId);
  RegisterClass(wc);
}

// Returns true when the message is dealt with and result holds the answer; on false, result is
// untouched and the caller must handle the message itself. make is called only for WM_NCCREATE.
bool CommonMessageFor(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                      std::shared_ptr<ControlRecord> (*make)()) {
  switch (message) {
    case WM_NCCREATE:
      // Attached before the default handling, so any message sent during it already finds a
      // record.
      AttachRecord(hwnd, make());
      result = DefWindowProc(hwnd, message, wParam, lParam);
      return true;
    case WM_NCDESTROY:
      DetachRecord(hwnd);
      result = 0;
      return true;
    case WM_SETFONT: {
      if (auto r = FindRecord(hwnd)) r->font = static_cast<HFONT>(wParam);
      if (LOWORD(static_cast<uint64_t>(lParam))) InvalidateRect(hwnd, nullptr, true);
      result = 0;
      return true;
    }
    case WM_GETFONT: {
      auto r = FindRecord(hwnd);
      result = r ? r->font : 0;
      return true;
    }
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, true);
      result = 0;
      return true;
    case WM_SETTEXT:
      // The default handling stores the new text first, so the repaint requested next shows it.
      result = DefWindowProc(hwnd, message, wParam, lParam);
      InvalidateRect(hwnd, nullptr, true);
      return true;
    case WM_NCPAINT: {
      result = DefWindowProc(hwnd, message, wParam, lParam);
      if (GetWindowLong(hwnd, GWL_EXSTYLE) & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)) {
        HDC dc = GetWindowDC(hwnd);
        RECT r;
        GetWindowRect(hwnd, r);
        // GetWindowRect gives screen coordinates, but a window DC starts at the window's own
        // corner, hence the shift to 0,0. With WS_BORDER a 100 by 40 window gets its frame on the
        // outermost pixels and its edge inside {1, 1, 99, 39}.
        RECT whole{0, 0, r.Width(), r.Height()};
        if (StyleOf(hwnd) & WS_BORDER) {
          FrameRect(dc, whole, GetSysColorBrush(COLOR_WINDOWFRAME));
          whole = RECT{1, 1, whole.right - 1, whole.bottom - 1};
        }
        DrawEdge(dc, whole, (GetWindowLong(hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) ? Edge::kSunken : Edge::kThinSunken);
        ReleaseDC(hwnd, dc);
      }
      return true;
    }
    default: return false;
  }
}

uint32_t StyleOf(HWND hwnd) { return static_cast<uint32_t>(GetWindowLong(hwnd, GWL_STYLE)); }

HWND ParentOf(HWND hwnd) { return GetParent(hwnd); }

void NotifyCommand(HWND hwnd, int code) {
  HWND parent = ParentOf(hwnd);
  if (!parent) return;
  // Code goes in the high word and control id in the low word: code 3 with id 5 gives 0x00030005.
  // The 16-bit casts stop a negative value from spilling into the other bits.
  WPARAM w = (static_cast<WPARAM>(static_cast<uint16_t>(code)) << 16) | static_cast<uint16_t>(GetDlgCtrlID(hwnd));
  SendMessage(parent, WM_COMMAND, w, static_cast<LPARAM>(hwnd));
}

// Fills in the header, then passes its address. SendMessage returns only after the parent has
// handled it, so the header may live on the caller's stack. Without a parent the answer is 0.
LRESULT NotifyParent(HWND hwnd, int code, NMHDR& header) {
  header.hwndFrom = hwnd;
  header.idFrom = static_cast<uint64_t>(GetDlgCtrlID(hwnd));
  header.code = static_cast<UINT>(code);
  HWND parent = ParentOf(hwnd);
  if (!parent) return 0;
  return SendMessage(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
}

HBRUSH ControlColour(HWND hwnd, HDC dc, UINT message) {
  HWND parent = ParentOf(hwnd);
  LRESULT brush = parent ? SendMessage(parent, message, dc, static_cast<LPARAM>(hwnd)) : 0;
  if (!brush) brush = DefWindowProc(hwnd, message, dc, static_cast<LPARAM>(hwnd));
  return static_cast<HBRUSH>(brush);
}

// Falls back to the stock GUI font both when there is no record and when no font was set, whereas
// WM_GETFONT reports 0 in those cases.
HFONT ControlFont(HWND hwnd) {
  auto r = FindRecord(hwnd);
  HFONT f = r ? r->font : 0;
  return f ? f : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// Returns the previously selected font, which the caller should select back when done.
HFONT SelectControlFont(HWND hwnd, HDC dc) { return static_cast<HFONT>(SelectObject(dc, ControlFont(hwnd))); }

int FontHeight(HDC dc) {
  TEXTMETRIC tm;
  GetTextMetrics(dc, tm);
  return tm.tmHeight > 0 ? tm.tmHeight : 13;
}

int TextWidth(HDC dc, std::string_view text) {
  SIZE s;
  GetTextExtentPoint32(dc, text, s);
  return s.cx;
}

void DrawLine(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour) {
  HPEN pen = CreatePen(PS_SOLID, 1, colour);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  // The pen has to leave the DC before it is deleted, as a selected object must not be destroyed.
  SelectObject(dc, old);
  DeleteObject(pen);
}

void FillSolid(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH b = CreateSolidBrush(colour);
  FillRect(dc, r, b);
  DeleteObject(b);
}

void DrawEdge(HDC dc, const RECT& r, Edge edge) {
  if (r.Empty()) return;
  // LineTo leaves out its end point, so the last line runs to q.right to fill the bottom right
  // corner. It also repaints the bottom left pixel, giving that corner to the bottomRight colour.
  auto box = [&](const RECT& q, COLORREF topLeft, COLORREF bottomRight) {
    DrawLine(dc, q.left, q.bottom - 1, q.left, q.top, topLeft);
    DrawLine(dc, q.left, q.top, q.right - 1, q.top, topLeft);
    DrawLine(dc, q.right - 1, q.top, q.right - 1, q.bottom - 1, bottomRight);
    DrawLine(dc, q.left, q.bottom - 1, q.right, q.bottom - 1, bottomRight);
  };
  RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
  COLORREF light = GetSysColor(COLOR_3DLIGHT), hilite = GetSysColor(COLOR_BTNHIGHLIGHT);
  COLORREF shadow = GetSysColor(COLOR_BTNSHADOW), dark = GetSysColor(COLOR_3DDKSHADOW);
  switch (edge) {
    case Edge::kRaised: box(r, light, dark); box(inner, hilite, shadow); break;
    case Edge::kSunken: box(r, shadow, hilite); box(inner, dark, light); break;
    case Edge::kEtched: box(r, shadow, hilite); box(inner, hilite, shadow); break;
    case Edge::kThinRaised: box(r, hilite, shadow); break;
    case Edge::kThinSunken: box(r, shadow, hilite); break;
  }
}

void DrawFocusRect(HDC dc, const RECT& r) {
  HPEN pen = CreatePen(PS_DOT, 1, GetSysColor(COLOR_WINDOWTEXT));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  // The null brush keeps Rectangle from filling the interior, so only the dotted outline is drawn.
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, r.left, r.top, r.right, r.bottom);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
}

void DrawLabel(HDC dc, std::string_view text, RECT r, UINT format, COLORREF colour) {
  COLORREF oldColour = SetTextColor(dc, colour);
  int oldMode = SetBkMode(dc, TRANSPARENT);
  DrawText(dc, text, r, format);
  SetBkMode(dc, oldMode);
  SetTextColor(dc, oldColour);
}

// Direction 0 points down, 1 up, 2 left and anything else right. In a 16 by 16 rectangle at the
// origin the centre is 8,8 and s is 4, so direction 0 yields (4,6), (12,6) and (8,11).
void DrawArrow(HDC dc, const RECT& r, int direction, COLORREF colour) {
  int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  int s = std::max(2, std::min(r.Width(), r.Height()) / 4);
  POINT p[3];
  switch (direction) {
    case 0: p[0] = {cx - s, cy - s / 2}, p[1] = {cx + s, cy - s / 2}, p[2] = {cx, cy + s / 2 + 1}; break;
    case 1: p[0] = {cx - s, cy + s / 2}, p[1] = {cx + s, cy + s / 2}, p[2] = {cx, cy - s / 2 - 1}; break;
    case 2: p[0] = {cx + s / 2, cy - s}, p[1] = {cx + s / 2, cy + s}, p[2] = {cx - s / 2 - 1, cy}; break;
    default: p[0] = {cx - s / 2, cy - s}, p[1] = {cx - s / 2, cy + s}, p[2] = {cx + s / 2 + 1, cy}; break;
  }
  HBRUSH b = CreateSolidBrush(colour);
  HPEN pen = CreatePen(PS_SOLID, 1, colour);
  HGDIOBJ ob = SelectObject(dc, b), op = SelectObject(dc, pen);
  Polygon(dc, p, 3);
  SelectObject(dc, ob);
  SelectObject(dc, op);
  DeleteObject(b);
  DeleteObject(pen);
}

// Returns the first stop strictly beyond x; stops are in quarters of the average character width.
// With width 6 and no stops, the spacing is 32 * 6 / 4 = 48, so x = 50 moves to 96 and x = 48 also
// moves to 96.
int NextTabStop(int x, const std::vector<int>& stops, int aveCharWidth) {
  int unit = std::max(1, aveCharWidth);
  if (stops.size() >= 2) {
    // The first match wins, so the list must ascend. Past the last stop, the default spacing takes
    // over.
    for (int s : stops) {
      int px = s * unit / 4;
      if (px > x) return px;
    }
  }
  int every = (stops.size() == 1 ? stops[0] : 32) * unit / 4;
  // A single stop of zero or less would otherwise lead to a division by zero or backward steps.
  if (every <= 0) every = 8 * unit;
  return (x / every + 1) * every;
}

namespace {
int AverageWidth(HDC dc) {
  TEXTMETRIC tm;
  GetTextMetrics(dc, tm);
  return tm.tmAveCharWidth > 0 ? tm.tmAveCharWidth : 6;
}
}  // namespace

// Must advance exactly as DrawTabbed does, or measured and drawn text would disagree. Positions
// count from the start of the text.
int TabbedWidth(HDC dc, std::string_view text, const std::vector<int>& stops) {
  int x = 0, ave = AverageWidth(dc);
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\t') continue;
    x = NextTabStop(x + TextWidth(dc, text.substr(run, i - run)), stops, ave);
    run = i + 1;
  }
  return x + TextWidth(dc, text.substr(run));
}

void DrawTabbed(HDC dc, std::string_view text, int x, int y, int height, const std::vector<int>& stops, COLORREF colour) {
  int at = 0, ave = AverageWidth(dc);
  size_t run = 0;
  // Runs one step past the end so that the final piece, which no tab closes, is drawn too.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != '\t') continue;
    std::string_view part = text.substr(run, i - run);
    int w = TextWidth(dc, part);
    DrawLabel(dc, part, RECT{x + at, y, x + at + w + 2, y + height}, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP | DT_VCENTER, colour);
    at = i < text.size() ? NextTabStop(at + w, stops, ave) : at + w;
    run = i + 1;
  }
}

int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // tolower is undefined for negative values other than EOF, so bytes above 127 need the
    // unsigned cast where char is signed.
    int ca = std::tolower(static_cast<unsigned char>(a[i])), cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // With equal leading parts the shorter text sorts first: "ab" comes before "ABC".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && CompareNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

// size counts the terminator: "hello" into 4 bytes stores "hel" plus the zero and returns 3. A
// null buffer or a size below 1 writes nothing and returns 0.
int64_t CopyOut(const std::string& text, char* buffer, int64_t size) {
  if (!buffer || size <= 0) return 0;
  int64_t n = std::min<int64_t>(static_cast<int64_t>(text.size()), size - 1);
  std::memcpy(buffer, text.data(), static_cast<size_t>(n));
  buffer[n] = '\0';
  return n;
}

}  // namespace zep::window::detail
