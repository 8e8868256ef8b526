// "ListBox" and the combo box's list "ComboLBox": items with texts and data, sorted or in
// order, one, several or extended selection, one or many columns, tab stops, a directory
// listing; LBN_ notifications through WM_COMMAND.
#include <algorithm>

#include "platform/window/control_base.h"
#include "platform/window/dialog.h"
#include "platform/window/list_box.h"
#include "platform/window/metrics.h"

namespace zep::window {

using namespace detail;

namespace {

// The selected flag counts only in multiple and extended lists; a single-selection list keeps its
// choice in ListRecord::selection.
struct Item {
  std::string text;
  uint64_t data = 0;
  bool selected = false;
};

// The state kept for each list window. In single-selection lists selection may be -1, while caret
// and top stay at 0 even when the list is empty.
struct ListRecord : ControlRecord {
  std::vector<Item> items;
  int64_t selection = -1;  // a single-selection list's item
  int64_t caret = 0;       // the item with the focus rectangle
  // The fixed end of a Shift range in an extended list. Shift leaves it alone, while a plain or
  // Control choice moves it.
  int64_t anchor = 0;
  int64_t top = 0;
  int itemHeight = 0;  // 0: from the font
  int columnWidth = 0;
  std::vector<int> tabStops;
  // When set, this window receives the notifications in place of the usual route.
  HWND combo = 0;
  bool popup = false;
  // True from a button press to its release; only then does moving the mouse change the selection.
  bool tracking = false;
};

uint32_t Style(HWND hwnd) { return StyleOf(hwnd); }
bool Multiple(HWND hwnd) { return (Style(hwnd) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }
int64_t Count(const ListRecord& r) { return static_cast<int64_t>(r.items.size()); }

// A height set by message wins. Otherwise the control's font is measured on an information
// context, and the old font goes back in before the context is deleted.
int ItemHeight(HWND hwnd, ListRecord& r) {
  if (r.itemHeight > 0) return r.itemHeight;
  HDC ic = CreateIC();
  HGDIOBJ old = SelectControlFont(hwnd, ic);
  int h = FontHeight(ic);
  SelectObject(ic, old);
  DeleteDC(ic);
  return h;
}

// Counts whole rows only, and at least one so that callers can divide by it: a client height of
// 100 with items of 16 gives 6.
int64_t Rows(HWND hwnd, ListRecord& r) {
  RECT c;
  GetClientRect(hwnd, c);
  return std::max<int64_t>(1, c.Height() / std::max(1, ItemHeight(hwnd, r)));
}

bool MultiColumn(HWND hwnd) { return (Style(hwnd) & LBS_MULTICOLUMN) != 0; }

// Without a set width, two columns fill the client area. The result is at least 1, as ItemAt and
// EnsureVisible divide by it.
int ColumnWidth(HWND hwnd, ListRecord& r) {
  if (r.columnWidth > 0) return r.columnWidth;
  RECT c;
  GetClientRect(hwnd, c);
  return std::max(1, c.Width() / 2);
}

// The rectangle is relative to the scroll position and may lie outside the client area; items
// before top get negative coordinates.
RECT ItemRect(HWND hwnd, ListRecord& r, int64_t index) {
  RECT c;
  GetClientRect(hwnd, c);
  int h = ItemHeight(hwnd, r);
  if (MultiColumn(hwnd)) {
    // Items run down a column and then on to the next. With 5 rows and top 5, item 12 is in column
    // 12 / 5 - 5 / 5 = 1, row 12 % 5 = 2.
    int64_t rows = Rows(hwnd, r), col = index / rows - r.top / rows, row = index % rows;
    int w = ColumnWidth(hwnd, r);
    return RECT{static_cast<int>(col) * w, static_cast<int>(row) * h, static_cast<int>(col + 1) * w, static_cast<int>(row + 1) * h};
  }
  int y = static_cast<int>(index - r.top) * h;
  return RECT{0, y, c.right, y + h};
}

// The reverse of ItemRect. The result can lie before the first item or past the last, so callers
// must check it.
int64_t ItemAt(HWND hwnd, ListRecord& r, POINT p) {
  int h = std::max(1, ItemHeight(hwnd, r));
  int64_t index;
  if (MultiColumn(hwnd)) {
    int64_t rows = Rows(hwnd, r);
    index = (r.top / rows + p.x / ColumnWidth(hwnd, r)) * rows + std::clamp<int64_t>(p.y / h, 0, rows - 1);
  } else {
    // Division would round a small negative y to 0. A point above the list gives the item just
    // before top instead, so dragging upwards scrolls by one item at a time.
    index = r.top + (p.y < 0 ? -1 : p.y / h);
  }
  return index;
}

void EnsureVisible(HWND hwnd, ListRecord& r, int64_t index) {
  if (index < 0 || index >= Count(r)) return;
  int64_t rows = Rows(hwnd, r);
  if (MultiColumn(hwnd)) {
    RECT c;
    GetClientRect(hwnd, c);
    int64_t columns = std::max<int64_t>(1, c.Width() / ColumnWidth(hwnd, r));
    // Scrolls by whole columns, which keeps top a multiple of rows. With 5 rows, 2 columns in view
    // and top 0, item 12 is in column 2, so first becomes 1 and top 5.
    int64_t col = index / rows, first = r.top / rows;
    if (col < first) first = col;
    if (col >= first + columns) first = col - columns + 1;
    r.top = first * rows;
    return;
  }
  // Moves top no further than needed: with 5 rows and top 0, item 7 gives 7 - 5 + 1 = 3 and lands
  // on the last row.
  if (index < r.top) r.top = index;
  if (index >= r.top + rows) r.top = index - rows + 1;
}

// Without LBS_NOTIFY only focus changes and lack of space are reported, unless the list belongs to
// a combo box, which hears everything.
void Notify(HWND hwnd, ListRecord& r, int code) {
  bool always = code == LBN_SETFOCUS || code == LBN_KILLFOCUS || code == LBN_ERRSPACE;
  if (!always && !(Style(hwnd) & LBS_NOTIFY) && !r.combo) return;
  if (r.combo) {
    // Packed as WM_COMMAND expects: notification code in the high word, control id in the low
    // word.
    WPARAM w = (static_cast<WPARAM>(static_cast<uint16_t>(code)) << 16) | static_cast<uint16_t>(GetDlgCtrlID(hwnd));
    SendMessage(r.combo, WM_COMMAND, w, static_cast<LPARAM>(hwnd));
    return;
  }
  NotifyCommand(hwnd, code);
}

int64_t FindPrefix(const ListRecord& r, int64_t after, std::string_view text, bool exact) {
  int64_t n = Count(r);
  if (n == 0) return LB_ERR;
  // The search begins after this item, wraps round and tries the item itself last: with 3 items
  // and after = 1 the order is 2, 0, 1. A value outside the list searches from the top.
  int64_t start = after < -1 || after >= n ? -1 : after;
  for (int64_t k = 1; k <= n; ++k) {
    int64_t i = (start + k) % n;
    const std::string& t = r.items[static_cast<size_t>(i)].text;
    if (exact ? CompareNoCase(t, text) == 0 : StartsWithNoCase(t, text)) return i;
  }
  return LB_ERR;
}

int64_t Insert(HWND hwnd, ListRecord& r, int64_t at, const char* text) {
  if (!text) return LB_ERR;
  Item item;
  item.text = text;
  // A position outside the list means append; LB_ADDSTRING relies on this by passing -1 for
  // unsorted lists.
  if (at < 0 || at > Count(r)) at = Count(r);
  r.items.insert(r.items.begin() + at, std::move(item));
  // Keeps the selection on the same item when one goes in at or before it. With no selection, -1
  // is below any position and stays.
  if (r.selection >= at) ++r.selection;
  Redraw(hwnd);
  return at;
}

int64_t SortedPlace(const ListRecord& r, const char* text) {
  if (!text) return 0;
  // Relies on the items being in order already, ignoring case. An equal text goes after those
  // present, so duplicates keep the order they were added in.
  auto it = std::upper_bound(r.items.begin(), r.items.end(), std::string_view(text),
                             [](std::string_view t, const Item& i) { return CompareNoCase(t, i.text) < 0; });
  return static_cast<int64_t>(it - r.items.begin());
}

// The selection a person makes: the item becomes the caret; in a single or extended list it
// becomes the selection (extended: with Shift from the anchor, with Control added to it).
void Choose(HWND hwnd, ListRecord& r, int64_t index, bool shift, bool control, bool toggle) {
  if (index < 0 || index >= Count(r)) return;
  uint32_t style = Style(hwnd);
  bool changed = false;
  // In a multiple-selection list a choice without toggle moves only the caret and leaves every
  // selected flag alone.
  if (style & LBS_MULTIPLESEL) {
    if (toggle) {
      r.items[static_cast<size_t>(index)].selected = !r.items[static_cast<size_t>(index)].selected;
      changed = true;
    }
  } else if (style & LBS_EXTENDEDSEL) {
    if (shift) {
      // The range replaces the old selection unless Control keeps it. As the anchor stays, Shift
      // choices can shrink again: from anchor 2, item 5 selects 2 to 5 and then item 3 selects 2
      // to 3.
      int64_t a = std::min(r.anchor, index), b = std::max(r.anchor, index);
      for (int64_t i = 0; i < Count(r); ++i) {
        bool want = (i >= a && i <= b) || (control && r.items[static_cast<size_t>(i)].selected);
        changed |= r.items[static_cast<size_t>(i)].selected != want;
        r.items[static_cast<size_t>(i)].selected = want;
      }
    } else if (control) {
      // Control with an arrow key arrives without toggle: the caret and anchor move but no item
      // changes. A Control click toggles the one item.
      r.items[static_cast<size_t>(index)].selected = toggle ? !r.items[static_cast<size_t>(index)].selected : r.items[static_cast<size_t>(index)].selected;
      r.anchor = index;
      changed = toggle;
    } else {
      for (int64_t i = 0; i < Count(r); ++i) {
        bool want = i == index;
        changed |= r.items[static_cast<size_t>(i)].selected != want;
        r.items[static_cast<size_t>(i)].selected = want;
      }
      r.anchor = index;
    }
  } else {
    changed = r.selection != index;
    r.selection = index;
  }
  r.caret = index;
  EnsureVisible(hwnd, r, index);
  Redraw(hwnd);
  // Comes last because the receiver may query or change the list while it handles the message; by
  // then selection, caret and scroll position agree.
  if (changed && !(style & LBS_NOSEL)) Notify(hwnd, r, LBN_SELCHANGE);
}

void Paint(HWND hwnd, ListRecord& r, HDC dc) {
  RECT c;
  GetClientRect(hwnd, c);
  HBRUSH back = ControlColour(hwnd, dc, WM_CTLCOLORLISTBOX);
  FillRect(dc, c, back);
  HFONT old = SelectControlFont(hwnd, dc);
  int h = ItemHeight(hwnd, r);
  bool enabled = IsWindowEnabled(hwnd);
  bool multi = Multiple(hwnd);
  std::vector<int> stops = (Style(hwnd) & LBS_USETABSTOPS) ? r.tabStops : std::vector<int>{};
  for (int64_t i = r.top; i < Count(r); ++i) {
    RECT box = ItemRect(hwnd, r, i);
    // In one column the items below the bottom edge need no drawing. With several columns the next
    // item may be at the top of another column, so only the right edge ends the loop.
    if (box.top >= c.bottom && !MultiColumn(hwnd)) break;
    if (box.left >= c.right) break;
    bool selected = multi ? r.items[static_cast<size_t>(i)].selected : i == r.selection;
    COLORREF ink = !enabled ? GetSysColor(COLOR_GRAYTEXT) : selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_WINDOWTEXT);
    if (selected) FillRect(dc, box, GetSysColorBrush(COLOR_HIGHLIGHT));
    std::string_view text = r.items[static_cast<size_t>(i)].text;
    if (stops.empty() && !(Style(hwnd) & LBS_USETABSTOPS)) {
      DrawLabel(dc, text, RECT{box.left + 2, box.top, box.right, box.bottom}, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER, ink);
    } else {
      DrawTabbed(dc, text, box.left + 2, box.top, h, stops, ink);
    }
    if (r.focused && i == r.caret) DrawFocusRect(dc, box);
  }
  // An empty list still shows that it has the focus, on the place of its first item.
  if (r.focused && Count(r) == 0) DrawFocusRect(dc, RECT{0, 0, c.right, h});
  SelectObject(dc, old);
}

// Returns false for keys it does not use, and for an empty list, so that ListProc passes them to
// the default procedure.
bool Key(HWND hwnd, ListRecord& r, WPARAM key) {
  int64_t n = Count(r);
  if (n == 0) return false;
  bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0, control = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  int64_t rows = Rows(hwnd, r), at = r.caret;
  // A single-selection list moves from its selection, the others from the caret.
  if (!Multiple(hwnd) && r.selection >= 0) at = r.selection;
  int64_t to = at;
  switch (key) {
    case VK_UP: to = at - 1; break;
    case VK_DOWN: to = at + 1; break;
    case VK_LEFT: to = MultiColumn(hwnd) ? at - rows : at - 1; break;
    case VK_RIGHT: to = MultiColumn(hwnd) ? at + rows : at + 1; break;
    // A page is one row less than fits, so one item stays in view as a landmark, but at least one
    // item is passed.
    case VK_PRIOR: to = at - (rows > 1 ? rows - 1 : 1); break;
    case VK_NEXT: to = at + (rows > 1 ? rows - 1 : 1); break;
    case VK_HOME: to = 0; break;
    case VK_END: to = n - 1; break;
    case VK_SPACE:
      // Toggles the caret item with Control implied, so that an extended list keeps its other
      // selected items. In a single-selection list Space is consumed without effect.
      if (Style(hwnd) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) Choose(hwnd, r, r.caret, false, true, true);
      return true;
    default: return false;
  }
  // With nothing selected, the first Down picks item 0; counting on from the caret at 0 would skip
  // it.
  if (!Multiple(hwnd) && r.selection < 0 && (key == VK_DOWN || key == VK_RIGHT)) to = 0;
  to = std::clamp<int64_t>(to, 0, n - 1);
  // Arrow keys here move only the caret and send no notification; Space does the selecting.
  if (Style(hwnd) & LBS_MULTIPLESEL) {
    r.caret = to;
    EnsureVisible(hwnd, r, to);
    Redraw(hwnd);
  } else {
    Choose(hwnd, r, to, shift && (Style(hwnd) & LBS_EXTENDEDSEL), control, false);
  }
  return true;
}

LRESULT ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (CommonMessage<ListRecord>(hwnd, message, wParam, lParam, result)) return result;
  auto r = RecordOf<ListRecord>(hwnd);
  if (!r) return DefWindowProc(hwnd, message, wParam, lParam);
  // The count as it was on entry. Cases that add or remove items must ask Count again.
  int64_t n = Count(*r);
  // Cutting to 32 bits and extending the sign makes an index of -1 arrive as -1 even when wParam
  // carries it as 0xFFFFFFFF.
  auto index = static_cast<int64_t>(static_cast<int32_t>(wParam));
  auto valid = [&](int64_t i) { return i >= 0 && i < n; };
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, ps);
      Paint(hwnd, *r, dc);
      EndPaint(hwnd, ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    // A dropped-down list refuses activation, and the press handler below leaves the focus alone
    // for it too.
    case WM_MOUSEACTIVATE: return r->popup ? MA_NOACTIVATE : DefWindowProc(hwnd, message, wParam, lParam);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      r->focused = message == WM_SETFOCUS;
      Redraw(hwnd);
      Notify(hwnd, *r, r->focused ? LBN_SETFOCUS : LBN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN: {
      POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      RECT c;
      GetClientRect(hwnd, c);
      // A press outside a dropped-down list closes it with wParam 0; a completed click inside
      // sends 1 when the button is released.
      if (r->popup && !c.Contains(p)) {
        SendMessage(r->combo, kComboCloseUp, 0, 0);
        return 0;
      }
      if (!r->popup && GetFocus() != hwnd) SetFocus(hwnd);
      int64_t at = ItemAt(hwnd, *r, p);
      if (valid(at)) {
        bool shift = (wParam & MK_SHIFT) != 0, control = (wParam & MK_CONTROL) != 0;
        // In a multiple-selection list every click toggles its item; elsewhere only a click with
        // Control does.
        Choose(hwnd, *r, at, shift, control, (Style(hwnd) & LBS_MULTIPLESEL) || control);
      }
      r->tracking = true;
      // With the capture, moves and the release reach the list even outside its window. A
      // dropped-down list does not take it here.
      if (!r->popup) SetCapture(hwnd);
      return 0;
    }
    case WM_MOUSEMOVE:
      // Only a single selection follows the drag, and an unchanged item is skipped to avoid
      // needless redraws.
      if (r->tracking && !Multiple(hwnd)) {
        int64_t at = ItemAt(hwnd, *r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        if (valid(at) && at != r->selection) Choose(hwnd, *r, at, false, false, false);
      }
      return 0;
    case WM_LBUTTONUP: {
      bool was = r->tracking;
      r->tracking = false;
      if (!r->popup && GetCapture() == hwnd) ReleaseCapture();
      RECT c;
      GetClientRect(hwnd, c);
      if (was && r->popup && c.Contains(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)})) SendMessage(r->combo, kComboCloseUp, 1, 0);
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      int64_t at = ItemAt(hwnd, *r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      if (valid(at)) {
        // Chosen without toggle, so in a multiple-selection list the second press does not undo
        // the first.
        Choose(hwnd, *r, at, false, false, false);
        Notify(hwnd, *r, LBN_DBLCLK);
      }
      return 0;
    }
    case WM_KEYDOWN:
      if (Key(hwnd, *r, wParam)) return 0;
      return DefWindowProc(hwnd, message, wParam, lParam);
    case WM_CHAR: {
      if (wParam < 32) return 0;
      char c = static_cast<char>(wParam);
      // Starting after the current item lets a repeated letter step through the matches: with
      // "Apple" and "Avocado", pressing "a" twice visits both.
      int64_t at = FindPrefix(*r, Multiple(hwnd) ? r->caret : r->selection, std::string_view(&c, 1), false);
      if (at != LB_ERR) Choose(hwnd, *r, at, false, false, false);
      return 0;
    }
    case LB_ADDSTRING: {
      const char* text = reinterpret_cast<const char*>(lParam);
      if (!text) return LB_ERR;
      return Insert(hwnd, *r, (Style(hwnd) & LBS_SORT) ? SortedPlace(*r, text) : -1, text);
    }
    case LB_INSERTSTRING:
      if (index < -1 || index > n) return LB_ERR;
      return Insert(hwnd, *r, index, reinterpret_cast<const char*>(lParam));
    case LB_DELETESTRING:
      if (!valid(index)) return LB_ERR;
      r->items.erase(r->items.begin() + index);
      // Keeps the selection on the same item: deleting item 2 turns selection 4 into 3, and
      // deleting the selected item leaves none.
      if (r->selection == index) r->selection = -1;
      else if (r->selection > index) --r->selection;
      // Caret and top are pulled back to the last remaining item, or to 0 when the list is now
      // empty.
      if (r->caret >= Count(*r)) r->caret = std::max<int64_t>(0, Count(*r) - 1);
      r->top = std::min(r->top, std::max<int64_t>(0, Count(*r) - 1));
      Redraw(hwnd);
      return Count(*r);
    case LB_RESETCONTENT:
      r->items.clear();
      r->selection = -1, r->caret = 0, r->anchor = 0, r->top = 0;
      Redraw(hwnd);
      return 0;
    case LB_GETCOUNT: return n;
    case LB_SETCURSEL:
      if (Multiple(hwnd)) return LB_ERR;
      // An index outside the list, -1 included, clears the selection and returns LB_ERR. No
      // notification is sent, as the change comes from the program.
      r->selection = valid(index) ? index : -1;
      if (valid(index)) {
        r->caret = index;
        EnsureVisible(hwnd, *r, index);
      }
      Redraw(hwnd);
      return valid(index) ? index : LB_ERR;
    case LB_GETCURSEL:
      if (Multiple(hwnd)) return n ? r->caret : LB_ERR;
      return r->selection >= 0 ? r->selection : LB_ERR;
    case LB_SETSEL: {
      if (!Multiple(hwnd)) return LB_ERR;
      auto item = static_cast<int64_t>(static_cast<int32_t>(lParam));
      // Item -1 selects or clears every item and leaves the caret where it is.
      if (item == -1) {
        for (auto& i : r->items) i.selected = wParam != 0;
      } else {
        if (!valid(item)) return LB_ERR;
        r->items[static_cast<size_t>(item)].selected = wParam != 0;
        r->caret = item;
      }
      Redraw(hwnd);
      return 0;
    }
    case LB_GETSEL:
      if (!valid(index)) return LB_ERR;
      return Multiple(hwnd) ? r->items[static_cast<size_t>(index)].selected : index == r->selection;
    case LB_GETSELCOUNT: {
      if (!Multiple(hwnd)) return LB_ERR;
      return std::count_if(r->items.begin(), r->items.end(), [](const Item& i) { return i.selected; });
    }
    case LB_GETSELITEMS: {
      if (!Multiple(hwnd)) return LB_ERR;
      auto* out = reinterpret_cast<int32_t*>(lParam);
      if (!out) return LB_ERR;
      int64_t got = 0, room = static_cast<int64_t>(std::min<WPARAM>(wParam, 0x7FFFFFFF));
      // Stops at the caller's room, so no more than wParam entries are written; the return value
      // tells how many were.
      for (int64_t i = 0; i < n && got < room; ++i) {
        if (r->items[static_cast<size_t>(i)].selected) out[got++] = static_cast<int32_t>(i);
      }
      return got;
    }
    case LB_GETTEXT:
      if (!valid(index)) return LB_ERR;
      if (!lParam) return LB_ERR;
      {
        const std::string& t = r->items[static_cast<size_t>(index)].text;
        // The caller's buffer must hold the text and its closing zero, one more than LB_GETTEXTLEN
        // reports.
        std::copy(t.begin(), t.end(), reinterpret_cast<char*>(lParam));
        reinterpret_cast<char*>(lParam)[t.size()] = '\0';
        return static_cast<LRESULT>(t.size());
      }
    case LB_GETTEXTLEN: return valid(index) ? static_cast<LRESULT>(r->items[static_cast<size_t>(index)].text.size()) : LB_ERR;
    case LB_FINDSTRING:
    case LB_FINDSTRINGEXACT:
    case LB_SELECTSTRING: {
      const char* text = reinterpret_cast<const char*>(lParam);
      if (!text) return LB_ERR;
      int64_t at = FindPrefix(*r, index, text, message == LB_FINDSTRINGEXACT);
      if (message == LB_SELECTSTRING && at != LB_ERR) {
        if (Multiple(hwnd)) return LB_ERR;
        r->selection = r->caret = at;
        EnsureVisible(hwnd, *r, at);
        Redraw(hwnd);
      }
      return at;
    }
    case LB_GETITEMDATA: return valid(index) ? static_cast<LRESULT>(r->items[static_cast<size_t>(index)].data) : LB_ERR;
    case LB_SETITEMDATA:
      if (!valid(index)) return LB_ERR;
      r->items[static_cast<size_t>(index)].data = static_cast<uint64_t>(lParam);
      return 1;
    case LB_GETTOPINDEX: return r->top;
    case LB_SETTOPINDEX:
      // An empty list accepts index 0, so resetting the scroll position does not fail there;
      // LB_GETITEMRECT makes the same exception.
      if (!valid(index) && !(n == 0 && index == 0)) return LB_ERR;
      r->top = std::max<int64_t>(0, index);
      Redraw(hwnd);
      return 0;
    case LB_GETCARETINDEX: return r->caret;
    case LB_SETCARETINDEX:
      if (!valid(index)) return LB_ERR;
      r->caret = index;
      EnsureVisible(hwnd, *r, index);
      Redraw(hwnd);
      return 0;
    case LB_GETITEMHEIGHT: return ItemHeight(hwnd, *r);
    case LB_SETITEMHEIGHT: {
      auto h = static_cast<int>(LOWORD(static_cast<uint64_t>(lParam)));
      if (h <= 0 || h > 255) return LB_ERR;
      r->itemHeight = h;
      Redraw(hwnd);
      return 0;
    }
    case LB_GETITEMRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      if (!out || (!valid(index) && !(n == 0 && index == 0))) return LB_ERR;
      *out = ItemRect(hwnd, *r, index);
      return 1;
    }
    case LB_ITEMFROMPOINT: {
      int64_t at = ItemAt(hwnd, *r, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      RECT c;
      GetClientRect(hwnd, c);
      bool outside = !valid(at) || !c.Contains(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      at = std::clamp<int64_t>(at, 0, std::max<int64_t>(0, n - 1));
      // The low word is the nearest item and bit 16 says that the point is on none. With 3 items,
      // a point at row 5 is clamped to 2 and returns 0x10002.
      return (outside ? (1LL << 16) : 0) | (at & 0xFFFF);
    }
    case LB_SETTABSTOPS: {
      const auto* stops = reinterpret_cast<const int32_t*>(lParam);
      r->tabStops.clear();
      // The stops are copied, at most 256 of them, so the caller may free its array. A null
      // pointer just clears them.
      if (stops) r->tabStops.assign(stops, stops + std::min<WPARAM>(wParam, 256));
      Redraw(hwnd);
      return 1;
    }
    case LB_SETCOLUMNWIDTH:
      r->columnWidth = static_cast<int>(std::min<WPARAM>(wParam, 0x7FFF));
      Redraw(hwnd);
      return 0;
    case LB_DIR: {
      const char* spec = reinterpret_cast<const char*>(lParam);
      std::vector<std::string> names;
      std::string folder, pattern;
      if (!spec || !ListDirectory(spec, static_cast<UINT>(wParam), names, folder, pattern)) return LB_ERR;
      int64_t last = LB_ERR;
      for (const auto& name : names) {
        // Going through LB_ADDSTRING puts each name in its sorted place when LBS_SORT is set. The
        // index of the last name added is returned, or LB_ERR if there was none.
        last = SendMessage(hwnd, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
      }
      return last;
    }
    default: return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

}  // namespace

namespace detail {
void RegisterListBoxClasses() {
  RegisterControlClass("ListBox", ListProc);
  RegisterControlClass("ComboLBox", ListProc, IDC_ARROW, CS_DBLCLKS | CS_GLOBALCLASS | CS_SAVEBITS);
}

// A popup list must be given its combo, because its mouse handling sends the close message there.
// Nothing happens if the window has no list record.
void AttachListToCombo(HWND list, HWND combo, bool popup) {
  if (auto r = RecordOf<ListRecord>(list)) {
    r->combo = combo;
    r->popup = popup;
  }
}
}  // namespace detail

}  // namespace zep::window
