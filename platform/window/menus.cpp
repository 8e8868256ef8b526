// Menus: their records, the menu bar in the frame, pop-up windows and the tracking loop.
#include "platform/window/menu.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/window/gdi.h"
#include "platform/window/metrics.h"
#include "platform/window/state.h"

namespace zep::window {

using namespace detail;

namespace {

// An item is either a command or a pop-up: popup is nonzero only with MF_POPUP, and id then stays
// 0.
struct MenuItem {
  UINT flags = 0;
  uint64_t id = 0;
  HMENU popup = 0;
  std::string text;
};

// Lives in the handle table under Kind::kMenu; its items and hilite are read and changed with the
// state lock held.
struct Menu : Object {
  bool isPopup = false;
  std::vector<MenuItem> items;
  int hilite = -1;  // the item shown selected while the menu is tracked
};

constexpr const char* kPopupClass = "#32768";
constexpr int kBarPadding = 7;
constexpr int kSeparatorHeight = 9;

// The caller must hold LockState and drop the pointer before releasing it, since DestroyMenu can
// take the record out of the table as soon as the lock is free.
Menu* GetMenuLocked(HMENU h) { return static_cast<Menu*>(TheState().handles.Find(h, Kind::kMenu)); }

// The item an (item, MF_BYPOSITION or MF_BYCOMMAND) pair names; by command the search goes
// into the pop-ups too.
MenuItem* FindItemLocked(HMENU h, UINT item, UINT flags, HMENU* holder = nullptr, int* position = nullptr) {
  Menu* m = GetMenuLocked(h);
  if (!m) return nullptr;
  // A position counts in this menu alone; pop-ups are not entered.
  if (flags & MF_BYPOSITION) {
    if (item >= m->items.size()) return nullptr;
    if (holder) *holder = h;
    if (position) *position = static_cast<int>(item);
    return &m->items[item];
  }
  // Depth first in item order, so the first match wins. Pop-up items and separators never match by
  // id. holder receives the menu that directly holds the item: for id 101 as second item of a
  // bar's first pop-up, holder is that pop-up and position is 1.
  for (size_t i = 0; i < m->items.size(); ++i) {
    MenuItem& it = m->items[i];
    if (!it.popup && !(it.flags & MF_SEPARATOR) && it.id == item) {
      if (holder) *holder = h;
      if (position) *position = static_cast<int>(i);
      return &it;
    }
    if (it.popup) {
      if (MenuItem* inner = FindItemLocked(it.popup, item, flags, holder, position)) return inner;
    }
  }
  return nullptr;
}

HMENU NewMenu(bool popup) {
  auto m = std::make_shared<Menu>();
  m->isPopup = popup;
  auto lock = LockState();
  return TheState().handles.Add(Kind::kMenu, m);
}

MenuItem MakeItem(UINT flags, uint64_t idOrPopup, const std::string& text) {
  MenuItem it;
  // MF_BYPOSITION says how InsertMenu finds its place and is no property of the item, so it isn't
  // stored.
  it.flags = flags & ~(MF_BYPOSITION);
  // The same argument is a menu handle or an id; ids are cut to 16 bits, the part WM_COMMAND
  // carries, so 0x12345 is stored as 0x2345.
  if (flags & MF_POPUP) it.popup = static_cast<HMENU>(idOrPopup);
  else it.id = idOrPopup & 0xFFFF;
  if (!(flags & MF_SEPARATOR)) it.text = text;
  return it;
}

HFONT MenuFont() {
  // Created at first use and shared by measuring and drawing from then on, so no caller may delete
  // it.
  static HFONT font = [] {
    LOGFONT lf;
    lf.lfFaceName = "MS Sans Serif";
    lf.lfHeight = -11;
    return CreateFontIndirect(lf);
  }();
  return font;
}

int TextWidth(const std::string& text) {
  HDC ic = CreateIC();
  SelectObject(ic, MenuFont());
  RECT r{0, 0, 0, 0};
  // DT_CALCRECT only grows r to fit the text and draws nothing; the rectangle's width is the
  // answer.
  DrawText(ic, text, r, DT_CALCRECT | DT_SINGLELINE);
  DeleteDC(ic);
  return r.Width();
}

// Returns a copy made under the lock, so callers can draw or send messages without holding it
// while the owner changes the menu. A bad handle gives an empty list and leaves hilite untouched,
// which is why callers preset it to -1.
std::vector<MenuItem> ItemsOf(HMENU h, int* hilite = nullptr) {
  auto lock = LockState();
  Menu* m = GetMenuLocked(h);
  if (!m) return {};
  if (hilite) *hilite = m->hilite;
  return m->items;
}

void SetHilite(HMENU h, int index) {
  auto lock = LockState();
  if (Menu* m = GetMenuLocked(h)) m->hilite = index;
}

// The upper-case letter after the first single '&', or 0 without one: "&File" gives 'F', "Save &&
// E&xit" gives 'X'. The loop stops one short of the end, so a trailing '&' is ignored.
char Mnemonic(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '&') {
      if (text[i + 1] == '&') {
        // Steps over the second '&' of a pair; otherwise "A&&B" would yield 'B'.
        ++i;
        continue;
      }
      return static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
    }
  }
  return 0;
}

