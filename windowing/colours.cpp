// Colours and drawing: colour values and settings, the controls' WM_CTLCOLOR answers, the form
// background with its bitmap and lines, bitmap objects and raw shapes.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/window/controls.h"
#include "platform/window/gdi.h"
#include "platform/window/gdi_constants.h"
#include "platform/window/metrics.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {

namespace {

using window::HBRUSH;
using window::HDC;

// The top bit marks a system colour: 0x8000000F resolves to GetSysColor(15), while 0x000080FF is
// taken as the colour itself.
constexpr uint32_t kSystemColour = 0x80000000u;

// The focus colours that apply to a message, or none.
struct FocusSet {
  // A flag of its own, since 0 is a valid text colour (black).
  bool textSet = false;
  uint32_t text = 0;
  // Doubles as the flag for the background: 0 means no focus background is set, and the background
  // value below is then not to be used.
  HBRUSH brush = 0;
  uint32_t background = 0;
};

FocusSet MakeSet(const KazSettings::FocusColours& c, HBRUSH brush) {
  return FocusSet{c.foregroundSet, c.foreground, brush, c.background};
}

// Sets edit to true for an edit box that reports itself as static and otherwise leaves it alone,
// so the caller's starting value stands for the other messages.
FocusSet FocusColoursOf(UINT message, HWND child, bool& edit) {
  CKazRuntimeApp& app = App();
  const KazSettings& s = app.settings;
  switch (message) {
    case window::WM_CTLCOLOREDIT: return MakeSet(s.editFocus, app.editFocusBrush);
    case window::WM_CTLCOLORLISTBOX: return MakeSet(s.listBoxFocus, app.listBoxFocusBrush);
    case window::WM_CTLCOLORBTN: return MakeSet(s.buttonFocus, app.buttonFocusBrush);
    case window::WM_CTLCOLORSTATIC:
      if (ClassIs(child, "Button")) return MakeSet(s.buttonFocus, app.buttonFocusBrush);
      if (ClassIs(child, "Edit")) {
        edit = true;  // a read-only or disabled edit box
        return MakeSet(s.editFocus, app.editFocusBrush);
      }
      return {};
    default: return {};
  }
}

// Bit value 2 says the record has a background of its own; bit value 1, tested in TextColourRule,
// says the same of the text colour.
bool HasBackground(const CKazFontColorData& c) { return (c.colourFlags & 2) != 0; }

// The focus colour wins over the record's; when neither applies, the DC keeps the text colour it
// already has.
void TextColourRule(HDC dc, const FocusSet& set, const CKazFontColorData& c, bool focused) {
  if (set.textSet && focused) {
    window::SetTextColor(dc, ResolveColor(set.text));
  } else if (c.colourFlags & 1) {
    window::SetTextColor(dc, ResolveColor(c.foreColour));
  }
}

void BackgroundColourRule(HDC dc, const FocusSet& set, const CKazFontColorData& c, bool focused) {
  window::SetBkColor(dc, set.brush != 0 && focused ? ResolveColor(set.background) : ResolveColor(c.backColour));
}

HBRUSH NullBrush() { return window::GetStockObject(window::NULL_BRUSH); }

// The brush of the form's brush table at the control's number, or 0 when the table has none.
HBRUSH TableBrush(const CKazFormWnd& form, const CKazFontColorData& c) {
  // The table is indexed only within its size, and an entry may itself hold 0, so callers need a
  // fallback in both cases.
  return c.backBrush < form.brushes.size() ? form.brushes[c.backBrush].brush : 0;
}

const CKazFontColorData* ColourRecord(HWND control) {
  return App().Find<CKazFontColorData>(control, kStandardControlData);
}

bool IsMultiLine(HWND edit) { return (window::GetWindowLong(edit, window::GWL_STYLE) & window::ES_MULTILINE) != 0; }

// The caller owns the brush and must delete it. Styles other than solid and hatched give 0, which
// PaintRawObject turns into an unfilled shape.
HBRUSH CreateBrushIndirect(int style, uint32_t colour, int hatch) {
  switch (style) {
    case window::BS_SOLID: return window::CreateSolidBrush(colour);
    case window::BS_HATCHED: return window::CreateHatchBrush(hatch, colour);
    default: return 0;
  }
}

// Copies of the bitmap from (x, y) on, while a copy's left edge is at most width and its top
// edge at most height.
void Tile(HDC dc, HDC source, int x, int y, int width, int height, const window::SIZE& image) {
  // A zero or negative size would keep the loops below from ever advancing past the edge.
  if (image.cx <= 0 || image.cy <= 0) return;
  for (int top = y; top <= height; top += image.cy) {
    // Width is a limit for the left edge, not a distance from x: from x = 10 with width 100 and an
    // image 40 wide, copies start at 10, 50 and 90.
    for (int left = x; left <= width; left += image.cx) {
      window::BitBlt(dc, left, top, image.cx, image.cy, source, 0, 0, window::SRCCOPY);
    }
  }
}

}  // namespace

