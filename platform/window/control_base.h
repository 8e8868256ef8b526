#pragma once
// What every control shares: its record hung on the window, the font, the messages to its
// parent, the colours the parent chooses and the unthemed drawing of edges and focus.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/caret.h"
#include "platform/window/controls.h"
#include "platform/window/gdi.h"
#include "platform/window/menu_flags.h"
#include "platform/window/window.h"

namespace zep::window::detail {

struct ControlRecord {
  virtual ~ControlRecord() = default;
  HFONT font = 0;  // 0: the default GUI font
  bool focused = false;
};

void AttachRecord(HWND hwnd, std::shared_ptr<ControlRecord> record);
std::shared_ptr<ControlRecord> FindRecord(HWND hwnd);
void DetachRecord(HWND hwnd);
template <class T>
std::shared_ptr<T> RecordOf(HWND hwnd) {
  return std::dynamic_pointer_cast<T>(FindRecord(hwnd));
}

// The classes, one function per file of controls.
void RegisterButtonClass();
void RegisterStaticClass();
void RegisterEditClass();
void RegisterListBoxClasses();
void RegisterComboBoxClass();
void RegisterScrollBarClass();
void RegisterCommonControlClasses();

// Registers a control class once (global, double clicks, no background brush).
void RegisterControlClass(const char* name, WNDPROC proc, uint32_t cursorId = IDC_ARROW,
                          uint32_t classStyle = CS_DBLCLKS | CS_GLOBALCLASS);

// The messages every control answers alike: the record's life (created on WM_NCCREATE by
// make, removed on WM_NCDESTROY), WM_SETFONT, WM_GETFONT, WM_ENABLE, WM_SETTEXT (redrawn),
// WM_NCPAINT (the client edge drawn sunken). True when handled, with the answer in result.
template <class T>
bool CommonMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
bool CommonMessageFor(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                      std::shared_ptr<ControlRecord> (*make)());

template <class T>
bool CommonMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  return CommonMessageFor(hwnd, message, wParam, lParam, result,
                          [] { return std::shared_ptr<ControlRecord>(std::make_shared<T>()); });
}

// The whole client area painted again at the next WM_PAINT.
inline void Redraw(HWND hwnd) { InvalidateRect(hwnd, nullptr, true); }

// A WM_PAINT answered by `paint` on the window's paint context.
template <class Paint>
LRESULT PaintWith(HWND hwnd, Paint paint) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, ps);
  paint(dc);
  EndPaint(hwnd, ps);
  return 0;
}

uint32_t StyleOf(HWND hwnd);
HWND ParentOf(HWND hwnd);  // the parent of a child control, else its owner
// WM_COMMAND to the parent: MAKEWPARAM(id, code), the control.
void NotifyCommand(HWND hwnd, int code);
// WM_NOTIFY to the parent with the header filled; the parent's answer.
LRESULT NotifyParent(HWND hwnd, int code, NMHDR& header);
// WM_CTLCOLOR* to the parent (the layer's defaults when it answers 0); the brush to fill with.
HBRUSH ControlColour(HWND hwnd, HDC dc, UINT message);

// Selects the control's font into the DC (the default GUI font when it has none).
HFONT SelectControlFont(HWND hwnd, HDC dc);
HFONT ControlFont(HWND hwnd);
int FontHeight(HDC dc);  // the selected font's cell height
int TextWidth(HDC dc, std::string_view text);

// Unthemed edges: raised (buttons), sunken (fields), etched (group boxes).
enum class Edge { kRaised, kSunken, kEtched, kThinRaised, kThinSunken };
void DrawEdge(HDC dc, const RECT& r, Edge edge);
void DrawFocusRect(HDC dc, const RECT& r);
void DrawLine(HDC dc, int x0, int y0, int x1, int y1, COLORREF colour);
void FillSolid(HDC dc, const RECT& r, COLORREF colour);
// Text inside r by the DT_ format, in a colour (the DC's text colour and mode are restored).
void DrawLabel(HDC dc, std::string_view text, RECT r, UINT format, COLORREF colour);
// A small filled triangle pointing down (0), up (1), left (2) or right (3), centred in r.
void DrawArrow(HDC dc, const RECT& r, int direction, COLORREF colour);

// The tab stop after x: stops are in dialog units (a quarter of the font's average width);
// none means every 32, one means every that many, more are the stops themselves (and every 32
// after the last).
int NextTabStop(int x, const std::vector<int>& stops, int aveCharWidth);
// The width of a text with its tabs expanded to the stops.
int TabbedWidth(HDC dc, std::string_view text, const std::vector<int>& stops);
// Draws a text with its tabs expanded from x.
void DrawTabbed(HDC dc, std::string_view text, int x, int y, int height, const std::vector<int>& stops, COLORREF colour);

// Case-insensitive comparison and prefix test, as list boxes sort and search.
int CompareNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Copies a text into a program's buffer of the given size with a NUL (size 0: nothing); the
// count copied.
int64_t CopyOut(const std::string& text, char* buffer, int64_t size);

}  // namespace zep::window::detail