// The bar's rectangle in window coordinates and its items' rectangles.
RECT BarRect(HWND hwnd) {
  // The bar is the strip SM_CYMENU high right above the client area. For a window at (100,100),
  // 300 wide, with its client origin at (104,142) and a menu height of 19, the result is {4, 23,
  // 296, 42}; the right border is taken to be as wide as the left.
  RECT w;
  GetWindowRect(hwnd, w);
  POINT client{0, 0};
  ClientToScreen(hwnd, client);
  int left = client.x - w.left, top = client.y - w.top;
  return RECT{left, top - GetSystemMetrics(SM_CYMENU), w.Width() - left, top};
}

// Lays the items side by side from the left, one rectangle per item in the same order. Drawing and
// hit testing both use it, so what is seen is what a click finds. A 40-pixel text takes 54 pixels.
std::vector<RECT> BarItemRects(HWND hwnd, HMENU bar) {
  std::vector<RECT> out;
  RECT b = BarRect(hwnd);
  int x = b.left;
  for (const MenuItem& it : ItemsOf(bar)) {
    int w = TextWidth(it.text) + 2 * kBarPadding;
    out.push_back(RECT{x, b.top, x + w, b.bottom});
    x += w;
  }
  return out;
}

// Sizing, painting, click testing and submenu placement all add up these heights, so a row's
// height may change only here.
int ItemHeight(const MenuItem& it) { return (it.flags & MF_SEPARATOR) ? kSeparatorHeight : 19; }

// The 6 in the height is the 3-pixel margin above and below the rows: one string and one separator
// give 6 + 19 + 9 = 34. The width adds 18 pixels at each side for the tick and the arrow, so a
// 40-pixel label with a 30-pixel accelerator gives 40 + 30 + 16 + 36 + 6 = 128.
SIZE PopupSize(HMENU menu) {
  int width = 0, height = 6;
  for (const MenuItem& it : ItemsOf(menu)) {
    std::string label = it.text, accel;
    // The text after a tab is the accelerator column: "Open\tCtrl+O" splits into "Open" and
    // "Ctrl+O". It is copied out before resize cuts it off.
    if (auto tab = label.find('\t'); tab != std::string::npos) accel = label.substr(tab + 1), label.resize(tab);
    width = std::max(width, TextWidth(label) + (accel.empty() ? 0 : TextWidth(accel) + 16));
    height += ItemHeight(it);
  }
  return SIZE{width + 2 * 18 + 6, height};
}

void DrawTick(HDC dc, int x, int y, COLORREF c) {
  HPEN p = CreatePen(PS_SOLID, 1, c);
  HGDIOBJ old = SelectObject(dc, p);
  // The same stroke twice, one pixel lower the second time, makes the tick two pixels thick.
  for (int d = 0; d < 2; ++d) {
    MoveToEx(dc, x, y + 3 + d, nullptr);
    LineTo(dc, x + 2, y + 5 + d);
    LineTo(dc, x + 7, y + d);
  }
  // The pen must leave the device context before it is deleted; GDI objects may not be deleted
  // while selected.
  SelectObject(dc, old);
  DeleteObject(p);
}