uint32_t ResolveColor(uint32_t colour) {
  return (colour & kSystemColour) ? window::GetSysColor(static_cast<int>(colour & ~kSystemColour)) : colour;
}

// Returns -1 for an empty setting. The 64-bit result keeps that apart from every 32-bit colour,
// 0xFFFFFFFF included. Only the first 80 characters count.
int64_t ParseColorSetting(const std::string& setting) {
  std::string text = setting.substr(0, 80);
  if (text.empty()) return -1;
  // Hexadecimal is read only with this prefix, in either case; "0x80000005" thus keeps its top bit
  // and becomes system colour 5 in ResolveColor.
  if (text.size() >= 3 && strncasecmp(text.c_str(), "0x8", 3) == 0) {
    return static_cast<int64_t>(std::strtoul(text.c_str(), nullptr, 16) & 0xFFFFFFFFu);
  }
  uint32_t parts[3] = {};
  const char* p = text.c_str();
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    parts[i] = static_cast<uint32_t>(std::strtoul(p, &end, 10));
    // Searching on from where the number ended skips blanks or other characters before the comma.
    p = std::strchr(end, ',');
    if (p == nullptr) {
      // One number alone is the value itself.
      if (i == 0) return parts[0];
      break;
    }
    ++p;
  }
  // Red goes in the low byte, and parts not given stay 0: "255,128" gives 255 + 128 * 256 = 33023.
  // Each part is cut to eight bits, so 256 counts as 0.
  return (parts[0] & 0xFF) | (parts[1] & 0xFF) << 8 | (parts[2] & 0xFF) << 16;
}

// Can be called again after the settings change, since the old brushes are deleted first. System
// colours are resolved here, so a brush keeps its colour until the next call.
void CKazRuntimeApp::MakeFocusBrushes() {
  DeleteFocusBrushes();
  auto make = [](const KazSettings::FocusColours& c) {
    return c.backgroundSet ? window::CreateSolidBrush(ResolveColor(c.background)) : HBRUSH{0};
  };
  editFocusBrush = make(settings.editFocus);
  buttonFocusBrush = make(settings.buttonFocus);
  listBoxFocusBrush = make(settings.listBoxFocus);
}

// Each handle is zeroed after deletion, so a repeated call deletes nothing twice and
// FocusColoursOf reports no background.
void CKazRuntimeApp::DeleteFocusBrushes() {
  for (HBRUSH* b : {&editFocusBrush, &buttonFocusBrush, &listBoxFocusBrush}) {
    if (*b != 0) window::DeleteObject(*b);
    *b = 0;
  }
}

