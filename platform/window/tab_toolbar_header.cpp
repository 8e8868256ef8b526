// The common controls that hold rows of items: the tab control, the toolbar (its 20-byte
// button records, bitmaps, strings, hit test) and the header.
#include <algorithm>

#include "platform/window/control_base.h"
#include "platform/window/metrics.h"

namespace zep::window {

using namespace detail;

namespace {

// Measures through a temporary information context, so it can be called outside WM_PAINT. The
// layout helpers call it again each time rather than keep the height, so a changed control font is
// picked up at the next layout.
int LineHeight(HWND hwnd) {
  HDC ic = CreateIC();
  HGDIOBJ old = SelectControlFont(hwnd, ic);
  int h = FontHeight(ic);
  // The old font goes back before the context is deleted, so the control's font is not left
  // selected in a context that is going away.
  SelectObject(ic, old);
  DeleteDC(ic);
  return h;
}

// Width of one line of text in the control's own font, measured the same way as LineHeight. Tab,
// button and label sizes come from here, so layout and painting agree on the font.
int WidthOf(HWND hwnd, std::string_view text) {
  HDC ic = CreateIC();
  HGDIOBJ old = SelectControlFont(hwnd, ic);
  int w = TextWidth(ic, text);
  SelectObject(ic, old);
  DeleteDC(ic);
  return w;
}

// --- the tab control ---

struct Tab {
  std::string text;
  int image = -1;
  LPARAM param = 0;
  uint32_t state = 0;
};

// What one tab control keeps between messages. Both indexes point into tabs and have to be
// adjusted when tabs are inserted or deleted.
struct TabRecord : ControlRecord {
  std::vector<Tab> tabs;
  // -1 means that no tab is selected: the control is empty, or the selected tab was deleted.
  int current = -1;
  // The tab with the keyboard focus. -1 means it follows current, which is how both PaintTabs and
  // TCM_GETCURFOCUS read it.
  int focusItem = -1;
};

// Sent with TCN_KEYDOWN. hdr has to stay the first member: NotifyParent is given hdr alone, and a
// pointer to it is then also a pointer to the whole record.
struct NMTCKEYDOWN {
  NMHDR hdr;
  uint16_t wVKey = 0;
  UINT flags = 0;
};

// The height of the strip of tabs, which is also the y where the body of the control starts. With
// a 13-pixel line it is 21.
int RowHeight(HWND hwnd) { return LineHeight(hwnd) + 8; }

// Tabs stand side by side from x = 2, each as wide as its text plus 12. With texts 30 and 40
// pixels wide, tab 0 spans 2 to 44 and tab 1 spans 44 to 96. The index must be valid, as it is not
// checked here; callers check it first.
RECT TabRect(HWND hwnd, TabRecord& r, int index) {
  int x = 2;
  for (int i = 0; i < index; ++i) x += WidthOf(hwnd, r.tabs[static_cast<size_t>(i)].text) + 12;
  int w = WidthOf(hwnd, r.tabs[static_cast<size_t>(index)].text) + 12;
  return RECT{x, 2, x + w, RowHeight(hwnd)};
}

// Tests the plain rectangles from TabRect, not the enlarged one that PaintTabs draws for the
// current tab. Returns -1 when no tab holds the point.
int TabAt(HWND hwnd, TabRecord& r, POINT p) {
  for (int i = 0; i < static_cast<int>(r.tabs.size()); ++i) {
    if (TabRect(hwnd, r, i).Contains(p)) return i;
  }
  return -1;
}

// A change the person asks for: the parent may refuse it in TCN_SELCHANGING.
bool SelectByPerson(HWND hwnd, TabRecord& r, int index) {
  // An index out of range or already current ends here with no notification. The arrow keys depend
  // on this: they pass current - 1 or current + 1 without checking for the ends of the row.
  if (index < 0 || index >= static_cast<int>(r.tabs.size()) || index == r.current) return false;
  NMHDR hdr;
  if (NotifyParent(hwnd, TCN_SELCHANGING, hdr)) return false;
  // The index changes between the two notifications: a parent that asks for TCM_GETCURSEL gets the
  // old tab during TCN_SELCHANGING and the new one during TCN_SELCHANGE.
  r.current = r.focusItem = index;
  Redraw(hwnd);
  NotifyParent(hwnd, TCN_SELCHANGE, hdr);
  return true;
}

// Paints from back to front: the background, then the raised body below the row, then the tabs.
// The body has to come before the tabs because the current tab is drawn over its top edge.
void PaintTabs(HWND hwnd, TabRecord& r, HDC dc) {
  RECT c;
  GetClientRect(hwnd, c);
  FillRect(dc, c, ControlColour(hwnd, dc, WM_CTLCOLORDLG));
  int row = RowHeight(hwnd);
  RECT body{0, row, c.right, c.bottom};
  FillRect(dc, body, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, body, Edge::kRaised);
  HFONT old = SelectControlFont(hwnd, dc);
  for (int i = 0; i < static_cast<int>(r.tabs.size()); ++i) {
    RECT t = TabRect(hwnd, r, i);
    bool current = i == r.current;
    // The current tab grows by 2 pixels to the left, right and top. The extra pixel at the bottom
    // covers the body's top edge, so the tab and the body look like one surface.
    if (current) t = RECT{t.left - 2, t.top - 2, t.right + 2, t.bottom + 1};
    FillRect(dc, t, GetSysColorBrush(COLOR_BTNFACE));
    DrawLine(dc, t.left, t.bottom - 1, t.left, t.top, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawLine(dc, t.left, t.top, t.right - 1, t.top, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawLine(dc, t.right - 1, t.top, t.right - 1, t.bottom, GetSysColor(COLOR_3DDKSHADOW));
    DrawLabel(dc, r.tabs[static_cast<size_t>(i)].text, t, DT_CENTER | DT_VCENTER | DT_SINGLELINE, GetSysColor(COLOR_BTNTEXT));
    if (r.focused && i == (r.focusItem >= 0 ? r.focusItem : r.current)) DrawFocusRect(dc, RECT{t.left + 3, t.top + 3, t.right - 3, t.bottom - 3});
  }
  SelectObject(dc, old);
}

// CommonMessage has the first say on each message, and what it handles ends there. The rest needs
// the control's record; without one the message goes to DefWindowProc.
LRESULT TabProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (CommonMessage<TabRecord>(hwnd, message, wParam, lParam, result)) return result;
  auto r = RecordOf<TabRecord>(hwnd);
  if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
  int count = static_cast<int>(r->tabs.size());
  // The low 32 bits are read as a signed number, so a caller's 0xFFFFFFFF becomes -1 and fails the
  // index < 0 checks below. For messages where wParam is not an index the value is simply not
  // used.
  auto index = static_cast<int>(static_cast<int32_t>(wParam));
  // A reinterpretation of lParam that has meaning just for the item messages. It must not be read
  // in other cases, where lParam holds a mouse position, key data or another structure.
  auto* item = reinterpret_cast<TCITEM*>(lParam);
  switch (message) {
    case WM_PAINT: return PaintWith(hwnd, [&](HDC dc) { PaintTabs(hwnd, *r, dc); });
    // Reports the background as erased, since PaintTabs fills the whole client area itself.
    // Erasing first would make the control flicker.
    case WM_ERASEBKGND: return 1;
    // Inside a dialog the arrow keys would otherwise move between controls and not reach
    // WM_KEYDOWN below.
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
      // The focused flag stays unset with this style, so PaintTabs draws no focus rectangle.
      if (StyleOf(hwnd) & TCS_FOCUSNEVER) return 0;
      r->focused = true;
      Redraw(hwnd);
      return 0;
    case WM_KILLFOCUS: r->focused = false; Redraw(hwnd); return 0;
    case WM_LBUTTONDOWN: {
      int at = TabAt(hwnd, *r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      if ((StyleOf(hwnd) & TCS_FOCUSONBUTTONDOWN) && !(StyleOf(hwnd) & TCS_FOCUSNEVER)) SetFocus(hwnd);
      if (at >= 0) {
        NMHDR hdr;
        // The click is reported before the selection is tried, and also when the tab is already
        // current or the parent refuses the change.
        NotifyParent(hwnd, NM_CLICK, hdr);
        SelectByPerson(hwnd, *r, at);
      }
      return 0;
    }
    case WM_KEYDOWN: {
      NMTCKEYDOWN kd;
      kd.wVKey = static_cast<uint16_t>(wParam);
      // Drops the low 16 bits of lParam, the repeat count, and keeps the scan code and key flags
      // above it.
      kd.flags = static_cast<UINT>(static_cast<uint64_t>(lParam) >> 16);
      NotifyParent(hwnd, TCN_KEYDOWN, kd.hdr);
      // With no current tab (-1), Left asks for -2 and is ignored, while Right asks for 0 and
      // selects the first tab.
      if (wParam == VK_LEFT) SelectByPerson(hwnd, *r, r->current - 1);
      else if (wParam == VK_RIGHT) SelectByPerson(hwnd, *r, r->current + 1);
      else return DefWindowProc(hwnd, message, wParam, lParam);
      return 0;
    }
    case TCM_GETITEMCOUNT: return count;
    case TCM_INSERTITEMA: {
      if (!item || index < 0) return -1;
      Tab t;
      if ((item->mask & TCIF_TEXT) && item->pszText) t.text = item->pszText;
      if (item->mask & TCIF_IMAGE) t.image = item->iImage;
      if (item->mask & TCIF_PARAM) t.param = item->lParam;
      if (item->mask & TCIF_STATE) t.state = item->dwState & item->dwStateMask;
      // An index past the end appends: index 9 with 3 tabs inserts at 3. The position really used
      // is returned.
      int at = std::min(index, count);
      r->tabs.insert(r->tabs.begin() + at, t);
      if (r->current < 0) r->current = 0;  // the first tab becomes the current one
      else if (at <= r->current) ++r->current;
      Redraw(hwnd);
      return at;
    }
    // Both messages share the range check and the mask. The mask decides which fields are touched,
    // so a caller must fill in or read back just the fields it named there.
    case TCM_SETITEMA:
    case TCM_GETITEMA: {
      if (!item || index < 0 || index >= count) return 0;
      Tab& t = r->tabs[static_cast<size_t>(index)];
      if (message == TCM_SETITEMA) {
        if ((item->mask & TCIF_TEXT) && item->pszText) t.text = item->pszText;
        if (item->mask & TCIF_IMAGE) t.image = item->iImage;
        if (item->mask & TCIF_PARAM) t.param = item->lParam;
        // Changes the bits named in dwStateMask and keeps the others: state 0101 with mask 0011
        // and new bits 0010 becomes 0110.
        if (item->mask & TCIF_STATE) t.state = (t.state & ~item->dwStateMask) | (item->dwState & item->dwStateMask);
        Redraw(hwnd);
        return 1;
      }
      if (item->mask & TCIF_TEXT) CopyOut(t.text, item->pszText, item->cchTextMax);
      if (item->mask & TCIF_IMAGE) item->iImage = t.image;
      if (item->mask & TCIF_PARAM) item->lParam = t.param;
      if (item->mask & TCIF_STATE) item->dwState = t.state & item->dwStateMask;
      return 1;
    }
    case TCM_DELETEITEM:
      if (index < 0 || index >= count) return 0;
      r->tabs.erase(r->tabs.begin() + index);
      // Deleting the current tab leaves nothing selected, and no other tab takes over. Deleting
      // one before it moves the index down with its tab: current 3 becomes 2 when tab 1 goes.
      if (r->current == index) r->current = -1;
      else if (r->current > index) --r->current;
      if (r->focusItem >= static_cast<int>(r->tabs.size())) r->focusItem = -1;
      Redraw(hwnd);
      return 1;
    case TCM_DELETEALLITEMS:
      r->tabs.clear();
      r->current = r->focusItem = -1;
      Redraw(hwnd);
      return 1;
    case TCM_GETCURSEL: return r->current;
    // A selection made by the program: unlike SelectByPerson it sends no notifications, so the
    // parent can neither refuse it nor hear of it. Returns the previous index, which is -1 if
    // there was none.
    case TCM_SETCURSEL: {
      if (index < 0 || index >= count) return -1;
      int old = r->current;
      r->current = r->focusItem = index;
      Redraw(hwnd);
      return old;
    }
    case TCM_GETCURFOCUS: return r->focusItem >= 0 ? r->focusItem : r->current;
    case TCM_SETCURFOCUS:
      if (index < 0 || index >= count) return 0;
      // Without buttons the focus is the selection, so the change is told as one.
      if (!(StyleOf(hwnd) & TCS_BUTTONS)) {
        SelectByPerson(hwnd, *r, index);
      } else if (r->focusItem != index) {
        // With TCS_BUTTONS the focus can move while the selection stays, so current is left alone
        // and the parent is told of a focus change instead.
        r->focusItem = index;
        NMHDR hdr;
        NotifyParent(hwnd, TCN_FOCUSCHANGE, hdr);
        Redraw(hwnd);
      }
      return 0;
    case TCM_HITTEST: {
      auto* hit = reinterpret_cast<TCHITTESTINFO*>(lParam);
      if (!hit) return -1;
      int at = TabAt(hwnd, *r, hit->pt);
      hit->flags = at >= 0 ? TCHT_ONITEMLABEL : TCHT_NOWHERE;
      return at;
    }
    case TCM_GETITEMRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      if (!out || index < 0 || index >= count) return 0;
      *out = TabRect(hwnd, *r, index);
      return 1;
    }
    case TCM_ADJUSTRECT: {
      auto* rc = reinterpret_cast<RECT*>(lParam);
      if (!rc) return 0;
      // The two directions are exact inverses. With a row of 21, display area (100, 100, 200, 200)
      // gives window (96, 75, 204, 204), and that window gives the same display area back.
      int row = RowHeight(hwnd);
      // The display area inside a window rectangle, or the window around a display area.
      if (wParam) *rc = RECT{rc->left - 4, rc->top - row - 4, rc->right + 4, rc->bottom + 4};
      else *rc = RECT{rc->left + 4, rc->top + row + 4, rc->right - 4, rc->bottom - 4};
      return 0;
    }
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// --- the toolbar ---

struct Button {
  // The caller's record as it was handed in. Its iBitmap has two meanings: an index into images
  // for a button, but the width in pixels for a separator.
  TBBUTTON record;
  // Text set through TB_SETBUTTONINFOA. While it is not empty it takes the place of the shared
  // string that iString names.
  std::string text;
};

// One picture of a strip. Images added together share the same bitmap handle and differ in index.
struct Image {
  HBITMAP bitmap = 0;
  int index = 0;  // which image of the bitmap's strip
};

struct ToolbarRecord : ControlRecord {
  std::vector<Button> buttons;
  std::vector<std::string> strings;
  std::vector<Image> images;
  SIZE bitmapSize{16, 15};
  SIZE buttonSize{24, 22};
  int rows = 1;
  UINT structSize = sizeof(TBBUTTON);
  // The button held down by the mouse, or -1. It is kept apart from TBSTATE_PRESSED, which the
  // program sets, so letting go of the mouse does not disturb the program's state.
  int pressed = -1;
};

// One string in the shared list is enough, even if no button uses it, so adding strings makes the
// buttons taller.
bool HasLabels(const ToolbarRecord& r) {
  for (const Button& b : r.buttons) {
    if (!b.text.empty()) return true;
  }
  return !r.strings.empty();
}

// A button's own text comes first, then the shared string. An iString outside the list gives an
// empty label rather than an error.
std::string LabelOf(const ToolbarRecord& r, const Button& b) {
  if (!b.text.empty()) return b.text;
  int s = b.record.iString;
  return s >= 0 && s < static_cast<int>(r.strings.size()) ? r.strings[static_cast<size_t>(s)] : std::string();
}

// One size for the whole bar: the largest of the size set, the bitmap plus 7, and the room for
// labels. The defaults give 24 by 22. With a widest label of 40 and a 13-pixel line this grows to
// 48 by 36 (15 + 13 + 8).
SIZE ButtonSize(HWND hwnd, ToolbarRecord& r) {
  SIZE s = r.buttonSize;
  s.cx = std::max<int32_t>(s.cx, r.bitmapSize.cx + 7);
  s.cy = std::max<int32_t>(s.cy, r.bitmapSize.cy + 7);
  if (HasLabels(r)) {
    int widest = 0;
    for (const Button& b : r.buttons) widest = std::max(widest, WidthOf(hwnd, LabelOf(r, b)));
    s.cx = std::max<int32_t>(s.cx, widest + 8);
    s.cy = std::max<int32_t>(s.cy, r.bitmapSize.cy + LineHeight(hwnd) + 8);
  }
  return s;
}

// Adds up the widths before the button. Hidden ones take no room, and a separator takes its
// iBitmap, or 8 if that is not positive. For a 24-pixel button, a separator with iBitmap 0 and
// another button, the left edges are 0, 24 and 32. The index must be valid.
RECT ButtonRectOf(HWND hwnd, ToolbarRecord& r, int index) {
  SIZE s = ButtonSize(hwnd, r);
  int x = 0;
  for (int i = 0; i < index; ++i) {
    const TBBUTTON& b = r.buttons[static_cast<size_t>(i)].record;
    if (b.fsState & TBSTATE_HIDDEN) continue;
    x += (b.fsStyle & TBSTYLE_SEP) ? (b.iBitmap > 0 ? b.iBitmap : 8) : s.cx;
  }
  const TBBUTTON& me = r.buttons[static_cast<size_t>(index)].record;
  int w = (me.fsState & TBSTATE_HIDDEN) ? 0 : (me.fsStyle & TBSTYLE_SEP) ? (me.iBitmap > 0 ? me.iBitmap : 8) : s.cx;
  return RECT{x, 2, x + w, 2 + s.cy};
}

// A linear search in which the first match wins, so of two buttons with the same command the later
// one can be reached by index alone. Returns -1 if there is none.
int IndexOfCommand(const ToolbarRecord& r, int64_t id) {
  for (size_t i = 0; i < r.buttons.size(); ++i) {
    if (r.buttons[i].record.idCommand == id) return static_cast<int>(i);
  }
  return -1;
}

void PaintToolbar(HWND hwnd, ToolbarRecord& r, HDC dc) {
  RECT c;
  GetClientRect(hwnd, c);
  FillRect(dc, c, GetSysColorBrush(COLOR_BTNFACE));
  if (!(StyleOf(hwnd) & CCS_NODIVIDER)) {
    DrawLine(dc, 0, 0, c.right, 0, GetSysColor(COLOR_BTNSHADOW));
    DrawLine(dc, 0, 1, c.right, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  }
  HFONT old = SelectControlFont(hwnd, dc);
  bool flat = (StyleOf(hwnd) & TBSTYLE_FLAT) != 0;
  for (int i = 0; i < static_cast<int>(r.buttons.size()); ++i) {
    const Button& b = r.buttons[static_cast<size_t>(i)];
    if (b.record.fsState & TBSTATE_HIDDEN) continue;
    RECT box = ButtonRectOf(hwnd, r, i);
    if (b.record.fsStyle & TBSTYLE_SEP) {
      int x = (box.left + box.right) / 2;
      DrawLine(dc, x, box.top + 2, x, box.bottom - 2, GetSysColor(COLOR_BTNSHADOW));
      DrawLine(dc, x + 1, box.top + 2, x + 1, box.bottom - 2, GetSysColor(COLOR_BTNHIGHLIGHT));
      continue;
    }
    // A button looks pressed for any of three reasons: the program pressed it, it is checked, or
    // the mouse holds it.
    bool down = (b.record.fsState & (TBSTATE_PRESSED | TBSTATE_CHECKED)) || r.pressed == i;
    if (down) DrawEdge(dc, box, Edge::kThinSunken);
    else if (!flat) DrawEdge(dc, box, Edge::kRaised);
    // A pressed button's picture and label move one pixel right and down, which gives the look of
    // being pushed in.
    int shift = down ? 1 : 0;
    int image = b.record.iBitmap;
    if (image >= 0 && image < static_cast<int>(r.images.size())) {
      const Image& im = r.images[static_cast<size_t>(image)];
      HDC mem = CreateCompatibleDC(dc);
      HGDIOBJ oldBitmap = SelectObject(mem, im.bitmap);
      int x = box.left + (box.Width() - r.bitmapSize.cx) / 2 + shift, y = box.top + 3 + shift;
      // The picture is cut from the strip by its index times the present bitmap width: index 2 at
      // width 16 starts at x = 32. A later TB_SETBITMAPSIZE therefore changes how strips already
      // added are cut.
      BitBlt(dc, x, y, r.bitmapSize.cx, r.bitmapSize.cy, mem, im.index * r.bitmapSize.cx, 0, SRCCOPY);
      // The strip has to be deselected before the context is deleted, as a bitmap can be selected
      // into just one context at a time and the next button may use the same strip.
      SelectObject(mem, oldBitmap);
      DeleteDC(mem);
    }
    std::string label = LabelOf(r, b);
    if (!label.empty()) {
      bool enabled = (b.record.fsState & TBSTATE_ENABLED) != 0;
      RECT text{box.left + shift, box.top + 3 + r.bitmapSize.cy + shift, box.right + shift, box.bottom - 2 + shift};
      DrawLabel(dc, label, text, DT_CENTER | DT_SINGLELINE | DT_VCENTER, enabled ? GetSysColor(COLOR_BTNTEXT) : GetSysColor(COLOR_GRAYTEXT));
    }
  }
  SelectObject(dc, old);
}

// Sizes the bar across its parent's width at the top (the height of a row of buttons).
void AutoSize(HWND hwnd, ToolbarRecord& r) {
  HWND parent = GetParent(hwnd);
  if (!parent || (StyleOf(hwnd) & CCS_NORESIZE)) return;
  RECT pc;
  GetClientRect(parent, pc);
  // One row of the default 22-pixel buttons gives a bar 28 pixels high.
  int h = ButtonSize(hwnd, r).cy * std::max(1, r.rows) + 6;
  // The two low style bits form one value, so they are compared together. Testing a single bit
  // would confuse CCS_BOTTOM with the other placements that share its bits.
  bool bottom = (StyleOf(hwnd) & 0x3) == CCS_BOTTOM;
  MoveWindow(hwnd, 0, bottom ? pc.bottom - h : 0, pc.right, h, true);
}

// Shared by the TB_ENABLEBUTTON family. The result becomes the message's answer: 1 when the
// command was found, even if the bit already had that value, and 0 when it was not.
bool SetStateBit(HWND hwnd, ToolbarRecord& r, WPARAM id, uint8_t bit, bool on) {
  int i = IndexOfCommand(r, static_cast<int64_t>(id));
  if (i < 0) return false;
  uint8_t& s = r.buttons[static_cast<size_t>(i)].record.fsState;
  s = on ? (s | bit) : (s & ~bit);
  Redraw(hwnd);
  return true;
}

bool StateBit(const ToolbarRecord& r, WPARAM id, uint8_t bit) {
  int i = IndexOfCommand(r, static_cast<int64_t>(id));
  return i >= 0 && (r.buttons[static_cast<size_t>(i)].record.fsState & bit);
}

// Zero or more means the point is on a button; a negative result means a separator or no button.
// The negative value carries the nearest index, at least 1, because -0 would read as a hit on
// button 0. So -3 stands for index 3, while indexes 0 and 1 both give -1. An empty bar also gives
// -1.
int HitTest(HWND hwnd, ToolbarRecord& r, POINT p) {
  int nearest = -1, best = 1 << 30;
  for (int i = 0; i < static_cast<int>(r.buttons.size()); ++i) {
    RECT box = ButtonRectOf(hwnd, r, i);
    // A hidden button has no width; it can be neither hit nor nearest.
    if (box.Width() == 0) continue;
    bool separator = (r.buttons[static_cast<size_t>(i)].record.fsStyle & TBSTYLE_SEP) != 0;
    if (box.Contains(p)) return separator ? -std::max(1, i) : i;
    // Nearness is measured sideways from the button's middle; the height of the point plays no
    // part. On a tie the earlier button stays.
    int d = std::abs((box.left + box.right) / 2 - p.x);
    if (d < best) best = d, nearest = i;
  }
  return nearest < 0 ? -1 : -std::max(1, nearest);
}

LRESULT ToolbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (CommonMessage<ToolbarRecord>(hwnd, message, wParam, lParam, result)) return result;
  auto r = RecordOf<ToolbarRecord>(hwnd);
  if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
  int count = static_cast<int>(r->buttons.size());
  switch (message) {
    case WM_CREATE: AutoSize(hwnd, *r); return 0;
    case WM_PAINT: return PaintWith(hwnd, [&](HDC dc) { PaintToolbar(hwnd, *r, dc); });
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN: {
      int at = HitTest(hwnd, *r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      if (at >= 0 && (r->buttons[static_cast<size_t>(at)].record.fsState & TBSTATE_ENABLED)) {
        r->pressed = at;
        // With the mouse captured, the button-up message arrives here even if the pointer has left
        // the bar, so pressed is cleared.
        SetCapture(hwnd);
        Redraw(hwnd);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      if (r->pressed < 0) return 0;
      int was = r->pressed;
      r->pressed = -1;
      ReleaseCapture();
      Redraw(hwnd);
      // Letting go anywhere but on the same button cancels the click. The match also shows that
      // the index still names an existing button, which the next line relies on.
      if (HitTest(hwnd, *r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}) != was) return 0;
      TBBUTTON& b = r->buttons[static_cast<size_t>(was)].record;
      // The style is a combination of bits, so all of them must be present. This test has to come
      // before the plain TBSTYLE_CHECK one, which a group button would pass too and then be
      // toggled off by a second click.
      if ((b.fsStyle & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) {
        // One of a group is checked: the buttons next to it with the same style are cleared.
        for (int i = was - 1; i >= 0 && (r->buttons[static_cast<size_t>(i)].record.fsStyle & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP; --i)
          r->buttons[static_cast<size_t>(i)].record.fsState &= static_cast<uint8_t>(~TBSTATE_CHECKED);
        for (int i = was + 1; i < count && (r->buttons[static_cast<size_t>(i)].record.fsStyle & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP; ++i)
          r->buttons[static_cast<size_t>(i)].record.fsState &= static_cast<uint8_t>(~TBSTATE_CHECKED);
        b.fsState |= TBSTATE_CHECKED;
      } else if (b.fsStyle & TBSTYLE_CHECK) {
        b.fsState ^= TBSTATE_CHECKED;
      }
      HWND parent = GetParent(hwnd);
      // The check state is already updated, so a parent that asks TB_ISBUTTONCHECKED while
      // handling the command sees the new value. The high word of wParam is 0 and lParam is the
      // toolbar's handle.
      if (parent) SendMessage(parent, WM_COMMAND, static_cast<WPARAM>(static_cast<uint16_t>(b.idCommand)), static_cast<LPARAM>(hwnd));
      return 0;
    }
    case TB_BUTTONSTRUCTSIZE: r->structSize = static_cast<UINT>(wParam); return 0;
    case TB_SETBITMAPSIZE:
      r->bitmapSize = SIZE{LOWORD(static_cast<uint64_t>(lParam)), HIWORD(static_cast<uint64_t>(lParam))};
      return 1;
    case TB_SETBUTTONSIZE:
      r->buttonSize = SIZE{LOWORD(static_cast<uint64_t>(lParam)), HIWORD(static_cast<uint64_t>(lParam))};
      Redraw(hwnd);
      return 1;
    case TB_GETBUTTONSIZE: {
      SIZE s = ButtonSize(hwnd, *r);
      return MAKELPARAM(s.cx, s.cy);
    }
    // Returns the index of the first new image, from which the buttons' iBitmap values count. With
    // 5 images present, adding 3 returns 5 and the new ones are 5, 6 and 7.
    case TB_ADDBITMAP: {
      const auto* add = reinterpret_cast<const TBADDBITMAP*>(lParam);
      // Only bitmaps handed over by handle: the platform's built-in strips are not here.
      if (!add || add->hInst != 0 || wParam == 0) return -1;
      auto bitmap = static_cast<HBITMAP>(add->nID);
      SIZE size;
      if (!GetBitmapSize(bitmap, size)) return -1;
      int first = static_cast<int>(r->images.size());
      // Limits how many entries one message can add, whatever count the caller passes.
      int n = static_cast<int>(std::min<WPARAM>(wParam, 1024));
      for (int i = 0; i < n; ++i) r->images.push_back(Image{bitmap, i});
      return first;
    }
    case TB_ADDSTRINGA: {
      // A list of texts, each ended by a NUL, the list by one more.
      if (wParam != 0 || !lParam) return -1;
      const char* p = reinterpret_cast<const char*>(lParam);
      int first = static_cast<int>(r->strings.size());
      // An empty text ends the list: "Open\0Save\0\0" adds two strings. The caller must supply the
      // second NUL, or the loop reads on past the list.
      while (*p) {
        std::string s(p);
        p += s.size() + 1;
        r->strings.push_back(std::move(s));
      }
      Redraw(hwnd);
      return first;
    }
    case TB_INSERTBUTTONA:
    case TB_ADDBUTTONSA: {
      const auto* in = reinterpret_cast<const TBBUTTON*>(lParam);
      if (!in) return 0;
      if (message == TB_INSERTBUTTONA) {
        // A position out of range is moved to the nearest end: -1 inserts at the front, and 9 with
        // 4 buttons appends.
        auto at = static_cast<int>(std::clamp<int64_t>(static_cast<int32_t>(wParam), 0, count));
        r->buttons.insert(r->buttons.begin() + at, Button{*in, {}});
      } else {
        for (WPARAM i = 0; i < std::min<WPARAM>(wParam, 1024); ++i) r->buttons.push_back(Button{in[i], {}});
      }
      Redraw(hwnd);
      return 1;
    }
    case TB_DELETEBUTTON: {
      auto at = static_cast<int>(static_cast<int32_t>(wParam));
      if (at < 0 || at >= count) return 0;
      r->buttons.erase(r->buttons.begin() + at);
      Redraw(hwnd);
      return 1;
    }
    case TB_GETBUTTON: {
      auto at = static_cast<int>(static_cast<int32_t>(wParam));
      auto* out = reinterpret_cast<TBBUTTON*>(lParam);
      if (!out || at < 0 || at >= count) return 0;
      *out = r->buttons[static_cast<size_t>(at)].record;
      return 1;
    }
    case TB_BUTTONCOUNT: return count;
    case TB_COMMANDTOINDEX: return IndexOfCommand(*r, static_cast<int64_t>(static_cast<int32_t>(wParam)));
    case TB_GETITEMRECT: {
      auto at = static_cast<int>(static_cast<int32_t>(wParam));
      auto* out = reinterpret_cast<RECT*>(lParam);
      if (!out || at < 0 || at >= count) return 0;
      *out = ButtonRectOf(hwnd, *r, at);
      return 1;
    }
    case TB_AUTOSIZE: AutoSize(hwnd, *r); return 0;
    case TB_SETROWS: {
      r->rows = std::max(1, static_cast<int>(LOWORD(wParam)));
      if (auto* out = reinterpret_cast<RECT*>(lParam)) {
        SIZE s = ButtonSize(hwnd, *r);
        // Rounds up, so the last row may be partly filled: 7 buttons in 2 rows need 4 per row.
        int perRow = (count + r->rows - 1) / r->rows;
        *out = RECT{0, 0, perRow * s.cx, r->rows * s.cy};
      }
      AutoSize(hwnd, *r);
      return 0;
    }
    case TB_GETROWS: return r->rows;
    case TB_HITTEST: {
      const auto* p = reinterpret_cast<const POINT*>(lParam);
      return p ? HitTest(hwnd, *r, *p) : -1;
    }
    // This message and the four after it name the button by command, not by index, and read just
    // the low word of lParam as on or off.
    case TB_ENABLEBUTTON: return SetStateBit(hwnd, *r, wParam, TBSTATE_ENABLED, LOWORD(static_cast<uint64_t>(lParam)) != 0);
    case TB_CHECKBUTTON: return SetStateBit(hwnd, *r, wParam, TBSTATE_CHECKED, LOWORD(static_cast<uint64_t>(lParam)) != 0);
    case TB_PRESSBUTTON: return SetStateBit(hwnd, *r, wParam, TBSTATE_PRESSED, LOWORD(static_cast<uint64_t>(lParam)) != 0);
    case TB_HIDEBUTTON: return SetStateBit(hwnd, *r, wParam, TBSTATE_HIDDEN, LOWORD(static_cast<uint64_t>(lParam)) != 0);
    case TB_INDETERMINATE: return SetStateBit(hwnd, *r, wParam, TBSTATE_INDETERMINATE, LOWORD(static_cast<uint64_t>(lParam)) != 0);
    case TB_ISBUTTONENABLED: return StateBit(*r, wParam, TBSTATE_ENABLED);
    case TB_ISBUTTONCHECKED: return StateBit(*r, wParam, TBSTATE_CHECKED);
    case TB_ISBUTTONPRESSED: return StateBit(*r, wParam, TBSTATE_PRESSED);
    case TB_ISBUTTONHIDDEN: return StateBit(*r, wParam, TBSTATE_HIDDEN);
    case TB_SETSTATE: {
      int i = IndexOfCommand(*r, static_cast<int32_t>(wParam));
      if (i < 0) return 0;
      // Replaces the whole state, unlike the single-bit messages above. Leaving out
      // TBSTATE_ENABLED here disables the button.
      r->buttons[static_cast<size_t>(i)].record.fsState = static_cast<uint8_t>(LOWORD(static_cast<uint64_t>(lParam)));
      Redraw(hwnd);
      return 1;
    }
    case TB_GETSTATE: {
      int i = IndexOfCommand(*r, static_cast<int32_t>(wParam));
      return i < 0 ? -1 : r->buttons[static_cast<size_t>(i)].record.fsState;
    }
    case TB_GETBUTTONINFOA:
    case TB_SETBUTTONINFOA: {
      auto* info = reinterpret_cast<TBBUTTONINFO*>(lParam);
      // Reading fails with -1 because it returns the button's index on success, and 0 is a valid
      // index. Writing returns 1 or 0.
      if (!info) return message == TB_GETBUTTONINFOA ? -1 : 0;
      // wParam is a position when TBIF_BYINDEX is set and a command otherwise. The range check
      // that follows covers both, including a command that was not found.
      int i = (info->dwMask & TBIF_BYINDEX) ? static_cast<int>(static_cast<int32_t>(wParam)) : IndexOfCommand(*r, static_cast<int32_t>(wParam));
      if (i < 0 || i >= count) return message == TB_GETBUTTONINFOA ? -1 : 0;
      Button& b = r->buttons[static_cast<size_t>(i)];
      if (message == TB_SETBUTTONINFOA) {
        if ((info->dwMask & TBIF_TEXT) && info->pszText) b.text = info->pszText;
        if (info->dwMask & TBIF_STATE) b.record.fsState = info->fsState;
        if (info->dwMask & TBIF_STYLE) b.record.fsStyle = info->fsStyle;
        if (info->dwMask & TBIF_IMAGE) b.record.iBitmap = info->iImage;
        if (info->dwMask & TBIF_COMMAND) b.record.idCommand = info->idCommand;
        if (info->dwMask & TBIF_LPARAM) b.record.dwData = static_cast<uint32_t>(info->lParam);
        Redraw(hwnd);
        return 1;
      }
      // Gives the label as shown, so a button without its own text reports its shared string.
      if (info->dwMask & TBIF_TEXT) CopyOut(LabelOf(*r, b), info->pszText, info->cchText);
      if (info->dwMask & TBIF_STATE) info->fsState = b.record.fsState;
      if (info->dwMask & TBIF_STYLE) info->fsStyle = b.record.fsStyle;
      if (info->dwMask & TBIF_IMAGE) info->iImage = b.record.iBitmap;
      if (info->dwMask & TBIF_COMMAND) info->idCommand = b.record.idCommand;
      if (info->dwMask & TBIF_LPARAM) info->lParam = b.record.dwData;
      if (info->dwMask & TBIF_SIZE) info->cx = static_cast<uint16_t>(ButtonRectOf(hwnd, *r, i).Width());
      return i;
    }
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

// --- the header ---

struct HeaderItem {
  std::string text;
  // The width an item gets when the caller inserts it without HDI_WIDTH.
  int width = 100;
  int format = 0;
  LPARAM param = 0;
};

struct HeaderRecord : ControlRecord {
  std::vector<HeaderItem> items;
  int pressed = -1;
};

// Items stand side by side from x = 0 and fill the control's height. With widths 100 and 50, item
// 1 spans 100 to 150. The index must be valid.
RECT HeaderItemRect(HWND hwnd, HeaderRecord& r, int index) {
  RECT c;
  GetClientRect(hwnd, c);
  int x = 0;
  for (int i = 0; i < index; ++i) x += r.items[static_cast<size_t>(i)].width;
  return RECT{x, 0, x + r.items[static_cast<size_t>(index)].width, c.bottom};
}

void PaintHeader(HWND hwnd, HeaderRecord& r, HDC dc) {
  RECT c;
  GetClientRect(hwnd, c);
  FillRect(dc, c, GetSysColorBrush(COLOR_BTNFACE));
  HFONT old = SelectControlFont(hwnd, dc);
  for (int i = 0; i < static_cast<int>(r.items.size()); ++i) {
    RECT box = HeaderItemRect(hwnd, r, i);
    if (r.pressed == i) FrameRect(dc, box, GetSysColorBrush(COLOR_BTNSHADOW));
    else DrawEdge(dc, box, Edge::kRaised);
    const HeaderItem& item = r.items[static_cast<size_t>(i)];
    // The low two bits of the format hold the alignment as one value; anything other than right or
    // centre is drawn to the left.
    UINT align = (item.format & 0x3) == HDF_RIGHT ? DT_RIGHT : (item.format & 0x3) == HDF_CENTER ? DT_CENTER : DT_LEFT;
    DrawLabel(dc, item.text, RECT{box.left + 6, box.top, box.right - 6, box.bottom}, align | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS,
              GetSysColor(COLOR_BTNTEXT));
  }
  SelectObject(dc, old);
}

// Returns the item and says through flags which part of it was hit. flags is set on each path, to
// HHT_NOWHERE when the result is -1.
int HeaderHit(HWND hwnd, HeaderRecord& r, POINT p, UINT& flags) {
  RECT c;
  GetClientRect(hwnd, c);
  flags = HHT_NOWHERE;
  if (!c.Contains(p)) return -1;
  for (int i = 0; i < static_cast<int>(r.items.size()); ++i) {
    RECT box = HeaderItemRect(hwnd, r, i);
    // The divider is tested before the item's body and reaches 3 pixels to both sides of the right
    // edge. With that edge at 100, x = 97 to 103 is item 0's divider, though 101 lies inside item
    // 1; item 0 is looked at first and wins.
    if (std::abs(p.x - box.right) <= 3) {
      flags = HHT_ONDIVIDER;
      return i;
    }
    if (box.Contains(p)) {
      flags = HHT_ONHEADER;
      return i;
    }
  }
  return -1;
}

LRESULT HeaderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (CommonMessage<HeaderRecord>(hwnd, message, wParam, lParam, result)) return result;
  auto r = RecordOf<HeaderRecord>(hwnd);
  if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
  int count = static_cast<int>(r->items.size());
  auto index = static_cast<int>(static_cast<int32_t>(wParam));
  auto* item = reinterpret_cast<HDITEM*>(lParam);
  switch (message) {
    case WM_PAINT: return PaintWith(hwnd, [&](HDC dc) { PaintHeader(hwnd, *r, dc); });
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN: {
      UINT flags;
      int at = HeaderHit(hwnd, *r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, flags);
      // A press on a divider does nothing here, and without HDS_BUTTONS the items do not react to
      // clicks at all.
      if (at >= 0 && flags == HHT_ONHEADER && (StyleOf(hwnd) & HDS_BUTTONS)) {
        r->pressed = at;
        SetCapture(hwnd);
        Redraw(hwnd);
      }
      return 0;
    }
    case WM_LBUTTONUP: {
      if (r->pressed < 0) return 0;
      int was = r->pressed;
      r->pressed = -1;
      ReleaseCapture();
      Redraw(hwnd);
      UINT flags;
      if (HeaderHit(hwnd, *r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, flags) == was) {
        NMHEADER nm;
        nm.iItem = was;
        NotifyParent(hwnd, HDN_ITEMCLICKA, nm.hdr);
      }
      return 0;
    }
    case HDM_GETITEMCOUNT: return count;
    case HDM_INSERTITEMA: {
      if (!item || index < 0) return -1;
      HeaderItem h;
      if ((item->mask & HDI_TEXT) && item->pszText) h.text = item->pszText;
      // A negative width becomes 0, which keeps the sums in HeaderItemRect from running backwards
      // and items from overlapping.
      if (item->mask & HDI_WIDTH) h.width = std::max(0, item->cxy);
      if (item->mask & HDI_FORMAT) h.format = item->fmt;
      if (item->mask & HDI_LPARAM) h.param = item->lParam;
      int at = std::min(index, count);
      r->items.insert(r->items.begin() + at, h);
      Redraw(hwnd);
      return at;
    }
    case HDM_DELETEITEM:
      if (index < 0 || index >= count) return 0;
      r->items.erase(r->items.begin() + index);
      Redraw(hwnd);
      return 1;
    case HDM_GETITEMA: {
      if (!item || index < 0 || index >= count) return 0;
      const HeaderItem& h = r->items[static_cast<size_t>(index)];
      if (item->mask & HDI_TEXT) CopyOut(h.text, item->pszText, item->cchTextMax);
      if (item->mask & HDI_WIDTH) item->cxy = h.width;
      if (item->mask & HDI_FORMAT) item->fmt = h.format;
      if (item->mask & HDI_LPARAM) item->lParam = h.param;
      return 1;
    }
    case HDM_SETITEMA: {
      if (!item || index < 0 || index >= count) return 0;
      NMHEADER nm;
      nm.iItem = index;
      nm.pitem = item;
      // The parent is asked before anything is stored. pitem is the caller's own structure, so the
      // parent can see the values wanted while HDM_GETITEMA still gives the old ones.
      if (NotifyParent(hwnd, HDN_ITEMCHANGINGA, nm.hdr)) return 0;  // refused
      HeaderItem& h = r->items[static_cast<size_t>(index)];
      if ((item->mask & HDI_TEXT) && item->pszText) h.text = item->pszText;
      if (item->mask & HDI_WIDTH) h.width = std::max(0, item->cxy);
      if (item->mask & HDI_FORMAT) h.format = item->fmt;
      if (item->mask & HDI_LPARAM) h.param = item->lParam;
      Redraw(hwnd);
      // Sent after the new values are stored, so a parent that reads the item back now gets them.
      NotifyParent(hwnd, HDN_ITEMCHANGEDA, nm.hdr);
      return 1;
    }
    // Works out a position but moves nothing; the caller applies the result. For a rectangle (0,
    // 0, 300, 200) and a 13-pixel line, the header gets 300 by 21 at the top and the rectangle
    // left for the content starts at y = 21.
    case HDM_LAYOUT: {
      auto* layout = reinterpret_cast<HDLAYOUT*>(lParam);
      if (!layout || !layout->prc || !layout->pwpos) return 0;
      // The header takes a line at the top of the rectangle it is given.
      int h = LineHeight(hwnd) + 8;
      RECT& rc = *layout->prc;
      *layout->pwpos = WINDOWPOS{hwnd, 0, rc.left, rc.top, rc.Width(), h, SWP_NOZORDER};
      // Has to follow the WINDOWPOS above, which takes the header's own y from rc.top before it
      // moves down.
      rc.top += h;
      return 1;
    }
    case HDM_HITTEST: {
      auto* hit = reinterpret_cast<HDHITTESTINFO*>(lParam);
      if (!hit) return -1;
      hit->iItem = HeaderHit(hwnd, *r, hit->pt, hit->flags);
      return hit->iItem;
    }
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace detail {
// Ties each window procedure to the class name under which Windows programs know the control, so a
// program that creates one by name gets the procedure from this file.
void RegisterTabToolbarHeaderClasses() {
  RegisterControlClass("SysTabControl32", TabProc);
  RegisterControlClass("ToolbarWindow32", ToolbarProc);
  RegisterControlClass("SysHeader32", HeaderProc);
}
}  // namespace detail

}  // namespace zep::window