void DrawArrow(HDC dc, int x, int y, COLORREF c) {
  HPEN p = CreatePen(PS_SOLID, 1, c);
  HGDIOBJ old = SelectObject(dc, p);
  // LineTo leaves out its end point, so the columns are 7, 5, 3 and 1 pixels tall and form a
  // triangle pointing right.
  for (int i = 0; i < 4; ++i) {
    MoveToEx(dc, x + i, y + i, nullptr);
    LineTo(dc, x + i, y + 7 - i);
  }
  SelectObject(dc, old);
  DeleteObject(p);
}

LRESULT PopupProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A press in the pop-up must not take activation away from the owner.
  if (message == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
  if (message != WM_PAINT) return DefWindowProc(hwnd, message, wParam, lParam);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, ps);
  // OpenPopup stores the menu handle here before it shows the window.
  HMENU menu = static_cast<HMENU>(GetWindowLong(hwnd, GWL_USERDATA));
  RECT client;
  GetClientRect(hwnd, client);
  FillRect(dc, client, GetSysColorBrush(COLOR_MENU));
  FrameRect(dc, client, GetSysColorBrush(COLOR_BTNSHADOW));
  int hilite = -1;
  auto items = ItemsOf(menu, &hilite);
  SelectObject(dc, MenuFont());
  SetBkMode(dc, TRANSPARENT);
  // Starts below the 3-pixel top margin counted by PopupSize; Click and Choose start at the same
  // offset.
  int y = 3;
  for (size_t i = 0; i < items.size(); ++i) {
    const MenuItem& it = items[i];
    int h = ItemHeight(it);
    RECT row{3, y, client.right - 3, y + h};
    if (it.flags & MF_SEPARATOR) {
      // A dark line with a light one under it makes the groove: in a 9-pixel row they fall on the
      // fourth and fifth pixel rows.
      RECT line{row.left + 1, y + h / 2 - 1, row.right - 1, y + h / 2};
      FillRect(dc, line, GetSysColorBrush(COLOR_BTNSHADOW));
      RECT light{row.left + 1, y + h / 2, row.right - 1, y + h / 2 + 1};
      FillRect(dc, light, GetSysColorBrush(COLOR_BTNHIGHLIGHT));
    } else {
      bool selected = static_cast<int>(i) == hilite;
      bool grayed = it.flags & (MF_GRAYED | MF_DISABLED);
      if (selected) FillRect(dc, row, GetSysColorBrush(COLOR_HIGHLIGHT));
      // Gray wins over the highlight colour, so a disabled item can be selected and still look
      // disabled.
      COLORREF text = grayed ? GetSysColor(COLOR_GRAYTEXT) : selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_MENUTEXT);
      SetTextColor(dc, text);
      std::string label = it.text, accel;
      if (auto tab = label.find('\t'); tab != std::string::npos) accel = label.substr(tab + 1), label.resize(tab);
      RECT t{row.left + 18, row.top, row.right - 18, row.bottom};
      DrawText(dc, label, t, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      // DT_NOPREFIX shows an '&' in the accelerator as it is instead of as an underline.
      if (!accel.empty()) DrawText(dc, accel, t, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
      if (it.flags & MF_CHECKED) DrawTick(dc, row.left + 5, row.top + 6, text);
      if (it.popup) DrawArrow(dc, row.right - 10, row.top + 6, text);
    }
    y += h;
  }
  EndPaint(hwnd, ps);
  return 0;
}

void RegisterPopupClass() {
  // Pop-ups may be opened from several threads, but the class is registered once for the process.
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASS wc;
    wc.lpszClassName = kPopupClass;
    wc.lpfnWndProc = PopupProc;
    wc.style = CS_SAVEBITS;
    RegisterClass(wc);
  });
}

// The state of one tracking loop.
struct Level {
  // One open pop-up and the window that shows it; the tracker stacks these with the outermost
  // first.
  HMENU menu = 0;
  HWND window = 0;
};

// One modal run of a menu, used for a bar (bar_ set) or a free pop-up (bar_ 0). Run reads
// messages, Key and Click open and close levels, and Choose records a command and sets done_.
// Nothing resets done_ or chosen_, so each run needs a new object.
class Tracker {
 public:
  Tracker(HWND owner, HMENU bar) : owner_(owner), bar_(bar) {}