// Sets the DC's colours and mode for a control and picks the brush to return, in this order: focus
// brush, null brush for a transparent control, brush of the form's table, default brush. The focus
// and table brushes stay owned by the app and the form, so the receiver must not delete them.
LRESULT CKazRuntimeApp::OnFormCtlColor(HWND formWindow, UINT message, WPARAM dcParam, HWND child,
                                       bool backgroundAllowed, bool edit) {
  auto dc = static_cast<HDC>(dcParam);
  CKazFormWnd* form = FormObject(formWindow);
  const CKazFontColorData* c = ColourRecord(child);
  if (form == nullptr || c == nullptr) return window::DefWindowProc(formWindow, message, dcParam, child);
  FocusSet set = FocusColoursOf(message, child, edit);
  bool focused = child != 0 && window::GetFocus() == child;
  // The plain path: the 3-D library's stand-in gives no brush of its own.
  LRESULT brush = window::DefWindowProc(formWindow, message, dcParam, child);
  // Comes after DefWindowProc, so that the colours set from here on are the ones left in the DC.
  TextColourRule(dc, set, *c, focused);
  if (backgroundAllowed && (HasBackground(*c) || set.brush != 0)) {
    if (ClassIs(child, "ComboBox") || ClassIs(child, "ListBox")) {
      BackgroundColourRule(dc, set, *c, focused);
      window::SetBkMode(dc, window::TRANSPARENT);
    } else if (!edit) {
      window::SetBkMode(dc, window::TRANSPARENT);
    } else if (IsMultiLine(child)) {
      // Only the multi-line edit box gets a background colour without a change of the background
      // mode.
      BackgroundColourRule(dc, set, *c, focused);
    } else {
      window::SetBkMode(dc, window::TRANSPARENT);
    }
    if (set.brush != 0 && focused) return set.brush;
    if (c->transparent) return NullBrush();
    // With no brush in the table, control falls through to the default brush.
    if (HBRUSH b = TableBrush(*form, *c)) return b;
  }
  return c->transparent ? NullBrush() : brush;
}

// Colours the windows inside a combo box from the combo's own record, while the focus test looks
// at the inner window, which is the one that receives the focus.
LRESULT CKazRuntimeApp::ComboChildCtlColor(HWND combo, UINT message, WPARAM dcParam, HWND child) {
  auto dc = static_cast<HDC>(dcParam);
  const CKazFontColorData* c = ColourRecord(combo);
  CKazFormWnd* form = FormOfWindow(combo);
  if (drawingMode == DrawingMode::kThemed || c == nullptr || form == nullptr) {
    return window::DefWindowProc(combo, message, dcParam, child);
  }
  // FocusColoursOf needs the argument, but the result is not used here.
  bool edit = false;
  FocusSet set = FocusColoursOf(message, child, edit);
  bool focused = child != 0 && window::GetFocus() == child;
  LRESULT brush = window::DefWindowProc(combo, message, dcParam, child);
  TextColourRule(dc, set, *c, focused);
  // Tested before the record's background flag, so the focus background also shows on a combo box
  // that has no background of its own.
  if (set.brush != 0 && focused) {
    window::SetBkColor(dc, ResolveColor(set.background));
    return set.brush;
  }
  if (!HasBackground(*c)) return brush;
  window::SetBkColor(dc, ResolveColor(c->backColour));
  window::SetBkMode(dc, window::TRANSPARENT);
  if (c->transparent) return NullBrush();
  HBRUSH b = TableBrush(*form, *c);
  return b != 0 ? b : brush;
}

