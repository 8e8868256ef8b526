// "Static": text (left, centred, right, simple), icons and bitmaps, filled and framed
// rectangles, etched lines and frames.
#include "platform/window/control_base.h"
#include "platform/window/metrics.h"

namespace zep::window {

using namespace detail;

namespace {

struct StaticRecord : ControlRecord {
  HANDLE image = 0;  // a bitmap (SS_BITMAP) or an icon (SS_ICON)
};

// Rectangles, frames, lines and owner-drawn items finish inside the switch; images and text fall
// through to the code below it, which fills the background first.
void Paint(HWND hwnd, StaticRecord& r, HDC dc) {
  uint32_t style = StyleOf(hwnd), type = style & SS_TYPEMASK;
  RECT client;
  GetClientRect(hwnd, client);
  // Frames and lines are drawn over the colour the parent gives.
  if (type >= SS_BLACKFRAME && type != SS_OWNERDRAW && type != SS_BITMAP && type != SS_ICON && type != SS_SIMPLE &&
      type != SS_LEFTNOWORDWRAP) {
    FillRect(dc, client, ControlColour(hwnd, dc, WM_CTLCOLORSTATIC));
  }
  switch (type) {
    case SS_BLACKRECT: FillSolid(dc, client, GetSysColor(COLOR_3DDKSHADOW)); return;
    case SS_GRAYRECT: FillSolid(dc, client, GetSysColor(COLOR_BTNSHADOW)); return;
    case SS_WHITERECT: FillSolid(dc, client, GetSysColor(COLOR_BTNHIGHLIGHT)); return;
    case SS_BLACKFRAME: FrameRect(dc, client, GetSysColorBrush(COLOR_3DDKSHADOW)); return;
    case SS_GRAYFRAME: FrameRect(dc, client, GetSysColorBrush(COLOR_BTNSHADOW)); return;
    case SS_WHITEFRAME: FrameRect(dc, client, GetSysColorBrush(COLOR_BTNHIGHLIGHT)); return;
    // Two one-pixel lines, shadow then highlight, along the top edge whatever the control's
    // height.
    case SS_ETCHEDHORZ:
      DrawLine(dc, client.left, client.top, client.right, client.top, GetSysColor(COLOR_BTNSHADOW));
      DrawLine(dc, client.left, client.top + 1, client.right, client.top + 1, GetSysColor(COLOR_BTNHIGHLIGHT));
      return;
    case SS_ETCHEDVERT:
      DrawLine(dc, client.left, client.top, client.left, client.bottom, GetSysColor(COLOR_BTNSHADOW));
      DrawLine(dc, client.left + 1, client.top, client.left + 1, client.bottom, GetSysColor(COLOR_BTNHIGHLIGHT));
      return;
    case SS_ETCHEDFRAME: DrawEdge(dc, client, Edge::kEtched); return;
    case SS_OWNERDRAW: {
      DRAWITEMSTRUCT dis;
      dis.CtlType = 5;  // ODT_STATIC
      dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
      dis.itemAction = ODA_DRAWENTIRE;
      dis.hwndItem = hwnd;
      dis.hDC = dc;
      dis.rcItem = client;
      // The parent must draw during this call: dis is a local and the DC ends with the paint.
      SendMessage(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
      return;
    }
    default: break;
  }
  HBRUSH back = ControlColour(hwnd, dc, WM_CTLCOLORSTATIC);
  if (type == SS_ICON || type == SS_BITMAP) {
    FillRect(dc, client, back);
    SIZE size;
    // Without an image, or with one whose size cannot be read, only the background shows.
    if (r.image && GetBitmapSize(r.image, size)) {
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ old = SelectObject(mem, r.image);
      int x = 0, y = 0;
      // A 32-pixel image in a 100-pixel client starts at 34. One larger than the client gets a
      // negative offset, -6 for a client of 20, and so loses the same amount on each side.
      if (style & SS_CENTERIMAGE) x = (client.Width() - size.cx) / 2, y = (client.Height() - size.cy) / 2;
      BitBlt(dc, x, y, size.cx, size.cy, mem, 0, 0, SRCCOPY);
      // The bitmap has to leave the memory DC before the DC is deleted.
      SelectObject(mem, old);
      DeleteDC(mem);
    }
    return;
  }
  FillRect(dc, client, back);
  HFONT old = SelectControlFont(hwnd, dc);
  UINT format = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
  if (type == SS_CENTER) format |= DT_CENTER | DT_WORDBREAK;
  else if (type == SS_RIGHT) format |= DT_RIGHT | DT_WORDBREAK;
  else if (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP) format |= DT_LEFT | DT_SINGLELINE;
  else format |= DT_LEFT | DT_WORDBREAK;
  // DT_VCENTER works only on a single line, so centring gives up word wrapping.
  if (style & SS_CENTERIMAGE) format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
  // The colour the parent chose on WM_CTLCOLORSTATIC stays in the DC.
  int mode = SetBkMode(dc, TRANSPARENT);
  // Comes after ControlColour, so grey replaces the parent's text colour on a disabled control.
  if (!IsWindowEnabled(hwnd)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  RECT text = client;
  DrawText(dc, GetWindowText(hwnd), text, format);
  SetBkMode(dc, mode);
  SelectObject(dc, old);
}

// Common control messages are taken first; a window without a record gets default handling. The
// rest is painting, click notifications and the image handle.
LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (CommonMessage<StaticRecord>(hwnd, message, wParam, lParam, result)) return result;
  auto r = RecordOf<StaticRecord>(hwnd);
  if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, ps);
      Paint(hwnd, *r, dc);
      EndPaint(hwnd, ps);
      return 0;
    }
    // Paint lays down the background itself, or leaves it to the parent for an owner-drawn static,
    // so nothing is erased beforehand.
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_NCHITTEST:
      // Only a static that notifies takes the mouse.
      return (StyleOf(hwnd) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
    case WM_LBUTTONDOWN:
      // Tested again here because a mouse message can also be sent directly, without the hit test
      // above.
      if (StyleOf(hwnd) & SS_NOTIFY) NotifyCommand(hwnd, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (StyleOf(hwnd) & SS_NOTIFY) NotifyCommand(hwnd, STN_DBLCLK);
      return 0;
    case STM_GETIMAGE:
    case STM_GETICON: return r->image;
    case STM_SETIMAGE:
    case STM_SETICON: {
      // The previous handle goes back to the caller and is not deleted here, so the caller can
      // dispose of it or set it again later.
      HANDLE old = r->image;
      // STM_SETICON carries the handle in wParam, STM_SETIMAGE in lParam. Both fill the same
      // field, so either get message returns whichever was set last.
      r->image = static_cast<HANDLE>(message == STM_SETICON ? wParam : static_cast<WPARAM>(lParam));
      InvalidateRect(hwnd, nullptr, true);
      return old;
    }
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace detail {
// Has to run before the first "Static" window is created, since creation looks the class up by
// name.
void RegisterStaticClass() { RegisterControlClass("Static", StaticProc); }
}  // namespace detail

}  // namespace zep::window