  // Runs the loop; the chosen command id, or 0.
  uint64_t Run(int startKey, POINT startPoint, HMENU popup, POINT popupAt) {
    // With popup set, startKey is ignored. Otherwise 0 starts from the mouse at startPoint, a
    // negative value selects the first bar item without opening it, and a positive one is a
    // character looked up among the bar's mnemonics.
    RegisterPopupClass();
    SendMessage(owner_, WM_ENTERMENULOOP, popup ? 1 : 0, 0);
    // Sent before any item is read, so the owner can still enable, check or change items.
    SendMessage(owner_, WM_INITMENU, bar_ ? bar_ : popup, 0);
    if (popup) {
      OpenPopup(popup, popupAt, 0);
    } else if (startKey == 0) {
      int at = BarItemAt(startPoint);
      // Leaves through Finish even though nothing opened, so WM_EXITMENULOOP still follows
      // WM_ENTERMENULOOP.
      if (at < 0) return Finish(0);
      SelectBar(at, true);
    } else if (startKey < 0) {
      SelectBar(0, false);
    } else {
      int at = BarMnemonic(static_cast<char>(std::toupper(startKey)));
      if (at < 0) return Finish(0);
      SelectBar(at, true);
    }
    MSG msg;
    while (!done_) {
      // This loop has taken WM_QUIT out of the queue, so it is posted again for the loop outside
      // to end as well.
      if (GetMessage(msg, 0, 0, 0) <= 0) {
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
        Key(static_cast<int>(msg.wParam));
      } else if (msg.message == WM_LBUTTONDOWN || msg.message == WM_NCLBUTTONDOWN || msg.message == WM_RBUTTONDOWN ||
                 msg.message == WM_NCRBUTTONDOWN) {
        // msg.pt is in screen coordinates, so client and frame presses need no separate
        // conversion.
        Click(msg.pt);
      } else if (msg.message == WM_CHAR || msg.message == WM_SYSCHAR || msg.message == WM_KEYUP ||
                 msg.message == WM_SYSKEYUP || msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP ||
                 msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE) {
        // Taken by the menu.
      } else {
        // Painting, timers and other messages still go through, so the windows stay alive while
        // the menu is up.
        DispatchMessage(msg);
      }
    }
    return Finish(chosen_);
  }

 private:
  uint64_t Finish(uint64_t chosen) {
    while (!levels_.empty()) ClosePopup();
    // The highlight is cleared before the frame is redrawn, or the bar would be painted with its
    // item still selected.
    if (bar_) {
      SetHilite(bar_, -1);
      DrawNonClient(owner_);
    }
    // Flags 0xFFFF with no menu handle is how WM_MENUSELECT says the menu has closed.
    SendMessage(owner_, WM_MENUSELECT, MAKELPARAM(0, 0xFFFF), 0);
    SendMessage(owner_, WM_EXITMENULOOP, bar_ ? 0 : 1, 0);
    return chosen;
  }

  int BarItemAt(POINT screen) {
    if (!bar_) return -1;
    RECT w;
    GetWindowRect(owner_, w);
    // The item rectangles are relative to the window's corner, so the screen point is moved there
    // first.
    POINT p{screen.x - w.left, screen.y - w.top};
    auto rects = BarItemRects(owner_, bar_);
    for (size_t i = 0; i < rects.size(); ++i) {
      if (rects[i].Contains(p)) return static_cast<int>(i);
    }
    return -1;
  }

  int BarMnemonic(char c) {
    auto items = ItemsOf(bar_);
    for (size_t i = 0; i < items.size(); ++i) {
      if (Mnemonic(items[i].text) == c) return static_cast<int>(i);
    }
    return -1;
  }