// Paints in layers: brush or bitmap first, then the form's lines on top. The result 1 tells the
// sender of WM_ERASEBKGND that the background is done.
LRESULT CKazRuntimeApp::PaintFormBackground(HWND formWindow, HDC dc) {
  CKazFormWnd* form = FormObject(formWindow);
  if (form == nullptr) return window::DefWindowProc(formWindow, window::WM_ERASEBKGND, dc, 0);
  window::RECT client;
  window::GetClientRect(formWindow, client);
  HBRUSH back = form->BackgroundBrush();
  window::SIZE image;
  if (form->backBitmap != 0 && window::GetBitmapSize(form->backBitmap, image)) {
    HDC memory = window::CreateCompatibleDC(dc);
    window::HGDIOBJ old = window::SelectObject(memory, form->backBitmap);
    // Flag 2 stretches the bitmap over the client area and wins over flag 4, which tiles it; with
    // neither, it sits at the top left in its own size.
    if (form->formFlags & 2) {
      window::StretchBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, image.cx, image.cy, window::SRCCOPY);
    } else if (form->formFlags & 4) {
      Tile(dc, memory, 0, 0, client.right, client.bottom, image);
    } else {
      // The bitmap may be smaller than the client area, so the rest needs the brush first.
      window::FillRect(dc, client, back);
      // The copy is limited to the client area: a 200 by 50 image in a 100 by 100 area copies 100
      // by 50.
      window::BitBlt(dc, 0, 0, std::min(image.cx, client.right), std::min(image.cy, client.bottom), memory, 0, 0,
                     window::SRCCOPY);
    }
    // The form's bitmap must be out of the memory DC again, because GDI does not delete a bitmap
    // that is still selected.
    window::SelectObject(memory, old);
    window::DeleteDC(memory);
  } else {
    window::FillRect(dc, client, back);
  }
  for (const FormLine& line : form->lines) {
    window::HGDIOBJ old = window::SelectObject(dc, line.pen);
    window::MoveToEx(dc, line.x1, line.y1, nullptr);
    window::LineTo(dc, line.x2, line.y2);
    window::SelectObject(dc, old);
  }
  return 1;
}