  void TellSelect(HMENU menu, int index) {
    auto items = ItemsOf(menu);
    if (index < 0 || index >= static_cast<int>(items.size())) return;
    const MenuItem& it = items[static_cast<size_t>(index)];
    // The low word names a pop-up item by position and any other by id; the high word holds the
    // flags. A grayed command 57 sends 57 and 0x0081, a pop-up at position 2 sends 2 and 0x0090.
    UINT flags = (it.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR)) | MF_HILITE | (it.popup ? MF_POPUP : 0);
    uint32_t item = it.popup ? static_cast<uint32_t>(index) : static_cast<uint32_t>(it.id);
    SendMessage(owner_, WM_MENUSELECT, MAKELPARAM(static_cast<int32_t>(item), static_cast<int32_t>(flags)), menu);
  }

  void SelectBar(int index, bool open) {
    auto items = ItemsOf(bar_);
    if (items.empty()) return;
    // Wraps at both ends: with 4 items, -1 becomes 3 and 4 becomes 0.
    index = (index + static_cast<int>(items.size())) % static_cast<int>(items.size());
    while (!levels_.empty()) ClosePopup();
    barIndex_ = index;
    SetHilite(bar_, index);
    DrawNonClient(owner_);
    TellSelect(bar_, index);
    if (open && items[static_cast<size_t>(index)].popup) {
      RECT w;
      GetWindowRect(owner_, w);
      RECT r = BarItemRects(owner_, bar_)[static_cast<size_t>(index)];
      // Placed at the lower left corner of the item, moved from window to screen coordinates.
      OpenPopup(items[static_cast<size_t>(index)].popup, POINT{w.left + r.left, w.top + r.bottom}, index);
    }
  }

  void OpenPopup(HMENU menu, POINT at, int index) {
    // The owner may fill or change the pop-up in this message, so it has to come before PopupSize
    // measures the items.
    SendMessage(owner_, WM_INITMENUPOPUP, menu, MAKELPARAM(index, 0));
    SIZE size = PopupSize(menu);
    HWND w = CreateWindowEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kPopupClass, "", WS_POPUP, at.x, at.y, size.cx, size.cy,
                            owner_, 0);
    SetWindowLong(w, GWL_USERDATA, menu);
    // Starts without a selection.
    SetHilite(menu, -1);
    // Shown and raised without activation, so the owner keeps it while the menu is open.
    ShowWindow(w, SW_SHOWNA);
    SetWindowPos(w, static_cast<HWND>(HWND_TOPMOST), 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Pushed before MoveInPopup, which works on the innermost level.
    levels_.push_back(Level{menu, w});
    if (index >= 0 && bar_ && levels_.size() == 1) MoveInPopup(+1);  // opened from the bar: the first item
  }

  void ClosePopup() {
    // Needs at least one open level. The level is copied because pop_back ends the stored one.
    // done_ is left alone, so the caller decides whether tracking goes on.
    Level l = levels_.back();
    levels_.pop_back();
    SetHilite(l.menu, -1);
    DestroyWindow(l.window);
  }

  void MoveInPopup(int step) {
    Level& l = levels_.back();
    int hilite = -1;
    auto items = ItemsOf(l.menu, &hilite);
    if (items.empty()) return;
    int n = static_cast<int>(items.size());
    int i = hilite;
    // Steps round the menu past separators: with 3 items, +1 from 2 reaches 0. At most n steps are
    // tried, so a menu made only of separators can't loop forever. Disabled items are not skipped.
    for (int tries = 0; tries < n; ++tries) {
      i = (i + step + n) % n;
      if (!(items[static_cast<size_t>(i)].flags & MF_SEPARATOR)) break;
    }
    SetHilite(l.menu, i);
    InvalidateRect(l.window, nullptr, true);
    // Paints at once instead of waiting for the loop to get to WM_PAINT.
    UpdateWindow(l.window);
    TellSelect(l.menu, i);
  }

  void Choose(HMENU menu, int index) {
    auto items = ItemsOf(menu);
    if (index < 0 || index >= static_cast<int>(items.size())) return;
    const MenuItem& it = items[static_cast<size_t>(index)];
    // Choosing a disabled item or a separator does nothing and keeps the menu open.
    if (it.flags & (MF_GRAYED | MF_DISABLED | MF_SEPARATOR)) return;
    if (it.popup) {
      // Needs an open level to place the submenu against. It lines up with its row and overlaps
      // the parent by 3 pixels: at index 2, after a string and a separator, it opens 3 + 19 + 9 =
      // 31 pixels below the parent's top.
      RECT w;
      GetWindowRect(levels_.back().window, w);
      int y = w.top + 3;
      for (int k = 0; k < index; ++k) y += ItemHeight(items[static_cast<size_t>(k)]);
      OpenPopup(it.popup, POINT{w.right - 3, y}, index);
      // OpenPopup selects the first item itself only for the first level under a bar, so a nested
      // level is moved here.
      MoveInPopup(+1);
      return;
    }
    chosen_ = it.id;
    done_ = true;
  }

  void Key(int vk) {
    // Taken before anything closes: when Left or Right moves along the bar, the next item opens
    // only if a pop-up was open.
    bool inPopup = !levels_.empty();
    switch (vk) {
      case VK_ESCAPE:
        // Escape goes back one step: a nested level closes alone, a free pop-up closes and ends
        // tracking, a bar's pop-up closes but leaves its item selected, and a bar with nothing
        // open ends.
        if (levels_.size() > 1 || (inPopup && !bar_)) {
          ClosePopup();
          if (levels_.empty()) done_ = true;
        } else if (inPopup) {
          ClosePopup();
        } else {
          done_ = true;
        }
        return;
      case VK_MENU:
      case VK_F10: done_ = true; return;
      case VK_LEFT:
        // At the outermost level of a free pop-up, Left does nothing.
        if (levels_.size() > 1) ClosePopup();
        else if (bar_) SelectBar(barIndex_ - 1, inPopup);
        return;
      case VK_RIGHT:
        if (inPopup) {
          int h = -1;
          auto items = ItemsOf(levels_.back().menu, &h);
          // Right enters a submenu if the selected item has one; otherwise it moves on along the
          // bar, also from a nested level.
          if (h >= 0 && items[static_cast<size_t>(h)].popup) {
            Choose(levels_.back().menu, h);
            return;
          }
        }
        if (bar_) SelectBar(barIndex_ + 1, inPopup);
        return;
      case VK_DOWN:
      case VK_UP:
        if (inPopup) MoveInPopup(vk == VK_DOWN ? +1 : -1);
        else if (bar_) SelectBar(barIndex_, true);
        return;
      case VK_RETURN:
        if (inPopup) {
          int h = -1;
          ItemsOf(levels_.back().menu, &h);
          // With nothing selected h is still -1, which Choose ignores.
          Choose(levels_.back().menu, h);
        } else if (bar_) {
          SelectBar(barIndex_, true);
          auto items = ItemsOf(bar_);
          // A bar item without a pop-up is itself a command; one with a pop-up was already opened
          // by SelectBar.
          if (!items.empty() && !items[static_cast<size_t>(barIndex_)].popup) Choose(bar_, barIndex_);
        }
        return;
      default:
        break;
    }
    // Virtual key codes of letters and digits equal their upper-case characters, so they compare
    // directly with Mnemonic's result.
    if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
      char c = static_cast<char>(vk);
      if (inPopup) {
        auto items = ItemsOf(levels_.back().menu);
        for (size_t i = 0; i < items.size(); ++i) {
          if (Mnemonic(items[i].text) == c) {
            SetHilite(levels_.back().menu, static_cast<int>(i));
            TellSelect(levels_.back().menu, static_cast<int>(i));
            Choose(levels_.back().menu, static_cast<int>(i));
            return;
          }
        }
      } else if (bar_) {
        int at = BarMnemonic(c);
        if (at >= 0) SelectBar(at, true);
      }
    }
  }

  void Click(POINT screen) {
    // Goes from the innermost level outwards, because a submenu overlaps its parent and lies on
    // top of it.
    for (size_t k = levels_.size(); k-- > 0;) {
      RECT w;
      GetWindowRect(levels_[k].window, w);
      if (!w.Contains(screen)) continue;
      while (levels_.size() > k + 1) ClosePopup();
      auto items = ItemsOf(levels_[k].menu);
      int y = w.top + 3;
      for (size_t i = 0; i < items.size(); ++i) {
        int h = ItemHeight(items[i]);
        if (screen.y >= y && screen.y < y + h) {
          SetHilite(levels_[k].menu, static_cast<int>(i));
          TellSelect(levels_[k].menu, static_cast<int>(i));
          Choose(levels_[k].menu, static_cast<int>(i));
          return;
        }
        y += h;
      }
      // The press hit the pop-up's margin and no row, so the menu stays open.
      return;
    }
    int at = BarItemAt(screen);
    if (at >= 0) {
      if (at == barIndex_ && !levels_.empty()) done_ = true;  // a second click on the open item closes
      else SelectBar(at, true);
      return;
    }
    done_ = true;  // a click elsewhere ends the menu
  }

  HWND owner_;
  HMENU bar_;
  int barIndex_ = -1;
  std::vector<Level> levels_;
  bool done_ = false;
  // 0 stands for no command, so an item with id 0 ends tracking as if nothing had been chosen.
  uint64_t chosen_ = 0;
};

void DrawBar(HWND hwnd, HDC dc, const RECT& bar) {
  HMENU menu = GetMenu(hwnd);
  int hilite = -1;
  auto items = ItemsOf(menu, &hilite);
  auto rects = BarItemRects(hwnd, menu);
  SelectObject(dc, MenuFont());
  SetBkMode(dc, TRANSPARENT);
  // The items and rectangles come from separate copies of the menu, which may differ if it changed
  // in between, so both lengths bound the loop.
  for (size_t i = 0; i < items.size() && i < rects.size(); ++i) {
    bool selected = static_cast<int>(i) == hilite;
    if (selected) FillRect(dc, rects[i], GetSysColorBrush(COLOR_HIGHLIGHT));
    bool grayed = items[i].flags & (MF_GRAYED | MF_DISABLED);
    SetTextColor(dc, grayed ? GetSysColor(COLOR_GRAYTEXT) : selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : GetSysColor(COLOR_MENUTEXT));
    RECT t = rects[i];
    DrawText(dc, items[i].text, t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
}

void TrackBar(HWND hwnd, POINT screen, int key) {
  HMENU bar = GetMenu(hwnd);
  if (!bar) return;
  Tracker tracker(hwnd, bar);
  uint64_t id = tracker.Run(key, screen, 0, POINT{});
  // Posted after tracking has ended, so the command is handled outside the menu loop and after
  // WM_EXITMENULOOP.
  if (id) PostMessage(hwnd, WM_COMMAND, id & 0xFFFF, 0);
}

// The constructor of the object below runs during static initialization and hands the bar's
// drawing and tracking to the frame code through the hooks.
struct InstallHooks {
  InstallHooks() {
    TheMenuBarHooks().draw = DrawBar;
    TheMenuBarHooks().track = TrackBar;
  }
} installHooks;

}  // namespace

HMENU CreateMenu() { return NewMenu(false); }
HMENU CreatePopupMenu() { return NewMenu(true); }

bool IsMenu(HMENU menu) {
  auto lock = LockState();
  return GetMenuLocked(menu) != nullptr;
}

bool DestroyMenu(HMENU menu) {
  // The pop-ups' handles are gathered first because m is no longer usable after Remove. The
  // recursion runs outside the lock, as each call takes it for itself.
  std::vector<HMENU> popups;
  {
    auto lock = LockState();
    Menu* m = GetMenuLocked(menu);
    if (!m) return false;
    for (const MenuItem& it : m->items) {
      if (it.popup) popups.push_back(it.popup);
    }
    TheState().handles.Remove(menu, Kind::kMenu);
  }
  for (HMENU p : popups) DestroyMenu(p);
  return true;
}

bool AppendMenu(HMENU menu, UINT flags, uint64_t idOrPopup, const std::string& text) {
  auto lock = LockState();
  Menu* m = GetMenuLocked(menu);
  // A pop-up item must name a menu that exists; on failure nothing is added.
  if (!m || ((flags & MF_POPUP) && !GetMenuLocked(static_cast<HMENU>(idOrPopup)))) return false;
  m->items.push_back(MakeItem(flags, idOrPopup, text));
  return true;
}

bool InsertMenu(HMENU menu, UINT position, UINT flags, uint64_t idOrPopup, const std::string& text) {
  auto lock = LockState();
  Menu* m = GetMenuLocked(menu);
  if (!m || ((flags & MF_POPUP) && !GetMenuLocked(static_cast<HMENU>(idOrPopup)))) return false;
  size_t at = m->items.size();
  if (flags & MF_BYPOSITION) {
    // A position past the end appends: 99 in a menu of 3 items becomes 3.
    at = std::min<size_t>(position, m->items.size());
  } else {
    // Only this menu's own items are compared, not those in its pop-ups; an id that isn't found
    // leaves at at the end.
    for (size_t i = 0; i < m->items.size(); ++i) {
      if (!m->items[i].popup && m->items[i].id == position) at = i;
    }
  }
  m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(at), MakeItem(flags, idOrPopup, text));
  return true;
}