// Repaints the part of the form that lies under the control, at once and not when the queue next
// runs dry.
void CKazRuntimeApp::InvalidateControl(HWND control) {
  HWND formWindow = GetFormWindow(window::GetParent(control));
  if (formWindow == 0) return;
  window::RECT r;
  if (!window::GetWindowRect(control, r)) return;
  window::POINT topLeft{r.left, r.top};
  window::POINT bottomRight{r.right, r.bottom};
  // GetWindowRect answers in screen coordinates, but InvalidateRect expects those of the form's
  // client area: with the client origin at 250, a screen x of 300 becomes 50.
  window::ScreenToClient(formWindow, topLeft);
  window::ScreenToClient(formWindow, bottomRight);
  const window::RECT under{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
  window::InvalidateRect(formWindow, &under, true);
  window::UpdateWindow(formWindow);
}

LRESULT CKazRuntimeApp::PaintForm(HWND formWindow) {
  window::PAINTSTRUCT ps;
  HDC dc = window::BeginPaint(formWindow, ps);
  // In themed mode nothing is drawn here, yet BeginPaint and EndPaint still run, as they validate
  // the region; otherwise WM_PAINT would keep coming.
  if (drawingMode != DrawingMode::kThemed) PaintFormBackground(formWindow, dc);
  window::EndPaint(formWindow, ps);
  return 1;
}

LRESULT PaintBitmapObject(HWND hwnd) {
  CKazRuntimeApp& app = App();
  window::PAINTSTRUCT ps;
  HDC dc = window::BeginPaint(hwnd, ps);
  CKazFormWnd* form = app.FormOfWindow(window::GetParent(hwnd));
  auto* bitmap = app.Find<CKazBitmapData>(hwnd, kBitMapData);
  if (form != nullptr && bitmap != nullptr) {
    // The null brush is a real handle, not 0, so a transparent object passes the fallback below
    // and FillRect leaves what is underneath.
    HBRUSH fill = bitmap->transparent ? NullBrush() : TableBrush(*form, *bitmap);
    // Without a brush of the table the object shows the face colour, as the form does.
    window::FillRect(dc, ps.rcPaint, fill != 0 ? fill : window::GetSysColorBrush(window::COLOR_BTNFACE));
    window::SIZE image;
    if (bitmap->image != 0 && window::GetBitmapSize(bitmap->image, image)) {
      window::RECT client;
      window::GetClientRect(hwnd, client);
      // The offsets move the drawing without shrinking it: with an offset of 10 and a client width
      // of 100 it spans 10 to 110, and the DC clips the excess.
      int x = bitmap->xOffset, y = bitmap->yOffset, w = client.right, h = client.bottom;
      HDC memory = window::CreateCompatibleDC(dc);
      window::HGDIOBJ old = window::SelectObject(memory, bitmap->image);
      switch (bitmap->bitmapMode) {
        case 1: window::StretchBlt(dc, x, y, w, h, memory, 0, 0, image.cx, image.cy, window::SRCCOPY); break;
        case 2: Tile(dc, memory, x, y, w, h, image); break;
        case 0:
        // Both modes copy in the image's own size, without scaling or repeating.
        case 3: window::BitBlt(dc, x, y, w, h, memory, 0, 0, window::SRCCOPY); break;
        default: break;
      }
      window::SelectObject(memory, old);
      window::DeleteDC(memory);
    }
  }
  window::EndPaint(hwnd, ps);
  return 1;
}

// Brush and pen are made for this one paint; a part that is not set, or could not be created, is
// replaced by a null stock object and so not drawn.
LRESULT PaintRawObject(HWND hwnd) {
  CKazRuntimeApp& app = App();
  window::PAINTSTRUCT ps;
  HDC dc = window::BeginPaint(hwnd, ps);
  if (auto* raw = app.Find<CKazRawObjData>(hwnd, kRawObjectData)) {
    HBRUSH brush = raw->brushSet ? CreateBrushIndirect(raw->brushStyle, ResolveColor(raw->brushColour), raw->brushHatch)
                                 : 0;
    window::HPEN pen = raw->penSet ? window::CreatePen(raw->penStyle, raw->penWidth, ResolveColor(raw->penColour)) : 0;
    window::HGDIOBJ oldBrush = window::SelectObject(dc, brush != 0 ? brush : NullBrush());
    window::HGDIOBJ oldPen = window::SelectObject(dc, pen != 0 ? pen : window::GetStockObject(window::NULL_PEN));
    // Half the pen width, because a pen draws centred on its path; moving the left and top edges
    // in by that much keeps the stroke from crossing them.
    int h = raw->penWidth / 2;
    int left = raw->left + h, top = raw->top + h, right = raw->left + raw->width, bottom = raw->top + raw->height;
    switch (raw->shape) {
      case 0: window::Rectangle(dc, left, top, right, bottom); break;
      case 1: window::RoundRect(dc, left, top, right, bottom, raw->cornerWidth, raw->cornerWidth); break;
      case 2: window::Ellipse(dc, left, top, right, bottom); break;
      case 3:
        if (raw->lineDirection <= 0) {
          window::MoveToEx(dc, left, top, nullptr);
          // Adding h to the far end keeps the full extent: with left 10, width 50 and pen width 4,
          // the line runs from 12 to 62.
          window::LineTo(dc, right + h, bottom + h);
        } else {
          // A positive direction rises from bottom left to top right; zero or less falls from top
          // left to bottom right.
          window::MoveToEx(dc, left, bottom + h, nullptr);
          window::LineTo(dc, right + h, top);
        }
        break;
      default: break;
    }
    // The old objects go back first, since GDI cannot delete a pen or brush while it is selected.
    // Only those created above are deleted, not the stock ones.
    window::SelectObject(dc, oldBrush);
    window::SelectObject(dc, oldPen);
    if (brush != 0) window::DeleteObject(brush);
    if (pen != 0) window::DeleteObject(pen);
  }
  window::EndPaint(hwnd, ps);
  return 1;
}

// The result is either the form's own brush or a system one, so callers must not delete it.
window::HBRUSH CKazFormWnd::BackgroundBrush() const {
  return backBrush != 0 ? backBrush : window::GetSysColorBrush(window::COLOR_BTNFACE);
}

// The form owns its fonts, table brushes, background brush and bitmap, so their handles must not
// be used once it is gone.
CKazFormWnd::~CKazFormWnd() {
  for (const Font& f : fonts) window::DeleteObject(f.handle);
  for (const FormBrush& b : brushes) {
    if (b.brush != 0) window::DeleteObject(b.brush);
  }
  if (backBrush != 0) window::DeleteObject(backBrush);
  if (backBitmap != 0) window::DeleteObject(backBitmap);
}

}  // namespace zep::kaz