bool RemoveMenu(HMENU menu, UINT item, UINT flags) {
  auto lock = LockState();
  HMENU holder = 0;
  int position = -1;
  if (!FindItemLocked(menu, item, flags, &holder, &position)) return false;
  // The item is erased from the menu that holds it, which by command may be a nested pop-up.
  Menu* m = GetMenuLocked(holder);
  m->items.erase(m->items.begin() + position);
  return true;
}

bool DeleteMenu(HMENU menu, UINT item, UINT flags) {
  HMENU popup = 0;
  {
    // The pop-up's handle is read before the item goes. It can be nonzero only by position, since
    // a search by command never returns a pop-up item. The block ends the lock before RemoveMenu
    // and DestroyMenu take it.
    auto lock = LockState();
    MenuItem* it = FindItemLocked(menu, item, flags);
    if (!it) return false;
    popup = it->popup;
  }
  if (!RemoveMenu(menu, item, flags)) return false;
  if (popup) DestroyMenu(popup);
  return true;
}

int GetMenuItemCount(HMENU menu) {
  auto lock = LockState();
  Menu* m = GetMenuLocked(menu);
  // A bad handle gives -1, which an empty menu's 0 can't be mistaken for.
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  auto lock = LockState();
  Menu* m = GetMenuLocked(menu);
  if (!m || position < 0 || position >= static_cast<int>(m->items.size())) return 0xFFFFFFFF;
  const MenuItem& it = m->items[static_cast<size_t>(position)];
  return it.popup ? 0xFFFFFFFF : static_cast<UINT>(it.id);
}

HMENU GetSubMenu(HMENU menu, int position) {
  auto lock = LockState();
  Menu* m = GetMenuLocked(menu);
  if (!m || position < 0 || position >= static_cast<int>(m->items.size())) return 0;
  return m->items[static_cast<size_t>(position)].popup;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  auto lock = LockState();
  MenuItem* it = FindItemLocked(menu, item, flags);
  if (!it) return 0xFFFFFFFF;
  UINT state = it->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_HILITE | MF_MENUBARBREAK | MF_MENUBREAK);
  if (it->popup) {
    Menu* sub = GetMenuLocked(it->popup);
    // A pop-up's item count goes above the low byte: 5 plain items give 0x0510.
    state |= MF_POPUP | (sub ? static_cast<UINT>(sub->items.size()) << 8 : 0);
  }
  return state;
}

int GetMenuString(HMENU menu, UINT item, std::string& out, UINT flags) {
  auto lock = LockState();
  MenuItem* it = FindItemLocked(menu, item, flags);
  if (!it) return 0;
  // out is written only when the item exists; an empty text also returns 0.
  out = it->text;
  return static_cast<int>(out.size());
}

UINT EnableMenuItem(HMENU menu, UINT item, UINT enable) {
  auto lock = LockState();
  // enable carries both the lookup mode and the new state, so only MF_BYPOSITION is passed on to
  // the search.
  MenuItem* it = FindItemLocked(menu, item, enable & MF_BYPOSITION);
  if (!it) return 0xFFFFFFFF;
  UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
  // Both state bits are replaced together, so MF_ENABLED, being 0, clears them. Nothing is redrawn
  // here; a visible bar needs DrawMenuBar.
  it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
  return old;
}

UINT CheckMenuItem(HMENU menu, UINT item, UINT check) {
  auto lock = LockState();
  MenuItem* it = FindItemLocked(menu, item, check & MF_BYPOSITION);
  if (!it) return 0xFFFFFFFF;
  UINT old = it->flags & MF_CHECKED;
  // Only the check bit changes; the item's other flags stay as they were.
  it->flags = (it->flags & ~MF_CHECKED) | (check & MF_CHECKED);
  return old;
}

bool DrawMenuBar(HWND hwnd) {
  if (!IsWindow(hwnd)) return false;
  DrawNonClient(hwnd);
  return true;
}

int TrackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner) {
  if (!IsMenu(menu) || !IsWindow(owner)) return 0;
  Tracker tracker(owner, 0);
  // Blocks until the menu closes. With TPM_RETURNCMD the id is returned and nothing is posted;
  // otherwise the result is 1 even when nothing was chosen.
  uint64_t id = tracker.Run(0, POINT{}, menu, POINT{x, y});
  if (flags & TPM_RETURNCMD) return static_cast<int>(id);
  if (id && !(flags & TPM_NONOTIFY)) PostMessage(owner, WM_COMMAND, id & 0xFFFF, 0);
  return 1;
}

}  // namespace zep::window
