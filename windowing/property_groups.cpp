// The behaviours of the standard properties, by group: general, position, form, font, colour,
// the shared values that branch by window kind, and one group per control kind. A read stores
// into the value entry of the property argument block (entry 3); a set takes the value from it
// and answers 0 (done) or 1 (not done).
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/window/caret.h"
#include "platform/window/common_control_codes.h"
#include "platform/window/control_codes.h"
#include "platform/window/controls.h"
#include "platform/window/gdi.h"
#include "platform/window/metrics.h"
#include "platform/window/narrow.h"
#include "platform/window/window.h"
#include "windowing/function_support.h"
#include "windowing/image_files.h"
#include "windowing/properties.h"

namespace zep::kaz {

namespace {

// The getters and setters below reach the value through the small helpers that follow, so this
// index is the one place that fixes where it lies. An argument block passed in here must have at
// least four entries.
constexpr int kValue = 3;  // the value entry of the property argument block

int32_t Int(Descriptor* b) { return ArgToInteger(b, kValue, 0); }
uint32_t Unsigned(Descriptor* b) { return ArgToUnsigned(b, kValue, 0); }
uint16_t Word(Descriptor* b) { return ArgToWord(b, kValue, 0); }
void Flag(Descriptor* b, bool on) { IntegerToArg(on ? 1 : 0, 0, 1, b, kValue); }
void Number(Descriptor* b, int32_t v) { IntegerToArg(v, 0, -1, b, kValue); }
// A text as the program holds it (the runtime's own records keep program texts).
void ProgramText(Descriptor* b, const std::string& text, bool converted) {
  StringToArg(text, -1, b, kValue, converted, 0);
}
std::string ValueText(Descriptor* b, bool converted) { return ArgToString(b, kValue, converted, 0); }
// A window text (the window layer's encoding) and back.
void WindowText(Descriptor* b, const std::string& layerText) { StoreLayerText(layerText, b, kValue, true); }
// The program's text arrives in Windows-1252 and the window layer wants UTF-8, so the byte 0xE9
// (é) leaves here as the two bytes 0xC3 0xA9. Use this for text that goes to a window, and
// ValueText for text kept in a record.
std::string ValueLayerText(Descriptor* b) { return window::Utf8FromWindows1252(ValueText(b, true)); }

uint32_t Style(HWND w) { return static_cast<uint32_t>(window::GetWindowLong(w, window::GWL_STYLE)); }
void SetStyle(HWND w, uint32_t style) { window::SetWindowLong(w, window::GWL_STYLE, style); }
// True only when all the asked bits are set, unlike a plain mask test. That matters for values of
// several bits: Has(0x2, 0x3) is false although one bit matches.
bool Has(uint32_t style, uint32_t bits) { return (style & bits) == bits; }

LRESULT Send(HWND w, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  return window::SendMessage(w, message, wParam, lParam);
}

// RDW_UPDATENOW makes the paint happen before this returns, child windows included, so a setter
// that ends with it leaves the new look on the screen.
void RedrawControl(HWND w) {
  window::RedrawWindow(w, nullptr,
                       window::RDW_UPDATENOW | window::RDW_ALLCHILDREN | window::RDW_ERASE | window::RDW_INVALIDATE);
}

CKazStdCtlData* StdRecord(HWND w) { return App().Find<CKazStdCtlData>(w, kStandardControlData); }
template <class T>
T* KindRecord(HWND w) {
  // The cast answers null both for a window without a record and for one whose record belongs to
  // another control kind. Callers therefore use it as the kind check and must test the result.
  return dynamic_cast<T*>(StdRecord(w));
}

// The window rectangle in its parent's client coordinates.
window::RECT RectInParent(HWND w) {
  window::RECT r;
  window::GetWindowRect(w, r);
  HWND parent = window::GetParent(w);
  // GetParent also answers the owner of a popup window. The WS_CHILD test keeps such a window in
  // screen coordinates, as its position does not depend on the owner.
  if (parent != 0 && (Style(w) & window::WS_CHILD) != 0) {
    window::POINT a{r.left, r.top}, c{r.right, r.bottom};
    window::ScreenToClient(parent, a);
    window::ScreenToClient(parent, c);
    r = window::RECT{a.x, a.y, c.x, c.y};
  }
  return r;
}

// The frame allowance of a form's outer size (width: the frame; height: caption, frame, menu).
int32_t FrameWidth(uint32_t style, int thick, int dialog, int border) {
  // A style without WS_POPUP counts as having the sizing frame, whatever its other bits. The
  // dialog frame is tested before the border because WS_CAPTION holds both bits, so a captioned
  // popup gets the dialog width.
  if ((style & window::WS_THICKFRAME) != 0 || (style & window::WS_POPUP) == 0) return window::GetSystemMetrics(thick);
  if ((style & window::WS_DLGFRAME) != 0) return window::GetSystemMetrics(dialog);
  if ((style & window::WS_BORDER) != 0) return window::GetSystemMetrics(border);
  return 0;
}
int32_t WidthAllowance(HWND form) {
  // The frame stands on the left and on the right, hence twice. SetPositionProp adds this to a
  // width given in client pixels.
  return 2 * FrameWidth(Style(form), window::SM_CXFRAME, window::SM_CXDLGFRAME, window::SM_CXBORDER);
}
int32_t HeightAllowance(HWND form) {
  const uint32_t s = Style(form);
  int32_t extra = 0;
  // WS_CAPTION is made of WS_BORDER and WS_DLGFRAME, so Has must find both; a window with a border
  // alone has no caption. System menu, minimise and maximise boxes imply a caption, and so does a
  // style without WS_POPUP.
  if (Has(s, window::WS_CAPTION) || (s & (window::WS_SYSMENU | window::WS_MINIMIZEBOX | window::WS_MAXIMIZEBOX)) != 0 ||
      (s & window::WS_POPUP) == 0) {
    extra += window::GetSystemMetrics(window::SM_CYCAPTION);
  }
  extra += 2 * FrameWidth(s, window::SM_CYFRAME, window::SM_CYDLGFRAME, window::SM_CYBORDER);
  // A menu bar is counted as one row, however many rows it takes up when it wraps.
  if (window::GetMenu(form) != 0) extra += window::GetSystemMetrics(window::SM_CYMENU);
  return extra;
}

// A form can also be a child window. Such a form is placed in its parent's client coordinates like
// a control, while a top-level one is placed in screen coordinates.
bool TopLevelForm(HWND w) { return CKazRuntimeApp::IsFormWindow(w) && (Style(w) & window::WS_CHILD) == 0; }

// The cursor table: names and system cursor identifiers.
struct CursorRow {
  const char* name;
  uint32_t id;
};
// SetFormStateProp looks up a row by name without regard to case, and GetFormStateProp looks it up
// by identifier to give the name back. Names and identifiers must therefore both stay unique.
constexpr CursorRow kCursors[] = {{"ARROW", 32512},   {"IBEAM", 32513},    {"WAIT", 32514},     {"CROSS", 32515},
                                  {"UPARROW", 32516}, {"SIZENWSE", 32642}, {"SIZENESW", 32643}, {"SIZEWE", 32644},
                                  {"SIZENS", 32645},  {"SIZEALL", 32646},  {"NO", 32648},       {"APPSTARTING", 32650},
                                  {"HELP", 32651},    {"HAND", 32649}};

// The current font of a window as a LOGFONT (zeros, weight 400 and no face without one).
window::LOGFONT CurrentFont(HWND w) {
  window::LOGFONT lf;
  auto font = static_cast<window::HFONT>(Send(w, window::WM_GETFONT));
  // WM_GETFONT answers 0 for a window that draws with the system font. The defaults then let
  // SetStdFontProp start from a usable description instead of failing.
  if (font == 0 || !window::GetObjectFont(font, lf)) {
    lf = window::LOGFONT{};
    lf.lfWeight = 400;
  }
  return lf;
}
int32_t ScreenResolution() {
  // An information context is enough to ask for the vertical pixels per logical inch, and it must
  // be deleted again after the question.
  window::HDC ic = window::CreateIC();
  int32_t r = window::GetDeviceCaps(ic, window::LOGPIXELSY);
  window::DeleteDC(ic);
  return r;
}
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  // The platform's function also answers -1 for a zero divisor, so a failed resolution query ends
  // here and not in a division fault.
  if (c == 0) return -1;
  // The product is formed in 64 bits, since two 32-bit factors can exceed 32 bits before the
  // division brings them back.
  const int64_t p = static_cast<int64_t>(a) * b;
  // Half the divisor is added away from zero before the cut. For 72 * -13 / 96 the product is
  // -936, then -984, and the division gives -10.
  const int64_t q = (p >= 0 ? p + c / 2 : p - c / 2) / c;  // rounded, as the platform's MulDiv
  return static_cast<int32_t>(q);
}
// The face name is left out because SetStdFontProp compares it separately, without regard to case.
bool SameFontBeforeFace(const window::LOGFONT& a, const window::LOGFONT& b) {
  return a.lfHeight == b.lfHeight && a.lfWidth == b.lfWidth && a.lfEscapement == b.lfEscapement &&
         a.lfOrientation == b.lfOrientation && a.lfWeight == b.lfWeight && a.lfItalic == b.lfItalic &&
         a.lfUnderline == b.lfUnderline && a.lfStrikeOut == b.lfStrikeOut && a.lfCharSet == b.lfCharSet &&
         a.lfOutPrecision == b.lfOutPrecision && a.lfClipPrecision == b.lfClipPrecision && a.lfQuality == b.lfQuality &&
         a.lfPitchAndFamily == b.lfPitchAndFamily;
}

// Big-endian 16-bit date fields.
void PutDate(uint8_t* at, const window::SYSTEMTIME& t) {
  // The four fields take 8 bytes in the order of SYSTEMTIME, with the day of the week before the
  // day. Writing them big-endian gives the program the same bytes on any host.
  PutBig16(at, t.wYear);
  PutBig16(at + 2, t.wMonth);
  PutBig16(at + 4, t.wDayOfWeek);
  PutBig16(at + 6, t.wDay);
}
void PutDateTime(uint8_t* at, const window::SYSTEMTIME& t) {
  // The date fills bytes 0 to 7 and the time bytes 8 to 15, so a full record is 16 bytes and
  // callers must have checked that much room.
  PutDate(at, t);
  PutBig16(at + 8, t.wHour);
  PutBig16(at + 10, t.wMinute);
  PutBig16(at + 12, t.wSecond);
  PutBig16(at + 14, t.wMilliseconds);
}
window::SYSTEMTIME GetDate(const uint8_t* at) {
  window::SYSTEMTIME t;
  t.wYear = GetBig16(at);
  t.wMonth = GetBig16(at + 2);
  t.wDayOfWeek = GetBig16(at + 4);
  t.wDay = GetBig16(at + 6);
  return t;
}
window::SYSTEMTIME GetDateTime(const uint8_t* at) {
  // Reads back exactly the layout that PutDateTime writes; the offsets of the two must change
  // together.
  window::SYSTEMTIME t = GetDate(at);
  t.wHour = GetBig16(at + 8);
  t.wMinute = GetBig16(at + 10);
  t.wSecond = GetBig16(at + 12);
  t.wMilliseconds = GetBig16(at + 14);
  return t;
}
// The value entry's record bytes when it holds `size` bytes; else the size box (argument 4).
uint8_t* RecordBytes(Descriptor* b, uint32_t size) {
  // The size is checked before the address is given out, because the callers write at fixed
  // offsets. They must stop on null.
  if (!CheckArgSize(b[kValue].length, kValue, size)) return nullptr;
  return Data(b[kValue]);
}

}  // namespace

// --- small shared operations -------------------------------------------------------------------

void CKazRuntimeApp::GetStyleBitProp(HWND w, uint32_t mask, Descriptor* b) { Flag(b, Has(Style(w), mask)); }

// Any value other than zero counts as on. The style is written only when it really changes, and
// nothing is repainted here; SetStyleBitsRedraw adds that.
void CKazRuntimeApp::SetStyleBitProp(HWND w, uint32_t mask, Descriptor* b) {
  const uint32_t s = Style(w);
  if (Int(b) != 0) {
    if (!Has(s, mask)) SetStyle(w, s | mask);
  } else if (Has(s, mask)) {
    SetStyle(w, s & ~mask);
  }
}

void CKazRuntimeApp::SetStyleBitsRedraw(HWND w, uint32_t mask, Descriptor* b) {
  const uint32_t before = Style(w);
  SetStyleBitProp(w, mask, b);
  // Comparing the style after the call shows whether the bit moved, so setting a property to the
  // value it already has causes no flicker.
  if (Style(w) != before) RedrawControl(w);
}

void CKazRuntimeApp::FitBitmapWindow(HWND w, CKazBitmapData& record) {
  // Only mode 3 ties the window to the picture, and without a picture there is no size to take.
  // SetBitmapProp calls this after a load and after a mode change, whichever comes last.
  if (record.image == 0 || record.bitmapMode != 3) return;
  window::SIZE size;
  if (!window::GetBitmapSize(static_cast<window::HBITMAP>(record.image), size)) return;
  // The top left corner is kept in parent coordinates, as MoveWindow expects them for a child;
  // only the size follows the bitmap.
  window::RECT r = RectInParent(w);
  window::MoveWindow(w, r.left, r.top, size.cx, size.cy, true);
}

// --- general and position ------------------------------------------------------------------

void CKazRuntimeApp::GetGeneralProp(Descriptor* b, HWND w, int32_t code) {
  // At most one of the two pointers is set, and a form object wins. Both are null for a window the
  // runtime keeps no data on; name, tag and tool tip then read as empty text.
  CKazFormWnd* form = IsFormWindow(w) ? FormObject(w) : nullptr;
  CKazStdCtlData* record = form == nullptr ? StdRecord(w) : nullptr;
  switch (code) {
    case kPropName:
      ProgramText(b, form != nullptr ? form->formName : record != nullptr ? record->name : std::string(), false);
      break;
    case kPropCaption:
    case kPropText:
      WindowText(b, window::GetWindowText(w));
      break;
    case kPropVisible:
      // A control answers with its recorded state and not with the window's. A control on a tab
      // page that is not on view is hidden on the screen, yet its property still reads as visible.
      Flag(b, IsFormWindow(w) ? window::IsWindowVisible(w) : record != nullptr && record->visibleState != 0);
      break;
    case kPropEnabled:
      Flag(b, window::IsWindowEnabled(w));
      break;
    case kPropGroup:
      GetStyleBitProp(w, window::WS_GROUP, b);
      break;
    case kPropTabStop:
      GetStyleBitProp(w, window::WS_TABSTOP, b);
      break;
    case kPropTag:
      ProgramText(b, form != nullptr ? form->tag : record != nullptr ? record->tag : std::string(), false);
      break;
    case kPropToolTipText:
      ProgramText(b, record != nullptr ? record->toolTipText : std::string(), false);
      break;
    case kPropToolTipEnabled:
      Flag(b, record != nullptr && record->toolTipEnabled != 0);
      break;
    default:
      break;
  }
}

int CKazRuntimeApp::SetGeneralProp(Descriptor* b, HWND w, int32_t code) {
  CKazFormWnd* form = IsFormWindow(w) ? FormObject(w) : nullptr;
  CKazStdCtlData* record = form == nullptr ? StdRecord(w) : nullptr;
  switch (code) {
    case kPropName:
    case kPropTag: {
      const std::string text = ValueText(b, code == kPropName);
      // The choice of owner and field is made once as an address, so one assignment serves four
      // cases. Null means there is nowhere to store, and the set is refused.
      std::string* target = form != nullptr     ? (code == kPropName ? &form->formName : &form->tag)
                            : record != nullptr ? (code == kPropName ? &record->name : &record->tag)
                                                : nullptr;
      if (target == nullptr) return 1;
      *target = text;
      return 0;
    }
    case kPropCaption:
    case kPropText: {
      window::SetWindowText(w, ValueLayerText(b));
      // The cast also copes with a null record. A transparent control needs more than the text
      // change, since the new letters would otherwise lie over the old ones.
      auto* colour = dynamic_cast<CKazFontColorData*>(record);
      if (colour != nullptr && colour->transparent != 0) InvalidateControl(w);
      return 0;
    }
    case kPropVisible: {
      const int32_t v = Int(b);
      if (IsFormWindow(w)) {
        if (v != 0) {
          // SetFormStateProp leaves this mark when a hidden form is told to maximise. It is spent
          // on the first showing, so hiding and showing the form later does not maximise it again.
          if (form != nullptr && form->pendingMaximize != 0) {
            window::ShowWindow(w, window::SW_SHOWMAXIMIZED);
            form->pendingMaximize = 0;
          }
          // SW_SHOWNA shows the window in its present size and state and does not activate it, so
          // setting Visible does not take the focus from another window.
          window::ShowWindow(w, window::SW_SHOWNA);
        } else {
          window::ShowWindow(w, window::SW_HIDE);
        }
        return 0;
      }
      // A control that sits on a tab may only appear when its page is the current one. For any
      // other parent the test is skipped and the control counts as on view.
      bool onView = true;
      HWND parent = window::GetParent(w);
      if (parent != 0 && KindOfWindow(parent).kind == WindowKind::kTab) {
        auto* tab = dynamic_cast<CKazTabData*>(StdRecord(parent));
        // A placement pairs a control with a page number, so finding this control together with
        // the current page means it belongs to the page on view. A tab without its record keeps
        // the control hidden.
        onView = tab != nullptr && std::find(tab->placements.begin(), tab->placements.end(),
                                             std::pair<HWND, int32_t>{w, tab->currentTab}) != tab->placements.end();
      }
      if (record != nullptr) {
        if (v != 0) {
          if (onView) window::ShowWindow(w, window::SW_SHOWNA);
          // The wish is recorded even when the control stays hidden because its page is not on
          // view; GetGeneralProp reads it back from here.
          record->visibleState = 1;
        } else {
          record->visibleState = 0;
          window::ShowWindow(w, window::SW_HIDE);
        }
      }
      InvalidateControl(w);
      // The form is painted at once, so the control appears or vanishes before the program runs
      // on.
      if (HWND formWindow = GetFormWindow(w)) window::UpdateWindow(formWindow);
      return 0;
    }
    case kPropEnabled: {
      const int32_t v = Int(b);
      window::EnableWindow(w, v != 0);
      // EnableWindow only governs mouse and keyboard input, which would leave the ticks of a timer
      // untouched. The timer is therefore switched as well.
      if (KindOfWindow(w).kind == WindowKind::kTimer) EnableTimer(w, v != 0);
      return 0;
    }
    case kPropGroup:
      SetStyleBitProp(w, window::WS_GROUP, b);
      return 0;
    case kPropTabStop:
      SetStyleBitProp(w, window::WS_TABSTOP, b);
      return 0;
    case kPropLeft:
    case kPropWidth:
    case kPropTop:
    case kPropHeight:
      // The value is already turned into an integer here, because SetPositionProp takes a number
      // and not the argument block. Its answer is passed on.
      return SetPositionProp(Int(b), w, code);
    case kPropToolTipText:
      if (record == nullptr) return 1;
      record->toolTipText = ValueText(b, false);
      // The handler always receives the text and the flag together, so a change to either one
      // reapplies the other as it was last recorded.
      record->toolTipHandler.SetToolTip(w, record->toolTipText, record->toolTipEnabled != 0);
      return 0;
    case kPropToolTipEnabled:
      if (record == nullptr) return 1;
      record->toolTipEnabled = Int(b);
      record->toolTipHandler.SetToolTip(w, record->toolTipText, record->toolTipEnabled != 0);
      return 0;
    case kPropNoRedraw:
      // The property has the opposite sense of the message: 1 stops drawing, which is WM_SETREDRAW
      // with 0. Turning drawing on again does not by itself repaint what was missed.
      Send(w, window::WM_SETREDRAW, Int(b) == 0 ? 1 : 0);
      return 0;
    default:
      return 1;
  }
}

void CKazRuntimeApp::GetPositionProp(Descriptor* b, HWND w, int32_t code) {
  const bool oldSize = settings.enableOldStyleFormSizeMode;
  int32_t left = 0, top = 0, width = 0, height = 0;
  // Width and height of a form mean its client area, unless the old size mode asks for the outer
  // window. SetPositionProp adds the frame under the same condition, so a value that is set reads
  // back the same.
  if (TopLevelForm(w)) {
    window::RECT r, client;
    window::GetWindowRect(w, r);
    window::GetClientRect(w, client);
    left = r.left, top = r.top;
    width = oldSize ? r.right - r.left : client.right - client.left;
    height = oldSize ? r.bottom - r.top : client.bottom - client.top;
  } else if (auto* raw = App().Find<CKazRawObjData>(w, kRawObjectData)) {
    // The window of a raw object is stretched over the whole client area of its form (see
    // SetPositionProp), so its rectangle says nothing about the shape. The record holds the true
    // place and size.
    left = raw->left, top = raw->top, width = raw->width, height = raw->height;
  } else {
    window::RECT r = RectInParent(w);
    left = r.left, top = r.top, width = r.right - r.left, height = r.bottom - r.top;
    if (IsFormWindow(w) && !oldSize) {
      window::RECT client;
      window::GetClientRect(w, client);
      // A client rectangle starts at 0, 0, so its right and bottom are the width and height. This
      // covers a form that is itself a child window.
      width = client.right, height = client.bottom;
    }
  }
  // A code other than left, top or width reads as the height, so callers must pass position codes
  // only.
  Number(b, code == kPropLeft ? left : code == kPropTop ? top : code == kPropWidth ? width : height);
}

int CKazRuntimeApp::SetPositionProp(int32_t v, HWND w, int32_t code) {
  const bool oldSize = settings.enableOldStyleFormSizeMode;
  if (auto* raw = App().Find<CKazRawObjData>(w, kRawObjectData)) {
    HWND formWindow = GetFormWindow(w);
    auto invalidate = [&] {
      // The area allows for the pen. With left 10, width 50 and pen 4 it runs from 8 to 64: half
      // the pen before the shape and more than half after it.
      const int32_t pen = raw->penWidth / 2;
      window::RECT r{raw->left - pen, raw->top - pen, raw->left + raw->width + raw->penWidth,
                     raw->top + raw->height + raw->penWidth};
      if (formWindow != 0) window::InvalidateRect(formWindow, &r, true);
    };
    // The old area has to be marked before the record changes, otherwise the old shape would stay
    // on the form. The lambda reads the record at each call, so the second call below marks the
    // new area.
    invalidate();
    if (formWindow != 0) {
      window::RECT client;
      window::GetClientRect(formWindow, client);
      // The window itself covers the client area of the form, and the shape lies inside it at the
      // recorded place. Refitting it here also follows a form that has been resized since.
      window::MoveWindow(w, 0, 0, client.right, client.bottom, true);
    }
    (code == kPropLeft ? raw->left : code == kPropTop ? raw->top : code == kPropWidth ? raw->width : raw->height) = v;
    invalidate();
    return 0;
  }
  // The rectangle is in the coordinates MoveWindow takes for this window: screen coordinates for a
  // top-level form, those of the parent for the rest.
  window::RECT r = TopLevelForm(w) ? [&] {
    window::RECT s;
    window::GetWindowRect(w, s);
    return s;
  }() : RectInParent(w);
  const bool form = IsFormWindow(w);
  switch (code) {
    case kPropLeft:
      // The right edge moves by the same distance so that the width is kept, and it must be
      // changed while r.left still holds the old place. With 20 to 120 and a new left of 50, right
      // becomes 150.
      r.right += v - r.left;
      r.left = v;
      break;
    case kPropTop:
      r.bottom += v - r.top;
      r.top = v;
      break;
    case kPropWidth:
      // A form's width is given as client width, so the frame is added: with a frame of 4 a value
      // of 400 makes the window 408 wide. Controls, and forms in old size mode, take the value as
      // the outer width.
      r.right = r.left + v + (form && !oldSize ? WidthAllowance(w) : 0);
      break;
    case kPropHeight:
      r.bottom = r.top + v + (form && !oldSize ? HeightAllowance(w) : 0);
      break;
    default:
      return 1;
  }
  // This has to come before the move, while the control still covers its old place and that area
  // can be marked for painting.
  if (!TopLevelForm(w)) InvalidateControl(w);
  window::MoveWindow(w, r.left, r.top, r.right - r.left, r.bottom - r.top, true);
  return 0;
}

// --- form ----------------------------------------------------------------------------------

void CKazRuntimeApp::GetFormStateProp(Descriptor* b, HWND w, int32_t code) {
  CKazFormWnd* form = FormObject(w);
  if (form == nullptr) return;
  switch (code) {
    case kPropTitle:
      WindowText(b, window::GetWindowText(w));
      break;
    case kPropModal:
      Flag(b, form->modal != 0);
      break;
    case kPropShowState: {
      window::WINDOWPLACEMENT p;
      // When the placement cannot be read the value entry is left as it was.
      if (!window::GetWindowPlacement(w, p)) return;
      // Only 0 (normal), 1 (maximised) and 2 (minimised) are read. The value 3, which the setter
      // also takes, is a request and not a state, so it never comes back.
      Number(b, p.showCmd == window::SW_SHOWMINIMIZED ? 2 : p.showCmd == window::SW_SHOWMAXIMIZED ? 1 : 0);
      break;
    }
    case kPropCursor: {
      std::string name;
      for (const CursorRow& c : kCursors) {
        // The identifier counts only while a cursor is set. Without one, or with an identifier
        // that is not in the table, the name stays empty.
        if (form->cursor != 0 && c.id == form->cursorId) name = c.name;
      }
      ProgramText(b, name, false);
      break;
    }
    case kPropVersion:
      Number(b, form->designerVersion);
      break;
    default:
      break;
  }
}

int CKazRuntimeApp::SetFormStateProp(Descriptor* b, HWND w, int32_t code) {
  CKazFormWnd* form = FormObject(w);
  if (form == nullptr) return 1;
  switch (code) {
    case kPropTitle:
      window::SetWindowText(w, ValueLayerText(b));
      return 0;
    case kPropModal: {
      const bool on = Int(b) != 0;
      // Push and pop run only when the wanted state differs from the form's own, so setting Modal
      // to the value it already has does nothing.
      if (on != (form->modal != 0)) {
        if (on)
          PushModalWindow(w);
        else
          PopModalWindow(w);
      }
      return 0;
    }
    case kPropShowState:
      switch (Int(b)) {
        case 0:
          // An explicit normal or maximised state overrides a maximise still waiting from value 3.
          // If the mark stayed, the next set of Visible would apply it again.
          form->pendingMaximize = 0;
          window::ShowWindow(w, window::SW_SHOWNORMAL);
          break;
        case 1:
          form->pendingMaximize = 0;
          window::ShowWindow(w, window::SW_SHOWMAXIMIZED);
          break;
        case 2:
          // A waiting maximise is carried out before minimising. The platform remembers that the
          // window was maximised, so restoring it from the task bar brings it back to full size.
          if (form->pendingMaximize != 0) {
            window::ShowWindow(w, window::SW_SHOWMAXIMIZED);
            form->pendingMaximize = 0;
          }
          window::ShowWindow(w, window::SW_SHOWMINNOACTIVE);
          break;
        case 3:
          // Value 3 maximises without forcing a hidden form onto the screen. The wish is kept in
          // pendingMaximize until SetGeneralProp shows the form.
          if (window::IsWindowVisible(w))
            window::ShowWindow(w, window::SW_SHOWMAXIMIZED);
          else
            form->pendingMaximize = 1;
          break;
        default:
          // Any other number changes nothing and is still answered as done.
          break;
      }
      return 0;
    case kPropCursor: {
      const std::string name = ValueText(b, false);
      for (const CursorRow& c : kCursors) {
        if (strcasecmp(c.name, name.c_str()) != 0) continue;
        window::HCURSOR cursor = window::LoadCursor(0, c.id);
        // The form is changed only after the load has succeeded, so a failure keeps the former
        // cursor and its name.
        if (cursor == 0) return 1;
        form->cursor = cursor;
        // Handle and identifier are stored together, because GetFormStateProp needs both to find
        // the name.
        form->cursorId = c.id;
        // The new shape appears at once and does not wait for the next mouse move.
        window::SetCursor(cursor);
        return 0;
      }
      return 1;
    }
    default:
      return 1;
  }
}

// --- font and colour -----------------------------------------------------------------------

void CKazRuntimeApp::GetFontProp(Descriptor* b, HWND w, int32_t code) {
  const window::LOGFONT lf = CurrentFont(w);
  switch (code) {
    case kPropFontBold:
      // Bold means a weight of exactly 700, the value SetStdFontProp writes. A font of weight 600
      // reads as not bold.
      Flag(b, lf.lfWeight == 700);
      break;
    case kPropFontItalic:
      Flag(b, lf.lfItalic != 0);
      break;
    case kPropFontName:
      ProgramText(b, lf.lfFaceName, false);
      break;
    case kPropFontSize:
      // The height is turned into points of 1/72 inch. At 96 pixels per inch a height of -13 gives
      // -10, and the sign is dropped: 10. A window without a font has height 0 and reads as 0.
      Number(b, std::abs(MulDiv(72, lf.lfHeight, ScreenResolution())));
      break;
    case kPropFontStrikethru:
      Flag(b, lf.lfStrikeOut != 0);
      break;
    case kPropFontUnderline:
      Flag(b, lf.lfUnderline != 0);
      break;
    default:
      break;
  }
}

int CKazRuntimeApp::SetStdFontProp(Descriptor* b, HWND w, int32_t code) {
  // The change starts from the font now in use and replaces a single attribute, so all the others
  // carry over into the new font.
  window::LOGFONT lf = CurrentFont(w);
  bool changed = false;
  // The value is reduced to 0 or 1 before the comparison, so that setting 5 on a field that holds
  // 1 counts as no change.
  auto flag = [&](uint8_t& field) {
    const auto v = static_cast<uint8_t>(Int(b) != 0 ? 1 : 0);
    changed = field != v;
    field = v;
  };
  switch (code) {
    case kPropFontBold: {
      const int32_t weight = Int(b) != 0 ? 700 : 400;
      changed = lf.lfWeight != weight;
      lf.lfWeight = weight;
      break;
    }
    case kPropFontItalic:
      flag(lf.lfItalic);
      break;
    case kPropFontStrikethru:
      flag(lf.lfStrikeOut);
      break;
    case kPropFontUnderline:
      flag(lf.lfUnderline);
      break;
    case kPropFontName: {
      std::string face = ValueText(b, false);
      // The platform's face name field has 32 characters including the terminator, so a longer
      // name could never match what is read back from a font.
      if (face.size() > 31) face.resize(31);
      // Face names are matched without regard to case, so a different spelling of the same name
      // does not create another font.
      changed = strcasecmp(face.c_str(), lf.lfFaceName.c_str()) != 0;
      lf.lfFaceName = face;
      break;
    }
    case kPropFontSize: {
      const int32_t points = static_cast<int32_t>(Unsigned(b));
      const int32_t resolution = ScreenResolution();
      // A negative height is a character height, the kind this setter writes. A positive one is a
      // cell height and gives a negative number here, so it counts as changed for any real point
      // size.
      changed = -MulDiv(72, lf.lfHeight, resolution) != points;
      // The negative divisor gives the height its sign. At 96 pixels per inch, 10 points are 960 /
      // -72, cut to -13, and GetFontProp turns that back into 10.
      lf.lfHeight = points * resolution / -72;
      break;
    }
    default:
      return 1;
  }
  if (!changed) return 0;
  CKazFormWnd* form = FormOfWindow(w);
  size_t entry = SIZE_MAX;
  if (form != nullptr) {
    // The form keeps the fonts its controls use, and controls with equal fonts share one handle.
    // The search ends at the first match because entry is part of the loop condition.
    for (size_t i = 0; i < form->fonts.size() && entry == SIZE_MAX; ++i) {
      window::LOGFONT have;
      if (window::GetObjectFont(form->fonts[i].handle, have) && SameFontBeforeFace(have, lf) &&
          strcasecmp(have.lfFaceName.c_str(), lf.lfFaceName.c_str()) == 0) {
        entry = i;
      }
    }
  }
  window::HFONT font = 0;
  bool oem = false;
  if (entry != SIZE_MAX) {
    font = form->fonts[entry].handle;
    oem = form->fonts[entry].oem;
  } else {
    // The font has to be selected into a context before its metrics can be asked. They describe
    // the font the platform really chose, which may differ from the one described in lf.
    font = window::CreateFontIndirect(lf);
    window::HDC ic = window::CreateIC();
    window::HGDIOBJ old = window::SelectObject(ic, font);
    window::TEXTMETRIC tm;
    window::GetTextMetrics(ic, tm);
    // The former font goes back before the context is deleted, so that the new one is no longer
    // selected anywhere when it is handed out.
    window::SelectObject(ic, old);
    window::DeleteDC(ic);
    // 255 is the platform's OEM character set. The answer is kept beside the handle, so a later
    // control that shares the font needs no second query.
    oem = tm.tmCharSet == 255;
    if (form != nullptr) {
      // New fonts are only appended. Controls refer to them by position, so removing or reordering
      // entries would give existing controls the wrong font.
      form->fonts.push_back(CKazFormWnd::Font{font, oem});
      entry = form->fonts.size() - 1;
    }
  }
  if (!IsFormWindow(w)) {
    if (auto* colour = dynamic_cast<CKazFontColorData*>(StdRecord(w)); colour != nullptr && entry != SIZE_MAX) {
      // The number stored is one more than the position in the list: the first font is 1. The form
      // itself has no such number and is skipped above.
      colour->fontNumber = static_cast<int32_t>(entry + 1);
      colour->oemFont = oem ? 1 : 0;
    }
  }
  // The last argument asks the control to redraw itself at once with the new font.
  Send(w, window::WM_SETFONT, font, 1);
  if (KindOfWindow(w).kind == WindowKind::kEdit) {
    // Both margins are put back to 0 after the font is set, since an edit box can choose new
    // margins along with a new font. The order of the two messages matters.
    Send(w, window::EM_SETMARGINS, window::EC_LEFTMARGIN | window::EC_RIGHTMARGIN, 0);
  }
  return 0;
}

void CKazRuntimeApp::GetColorProp(Descriptor* b, HWND w, int32_t code) {
  if (IsFormWindow(w)) {
    CKazFormWnd* form = FormObject(w);
    window::COLORREF colour = 0;
    // A form has one colour, that of its background brush, and gives it for either colour code.
    // When the brush has no readable colour the value entry is left alone.
    if (form != nullptr && window::GetObjectBrushColour(form->BackgroundBrush(), colour)) {
      UnsignedToArg(colour, 0, 8, b, kValue);
    }
    return;
  }
  auto* record = dynamic_cast<CKazFontColorData*>(StdRecord(w));
  if (record == nullptr) return;
  // Bit 1 of the flags says that a text colour has been set and bit 2 that a background has. An
  // unset colour reads as 0, the same as black.
  const uint32_t v = code == kPropForeColor ? ((record->colourFlags & 1) ? record->foreColour : 0)
                                            : ((record->colourFlags & 2) ? record->backColour : 0);
  UnsignedToArg(v, 0, 8, b, kValue);
}

int CKazRuntimeApp::SetStdColorProp(Descriptor* b, HWND w, int32_t code) {
  const uint32_t v = Unsigned(b);
  if (IsFormWindow(w)) {
    CKazFormWnd* form = FormObject(w);
    if (form == nullptr) return 1;
    // The form owns this brush, so the former one is deleted when it is replaced. The form keeps
    // only the brush made from the resolved colour and not the value as given.
    if (form->backBrush != 0) window::DeleteObject(form->backBrush);
    form->backBrush = window::CreateSolidBrush(ResolveColor(v));
    RedrawControl(w);
    return 0;
  }
  auto* record = dynamic_cast<CKazFontColorData*>(StdRecord(w));
  if (record == nullptr) return 1;
  if (code == kPropForeColor) {
    // The flag marks the colour as chosen, which is what tells a deliberate black from no colour
    // at all. No brush is needed for text.
    record->colourFlags |= 1;
    record->foreColour = v;
    RedrawControl(w);
    return 0;
  }
  // The flag is part of the test because a record without a background may hold 0, which would
  // otherwise pass for black being set already.
  if ((record->colourFlags & 2) != 0 && record->backColour == v) return 0;
  CKazFormWnd* form = FormOfWindow(w);
  if (form == nullptr) return 1;
  // Controls with the same background share one brush of the form. The search compares the value
  // as given and not the resolved colour, so the list is keyed by what the program asked for.
  size_t i = 0;
  while (i < form->brushes.size() && form->brushes[i].colour != v) ++i;
  if (i == form->brushes.size()) form->brushes.push_back(FormBrush{window::CreateSolidBrush(ResolveColor(v)), v});
  record->colourFlags |= 2;
  record->backColour = v;
  // The control remembers the position in the form's list, in 16 bits. The list may therefore grow
  // at its end but must not be reordered.
  record->backBrush = static_cast<uint16_t>(i);
  RedrawControl(w);
  return 0;
}

// --- shared values and buttons ---------------------------------------------------------------

void CKazRuntimeApp::GetSharedValueProp(Descriptor* b, HWND w, int32_t code) {
  const WindowKind kind = KindOfWindow(w).kind;
  // Alignment is settled first because it is a matter of style bits and not of the control's own
  // group. A button answers whether its text stands on the left; other controls answer 1, 2 or 3
  // from the two lowest style bits.
  if (code == kPropAlignment) {
    const uint32_t s = Style(w);
    if (kind == WindowKind::kButton)
      Flag(b, (s & window::BS_LEFTTEXT) != 0);
    else
      Number(b, (s & 0x2) ? 3 : (s & 0x1) ? 2 : 1);
    return;
  }
  switch (kind) {
    case WindowKind::kScrollBar:
      GetScrollBarProp(b, w, code);
      break;
    case WindowKind::kButton:
      GetButtonProp(b, w, code);
      break;
    case WindowKind::kProgress:
      GetProgressProp(b, w, code);
      break;
    case WindowKind::kTrackBar:
      GetTrackBarProp(b, w, code);
      break;
    case WindowKind::kUpDown:
      GetUpDownProp(b, w, code);
      break;
    case WindowKind::kStatusBar:
      // The index -1 stands for the section the program has made current.
      GetStatusBarProp(b, w, code, -1);
      break;
    default:
      break;  // a header's sections change nothing
  }
}

int CKazRuntimeApp::SetSharedValueProp(Descriptor* b, HWND w, int32_t code) {
  const WindowKind kind = KindOfWindow(w).kind;
  if (code == kPropAlignment) {
    if (kind == WindowKind::kButton) {
      SetStyleBitsRedraw(w, window::BS_LEFTTEXT, b);
      return 0;
    }
    const uint32_t before = Style(w);
    const int32_t v = Int(b);
    // Both alignment bits are cleared before one is set, so they never mix: 2 gives bit 0x1
    // (centre), 3 gives bit 0x2 (right), and any other number leaves both clear (left).
    const uint32_t after = (before & ~0x3u) | (v == 2 ? 0x1u : v == 3 ? 0x2u : 0u);
    if (after != before) {
      SetStyle(w, after);
      RedrawControl(w);
    }
    return 0;
  }
  switch (kind) {
    case WindowKind::kScrollBar:
      SetScrollBarProp(b, w, code);
      break;
    case WindowKind::kButton:
      SetButtonProp(b, w, code);
      break;
    case WindowKind::kProgress:
      SetProgressProp(b, w, code);
      break;
    case WindowKind::kTrackBar:
      SetTrackBarProp(b, w, code);
      break;
    case WindowKind::kUpDown:
      SetUpDownProp(b, w, code);
      break;
    case WindowKind::kStatusBar:
      SetStatusBarProp(b, w, code, -1);
      break;
    default:
      break;
  }
  // For these codes the answer is 0 whatever the group setter returned, so a caller cannot learn
  // from it whether that group knows the code.
  return 0;
}

void CKazRuntimeApp::GetButtonProp(Descriptor* b, HWND w, int32_t code) {
  const uint32_t s = Style(w);
  switch (code) {
    case kPropAutoCheck:
      // The button type is a number in the low style bits and not a set of flags: 2 is a check
      // box, 3 its automatic form, 5 the three-state box and 6 its automatic form. Types 3 and 6
      // check themselves.
      Flag(b, Has(s, 0x6) || Has(s, 0x3));
      break;
    case kPropThreeState:
      Flag(b, Has(s, 0x5) || Has(s, 0x6));
      break;
    case kPropValue:
      Number(b, static_cast<int32_t>(Send(w, window::BM_GETCHECK)));
      break;
    case kPropDefault:
      GetStyleBitProp(w, window::BS_DEFPUSHBUTTON, b);
      break;
    case kPropCancel: {
      CKazFormWnd* form = FormOfWindow(w);
      // The platform has no style for a cancel button, so the form remembers which button it is.
      Flag(b, form != nullptr && form->cancelButton == w);
      break;
    }
    case kPropAutoPress:
      // Type 9 is the radio button that presses itself and releases its neighbours; type 4 leaves
      // that to the program.
      Flag(b, Has(s, 0x9));
      break;
    default:
      break;
  }
}

int CKazRuntimeApp::SetButtonProp(Descriptor* b, HWND w, int32_t code) {
  const uint32_t s = Style(w);
  const int32_t v = Int(b);
  // The new style is compared with the one read on entry, so each branch below may compute it
  // freely and an equal result costs no repaint.
  auto restyle = [&](uint32_t after) {
    if (after == s) return;
    SetStyle(w, after);
    RedrawControl(w);
  };
  switch (code) {
    case kPropAutoCheck:
      if (Has(s, 0x6) || Has(s, 0x5)) {
        // The three-state pair. From 5 to 6: 5 ^ 1 is 4, and 4 | 6 is 6. Back again: 6 ^ 2 is 4,
        // and 4 | 5 is 5. Flipping the odd bit first is needed, since 5 | 6 alone would give 7, a
        // group box.
        if (v != 0 && !Has(s, 0x6)) restyle((s ^ 0x1) | 0x6);
        if (v == 0 && Has(s, 0x6)) restyle((s ^ 0x2) | 0x5);
      } else {
        // The two-state pair: 2 | 3 is 3, and back, 3 ^ 1 is 2, where the final OR changes
        // nothing.
        if (v != 0 && !Has(s, 0x3)) restyle(s | 0x3);
        if (v == 0 && Has(s, 0x3)) restyle((s ^ 0x1) | 0x2);
      }
      return 0;
    case kPropThreeState:
      // Going to three states keeps the automatic behaviour: an automatic box moves between 3 and
      // 6, and a manual one in the other branch between 2 and 5.
      if (Has(s, 0x3) || Has(s, 0x6)) {
        if (v != 0 && !Has(s, 0x6)) restyle((s ^ 0x1) | 0x6);
        // From 6 back to 3: 6 ^ 4 is 2, and 2 | 3 is 3. In the other direction 3 ^ 1 is 2, and 2 |
        // 6 is 6.
        if (v == 0 && Has(s, 0x6)) restyle((s ^ 0x4) | 0x3);
      } else {
        if (v != 0 && !Has(s, 0x5)) restyle((s ^ 0x2) | 0x5);
        if (v == 0 && Has(s, 0x5)) restyle((s ^ 0x5) | 0x2);
      }
      return 0;
    case kPropAutoPress:
      // Radio button types 4 and 9 share no bit, so the old type is flipped out and the new one
      // put in: 4 ^ 4 is 0, and 0 | 9 is 9.
      if (v != 0 && !Has(s, 0x9)) restyle((s ^ 0x4) | 0x9);
      if (v == 0 && Has(s, 0x9)) restyle((s ^ 0x9) | 0x4);
      return 0;
    case kPropDefault: {
      CKazFormWnd* form = FormOfWindow(w);
      if (v != 0) {
        if (form != nullptr) form->defaultButton = w;
      } else if (form != nullptr && form->defaultButton == w) {
        form->defaultButton = 0;
      } else {
        return 0;
      }
      // The style bit follows the form's pointer so that the frame shows the default button. The
      // call reads the same value entry again, which is why v is not handed over.
      SetStyleBitProp(w, window::BS_DEFPUSHBUTTON, b);
      RedrawControl(w);
      return 0;
    }
    case kPropCancel: {
      CKazFormWnd* form = FormOfWindow(w);
      // Without a form there is nowhere to note the cancel button, and the set is answered as
      // done. Clearing it on a button that does not hold the role leaves the holder in place.
      if (form == nullptr) return 0;
      if (v != 0)
        form->cancelButton = w;
      else if (form->cancelButton == w)
        form->cancelButton = 0;
      return 0;
    }
    case kPropValue: {
      // A value equal to the present check state ends here, so no click is produced and the
      // program gets no event for a change that did not happen.
      if (v == Send(w, window::BM_GETCHECK)) return 0;
      // IsWindowVisible also looks at the parents, so a button on a hidden form is not usable even
      // when its own style says visible.
      const bool usable = window::IsWindowVisible(w) && window::IsWindowEnabled(w);
      // The value is changed by a real click, so that the button notifies its parent as it would
      // for a user. The focus moves on the way and is put back at the end.
      auto click = [&](bool mouse) {
        HWND focus = window::GetFocus();
        auto suppress = [](HWND button) {
          if (auto* r = dynamic_cast<CKazButtonData*>(StdRecord(button)))
            r->suppressSetFocus = r->suppressKillFocus = 1;
        };
        // Both buttons touched by the passing focus are marked before the click is sent: the one
        // that receives the focus and, when it is a button, the one that loses it. Marking them
        // afterwards would be too late, as the messages are handled at once.
        suppress(w);
        if (focus != 0 && KindOfWindow(focus).kind == WindowKind::kButton) suppress(focus);
        if (mouse) {
          Send(w, window::WM_LBUTTONDOWN, window::MK_LBUTTON);
          Send(w, window::WM_LBUTTONUP);
        } else {
          Send(w, window::BM_CLICK);
        }
        if (focus != 0) SetControlFocus(focus);
      };
      // Bit 0x4 covers types 4 to 7, so this takes in manual radio buttons and the three-state
      // boxes, and Has adds the automatic radio button 9.
      const bool radioLike = (s & 0x4) != 0 || Has(s, 0x9);
      if (radioLike) {
        // Only a value other than zero is clicked here, since a click cannot release a radio
        // button. A button hidden merely through its parent gets BM_CLICK; in all other cases,
        // clearing included, the mark is set without a click.
        if (v != 0 && usable)
          click(true);
        else if (v != 0 && (s & window::WS_VISIBLE) != 0 && (s & window::WS_DISABLED) == 0)
          Send(w, window::BM_CLICK);
        else
          Send(w, window::BM_SETCHECK, v != 0 ? 1 : 0);
      } else if (usable || settings.enableButtonEventsWhenInvisible) {
        // For the remaining buttons the setting allows a click on a hidden or disabled button too.
        // The mouse messages are then replaced by BM_CLICK.
        click(usable);
      } else {
        Send(w, window::BM_SETCHECK, v != 0 ? 1 : 0);
      }
      return 0;
    }
    default:
      return 1;
  }
}

// --- edit boxes and lists ----------------------------------------------------------------------

namespace {

// Answers 0 for a code that is not a plain style bit, and the callers use that as the test whether
// the code needs its own handling.
uint32_t EditStyleBit(int32_t code) {
  switch (code) {
    case kPropAutoHScroll:
      return window::ES_AUTOHSCROLL;
    case kPropAutoVScroll:
      return window::ES_AUTOVSCROLL;
    case kPropMultiline:
      return window::ES_MULTILINE;
    case kPropNoHideSel:
      return window::ES_NOHIDESEL;
    case kPropOEMConvert:
      return window::ES_OEMCONVERT;
    case kPropPassword:
      return window::ES_PASSWORD;
    case kPropWantReturn:
      return window::ES_WANTRETURN;
    default:
      return 0;
  }
}

}  // namespace

void CKazRuntimeApp::GetEditProp(Descriptor* b, HWND w, int32_t code) {
  if (uint32_t bit = EditStyleBit(code)) return GetStyleBitProp(w, bit, b);
  const uint32_t s = Style(w);
  switch (code) {
    case kPropCase:
      // The small-letter style is looked at first, so it wins if both bits should be set.
      Number(b, (s & window::ES_LOWERCASE) ? 1 : (s & window::ES_UPPERCASE) ? 2 : 0);
      return;
    case kPropPasswordchar: {
      const auto c = static_cast<char>(Send(w, window::EM_GETPASSWORDCHAR));
      // The box answers 0 when it shows its text openly, and this becomes an empty text instead of
      // a zero byte.
      ProgramText(b, c != 0 ? std::string(1, c) : std::string(), true);
      return;
    }
    case kPropReadOnly:
      GetStyleBitProp(w, window::ES_READONLY, b);
      return;
    default:
      break;
  }
  // The properties above come from the window alone. Those below exist only in the record, so
  // without one the value entry is left unchanged.
  auto* record = KindRecord<CKazEditBoxData>(w);
  if (record == nullptr) return;
  switch (code) {
    case kPropMaxChars:
      Number(b, record->maximumChars);
      break;
    case kPropDataType:
    case kPropNumeric:
      Number(b, record->numeric != 0 ? 1 : 0);
      break;
    case kPropIntDigits:
      Number(b, record->integerDigits);
      break;
    case kPropDecDigits:
      Number(b, record->decimalDigits);
      break;
    case kPropSign:
    case kPropNumericSign:
      Number(b, record->signAllowed != 0 ? 1 : 0);
      break;
    default:
      break;
  }
}

int CKazRuntimeApp::SetEditProp(Descriptor* b, HWND w, int32_t code) {
  auto* record = KindRecord<CKazEditBoxData>(w);
  if (record == nullptr) return 1;
  if (uint32_t bit = EditStyleBit(code)) {
    SetStyleBitsRedraw(w, bit, b);
    return 0;
  }
  switch (code) {
    case kPropCase: {
      const uint16_t v = Word(b);
      const uint32_t before = Style(w);
      // Both case bits are removed first, so the two are never set together, and a value other
      // than 1 or 2 ends with neither.
      uint32_t after = before & ~(window::ES_LOWERCASE | window::ES_UPPERCASE);
      // The style only changes characters as they are typed. Text already in the box has to be
      // converted here and written back.
      std::string text = window::GetWindowText(w);
      if (v == 1) {
        after |= window::ES_LOWERCASE;
        // The step over unsigned char is required: the C function is undefined for negative
        // values, and bytes above 127 are negative where char is signed.
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (v == 2) {
        after |= window::ES_UPPERCASE;
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      SetStyle(w, after);
      window::SetWindowText(w, text);
      if (after != before) RedrawControl(w);
      return 0;
    }
    case kPropMaxChars:
      record->maximumChars = Word(b);
      // The limit goes both to the control, which enforces it on typing, and into the record,
      // where GetEditProp finds it.
      Send(w, window::EM_LIMITTEXT, record->maximumChars);
      return 0;
    case kPropPasswordchar: {
      const std::string text = ValueText(b, true);
      // An empty text or a blank turns the masking off, which the control expresses as character
      // 0. Only the first character of the value counts.
      const char c = text.empty() || text[0] == ' ' ? 0 : text[0];
      // The cast keeps a character above 127 from being extended with its sign into a large
      // message argument.
      Send(w, window::EM_SETPASSWORDCHAR, static_cast<uint8_t>(c));
      return 0;
    }
    case kPropReadOnly:
      // An edit box must be told by message; changing ES_READONLY in the style of an existing box
      // has no effect. The getter can still read the style bit, as the control keeps it up to
      // date.
      Send(w, window::EM_SETREADONLY, Int(b) != 0 ? 1 : 0);
      return 0;
    case kPropDataType:
      // The same field as for Numeric, set here by a word: NUMERIC in any case of letters turns it
      // on, and any other text turns it off.
      record->numeric = strcasecmp(ValueText(b, false).c_str(), "NUMERIC") == 0 ? 1 : 0;
      return 0;
    case kPropNumeric:
      record->numeric = Int(b) != 0 ? 1 : 0;
      return 0;
    case kPropIntDigits:
      record->integerDigits = Word(b);
      return 0;
    case kPropDecDigits:
      record->decimalDigits = Word(b);
      return 0;
    case kPropSign: {
      const std::string text = ValueText(b, false);
      // Only the first letter is looked at, so Yes, y and Y all allow a sign; an empty text does
      // not.
      record->signAllowed = !text.empty() && (text[0] == 'Y' || text[0] == 'y') ? 1 : 0;
      return 0;
    }
    case kPropNumericSign:
      record->signAllowed = Int(b) != 0 ? 1 : 0;
      return 0;
    default:
      return 1;
  }
}

void CKazRuntimeApp::GetListProp(Descriptor* b, HWND w, int32_t code) {
  // Any window that is not a list box is addressed with combo box messages, so callers must pass
  // one of the two kinds.
  const bool list = KindOfWindow(w).kind == WindowKind::kListBox;
  switch (code) {
    case kPropCount:
      Number(b, static_cast<int32_t>(Send(w, list ? window::LB_GETCOUNT : window::CB_GETCOUNT)));
      break;
    case kPropCurSel:
      // Entries count from 0, and the control answers -1 when nothing is selected; the program
      // receives that number as it is.
      Number(b, static_cast<int32_t>(Send(w, list ? window::LB_GETCURSEL : window::CB_GETCURSEL)));
      break;
    case kPropSelText: {
      const auto selection = Send(w, list ? window::LB_GETCURSEL : window::CB_GETCURSEL);
      std::string text;
      if (selection >= 0) {
        const auto length = Send(w, list ? window::LB_GETTEXTLEN : window::CB_GETLBTEXTLEN, selection);
        // The buffer must hold the whole entry and its terminator, because the message carries no
        // size. A text of 5 with an item of 20 makes 21 bytes; an error answer for the length
        // counts as 0.
        std::vector<char> buffer(std::max<size_t>(length > 0 ? length : 0, b[kValue].length) + 1, '\0');
        Send(w, list ? window::LB_GETTEXT : window::CB_GETLBTEXT, selection, reinterpret_cast<LPARAM>(buffer.data()));
        text = buffer.data();
      }
      // Without a selection the item still gets a value, the empty text.
      WindowText(b, text);
      break;
    }
    default:
      break;
  }
}

int CKazRuntimeApp::SetListProp(Descriptor* b, HWND w, int32_t code) {
  const bool list = KindOfWindow(w).kind == WindowKind::kListBox;
  switch (code) {
    case kPropCurSel:
      Send(w, list ? window::LB_SETCURSEL : window::CB_SETCURSEL, Int(b));
      return 0;
    case kPropCount:
      DeveloperError("The property \"Count\" cannot be set at runtime");
      return 1;
    default:
      // The codes that reach this point are taken to be SelText, which like Count can only be
      // read.
      DeveloperError("The property \"SelText\" cannot be set at runtime");
      return 1;
  }
}

// --- bitmaps ---------------------------------------------------------------------------------

void CKazRuntimeApp::GetBitmapProp(Descriptor* b, HWND w, int32_t code) {
  if (CKazFormWnd* form = IsFormWindow(w) ? FormObject(w) : nullptr) {
    // Without a loaded picture a single blank is given, even if a file name was stored by a load
    // that failed.
    if (code == kPropBitmap) ProgramText(b, form->backBitmap != 0 ? form->backgroundFile : " ", false);
    // The form keeps its mode as two flag bits: 2 reads as mode 1, 4 as mode 2, and neither as 0.
    if (code == kPropBitmapMode) Number(b, (form->formFlags & 2) ? 1 : (form->formFlags & 4) ? 2 : 0);
    return;
  }
  if (auto* bitmap = KindRecord<CKazBitmapData>(w)) {
    switch (code) {
      case kPropBitmap:
        ProgramText(b, bitmap->image != 0 ? bitmap->imageFile : " ", false);
        break;
      case kPropBitmapMode:
        Number(b, bitmap->bitmapMode);
        break;
      case kPropXOffset:
        Number(b, bitmap->xOffset);
        break;
      case kPropYOffset:
        Number(b, bitmap->yOffset);
        break;
      default:
        break;
    }
    return;
  }
  if (auto* button = KindRecord<CKazButtonData>(w); button != nullptr && code == kPropBitmap) {
    ProgramText(b, button->image != 0 ? button->imageFile : " ", false);
  }
}

int CKazRuntimeApp::SetBitmapProp(Descriptor* b, HWND w, int32_t code) {
  auto load = [&](uint32_t& image, std::string& file) {
    // The former bitmap belongs to the record and is released here. The name is stored whether or
    // not the load succeeds; a failure shows as image 0, and GetBitmapProp tests for that.
    if (image != 0) window::DeleteObject(static_cast<window::HBITMAP>(image));
    file = ValueText(b, false);
    image = static_cast<uint32_t>(LoadBitmapFile(file));
  };
  if (CKazFormWnd* form = IsFormWindow(w) ? FormObject(w) : nullptr) {
    if (code == kPropBitmap) {
      // The form keeps its handle in a type of its own, so it passes through a local variable on
      // the way in and out of the shared loader.
      uint32_t image = form->backBitmap;
      load(image, form->backgroundFile);
      form->backBitmap = static_cast<window::HBITMAP>(image);
    } else if (code == kPropBitmapMode) {
      const int32_t v = Int(b);
      // Both mode bits are cleared before one is set, and the other flags stay. Flags 0x5 with
      // mode 1 become 0x1 and then 0x3.
      form->formFlags = static_cast<uint16_t>((form->formFlags & ~0x6) | (v == 1 ? 2 : v == 2 ? 4 : 0));
    }
  } else if (auto* bitmap = KindRecord<CKazBitmapData>(w)) {
    switch (code) {
      case kPropBitmap:
        load(bitmap->image, bitmap->imageFile);
        FitBitmapWindow(w, *bitmap);
        break;
      case kPropBitmapMode:
        if (Word(b) != bitmap->bitmapMode) {
          bitmap->bitmapMode = Word(b);
          // Offsets belong to the former mode and start again from 0. Setting the same mode again
          // skips this block, so the offsets survive it.
          bitmap->xOffset = bitmap->yOffset = 0;
          FitBitmapWindow(w, *bitmap);
        }
        break;
      case kPropXOffset:
        bitmap->xOffset = Word(b);
        break;
      case kPropYOffset:
        bitmap->yOffset = Word(b);
        break;
      default:
        break;
    }
  } else if (auto* button = KindRecord<CKazButtonData>(w); button != nullptr && code == kPropBitmap) {
    load(button->image, button->imageFile);
    const uint32_t s = Style(w);
    // A button draws an image only with BS_BITMAP in its style. The bit is removed when there is
    // no image, so that the button shows its text again.
    SetStyle(w, button->image != 0 ? s | window::BS_BITMAP : s & ~window::BS_BITMAP);
    // The message is sent even for image 0. The button still holds the handle that the loader has
    // just deleted and must be made to let go of it.
    Send(w, window::BM_SETIMAGE, window::IMAGE_BITMAP, button->image);
  }
  // Every branch ends in a repaint, as the image, its mode or its offset affects the whole area.
  RedrawControl(w);
  return 0;
}

// --- scroll bars, progress bars, track bars, up-down controls ------------------------------

void CKazRuntimeApp::GetScrollBarProp(Descriptor* b, HWND w, int32_t code) {
  auto* record = KindRecord<CKazScrollBarData>(w);
  int minimum = 0, maximum = 0;
  // Range and position live in the scroll bar itself; only the line and page steps are held in the
  // record.
  window::GetScrollRange(w, window::SB_CTL, &minimum, &maximum);
  switch (code) {
    case kPropValue:
      Number(b, window::GetScrollPos(w, window::SB_CTL));
      break;
    case kPropMaximum:
      Number(b, maximum);
      break;
    case kPropMinimum:
      Number(b, minimum);
      break;
    case kPropLineChange:
      if (record != nullptr) Number(b, record->lineChange);
      break;
    case kPropPageChange:
      if (record != nullptr) Number(b, record->pageChange);
      break;
    default:
      break;
  }
}

int CKazRuntimeApp::SetScrollBarProp(Descriptor* b, HWND w, int32_t code) {
  auto* record = KindRecord<CKazScrollBarData>(w);
  if (record == nullptr) return 1;
  const int32_t v = Int(b);
  int minimum = 0, maximum = 0;
  // The platform sets both ends of the range together, so the present range is read first and the
  // end that is not being set is passed back unchanged.
  window::GetScrollRange(w, window::SB_CTL, &minimum, &maximum);
  switch (code) {
    case kPropValue:
      window::SetScrollPos(w, window::SB_CTL, v, true);
      break;
    case kPropMaximum:
      window::SetScrollRange(w, window::SB_CTL, minimum, v, true);
      break;
    case kPropMinimum:
      window::SetScrollRange(w, window::SB_CTL, v, maximum, true);
      break;
    case kPropLineChange:
      // The two steps are only stored: a scroll bar control reports that a line or page was asked
      // for and leaves the distance to its owner.
      record->lineChange = v;
      break;
    case kPropPageChange:
      record->pageChange = v;
      break;
    default:
      return 1;
  }
  return 0;
}

void CKazRuntimeApp::GetProgressProp(Descriptor* b, HWND w, int32_t code) {
  auto* record = KindRecord<CKazProgressBarData>(w);
  if (record == nullptr) return;
  // The answers come from the record and not from the control, and any code outside the three
  // named ones reads as the step.
  Number(b, code == kPropValue     ? record->position
            : code == kPropMaximum ? record->maximum
            : code == kPropMinimum ? record->minimum
                                   : record->step);
}

int CKazRuntimeApp::SetProgressProp(Descriptor* b, HWND w, int32_t code) {
  auto* record = KindRecord<CKazProgressBarData>(w);
  if (record == nullptr) return 1;
  const int32_t v = Int(b);
  auto range = [](int32_t low, int32_t high) {
    // Both limits travel in one argument, the lower in the low 16 bits: 0 and 100 make 0x00640000.
    // Each limit is therefore cut to 16 bits.
    return static_cast<LPARAM>((static_cast<uint32_t>(high & 0xFFFF) << 16) | static_cast<uint32_t>(low & 0xFFFF));
  };
  switch (code) {
    case kPropValue:
      Send(w, window::PBM_SETPOS, v);
      break;
    case kPropMaximum:
      // One message sets both limits, so the limit that stays is taken from the record.
      Send(w, window::PBM_SETRANGE, 0, range(record->minimum, v));
      break;
    case kPropMinimum:
      Send(w, window::PBM_SETRANGE, 0, range(v, record->maximum));
      break;
    case kPropIncrement:
      Send(w, window::PBM_SETSTEP, v);
      break;
    default:
      return 1;
  }
  return 0;
}

void CKazRuntimeApp::GetTrackBarProp(Descriptor* b, HWND w, int32_t code) {
  auto* record = KindRecord<CKazTrackBarData>(w);
  if (record == nullptr) return;
  // The switch only picks the message, and one send after it serves all the values held by the
  // control itself.
  UINT message = 0;
  switch (code) {
    case kPropValue:
      message = window::TBM_GETPOS;
      break;
    case kPropLineChange:
      message = window::TBM_GETLINESIZE;
      break;
    case kPropMaximum:
      message = window::TBM_GETRANGEMAX;
      break;
    case kPropMinimum:
      message = window::TBM_GETRANGEMIN;
      break;
    case kPropPageChange:
      message = window::TBM_GETPAGESIZE;
      break;
    case kPropSelectionStart:
      message = window::TBM_GETSELSTART;
      break;
    case kPropSelectionEnd:
      message = window::TBM_GETSELEND;
      break;
    case kPropTickFreq:
      // The control has no message that gives the tick spacing back, so the setter keeps a copy in
      // the record for this.
      Number(b, record->tickFrequency);
      return;
    default:
      return;
  }
  Number(b, static_cast<int32_t>(Send(w, message)));
}

int CKazRuntimeApp::SetTrackBarProp(Descriptor* b, HWND w, int32_t code) {
  auto* record = KindRecord<CKazTrackBarData>(w);
  if (record == nullptr) return 1;
  const int32_t v = Int(b);
  switch (code) {
    case kPropValue:
      // The 1 in this and the other range and selection messages asks for a redraw; the line and
      // page sizes change nothing visible and pass 0.
      Send(w, window::TBM_SETPOS, 1, v);
      break;
    case kPropLineChange:
      Send(w, window::TBM_SETLINESIZE, 0, v);
      break;
    case kPropMaximum:
      Send(w, window::TBM_SETRANGEMAX, 1, v);
      break;
    case kPropMinimum:
      Send(w, window::TBM_SETRANGEMIN, 1, v);
      break;
    case kPropPageChange:
      Send(w, window::TBM_SETPAGESIZE, 0, v);
      break;
    case kPropSelectionStart:
      Send(w, window::TBM_SETSELSTART, 1, v);
      break;
    case kPropSelectionEnd:
      Send(w, window::TBM_SETSELEND, 1, v);
      break;
    case kPropTickFreq:
      Send(w, window::TBM_SETTICFREQ, static_cast<WPARAM>(v));
      record->tickFrequency = v;
      break;
    default:
      return 1;
  }
  return 0;
}

void CKazRuntimeApp::GetUpDownProp(Descriptor* b, HWND w, int32_t code) {
  int32_t low = 0, high = 0;
  switch (code) {
    case kPropValue:
      // The position is in the low 16 bits of the answer and an error mark in the high ones, so
      // the upper half is dropped. A position of -1 reads as 65535.
      Number(b, static_cast<int32_t>(Send(w, window::UDM_GETPOS) & 0xFFFF));
      break;
    case kPropMaximum:
    case kPropMinimum:
      // This message returns the limits through two addresses, and both are fetched even though
      // one is wanted.
      Send(w, window::UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
      Number(b, code == kPropMaximum ? high : low);
      break;
    case kPropBase:
      Number(b, static_cast<int32_t>(Send(w, window::UDM_GETBASE) & 0xFFFF));
      break;
    case kPropBuddy:
      Number(b, static_cast<int32_t>(Send(w, window::UDM_GETBUDDY) & 0xFFFF));
      break;
    default:
      break;
  }
}

int CKazRuntimeApp::SetUpDownProp(Descriptor* b, HWND w, int32_t code) {
  const int32_t v = Int(b);
  int32_t low = 0, high = 0;
  // The range message sets both limits, so the limit that is not being changed has to be known
  // beforehand.
  Send(w, window::UDM_GETRANGE32, reinterpret_cast<WPARAM>(&low), reinterpret_cast<LPARAM>(&high));
  switch (code) {
    case kPropValue:
      // This message carries a 16-bit position. A value of -5 is sent as 0xFFFB, which the control
      // reads as a signed number again.
      Send(w, window::UDM_SETPOS, 0, v & 0xFFFF);
      break;
    case kPropMaximum:
      Send(w, window::UDM_SETRANGE32, static_cast<WPARAM>(low), v);
      break;
    case kPropMinimum:
      Send(w, window::UDM_SETRANGE32, static_cast<WPARAM>(v), high);
      break;
    case kPropBase:
      Send(w, window::UDM_SETBASE, static_cast<WPARAM>(v));
      break;
    case kPropBuddy:
      Send(w, window::UDM_SETBUDDY, static_cast<WPARAM>(static_cast<uint32_t>(v)));
      break;
    default:
      return 1;
  }
  return 0;
}

// --- tab controls and animations ---------------------------------------------------------------

void CKazRuntimeApp::GetTabProp(Descriptor* b, HWND w, int32_t code, int32_t index) {
  auto* tab = KindRecord<CKazTabData>(w);
  if (tab == nullptr) return;
  if (code == kPropCurTab) return Number(b, tab->currentTab);
  const int32_t page = index == -1 ? tab->currentTab : index;
  // A page outside the control leaves the value entry untouched. The setter refuses the same pages
  // with 1.
  if (page < 0 || page >= tab->tabCount) return;
  if (code == kPropTabEnabled) {
    Number(b, static_cast<size_t>(page) < tab->pageEnabled.size() ? tab->pageEnabled[page] : 0);
    return;
  }
  char text[250] = {};
  window::TCITEM item;
  item.mask = window::TCIF_TEXT;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  Send(w, window::TCM_GETITEM, static_cast<WPARAM>(page), reinterpret_cast<LPARAM>(&item));
  // Byte by byte into the item, the rest blank (no conversion).
  Descriptor& d = b[kValue];
  // The search for the end stops at the size of the buffer, so a text that fills it completely
  // does not run on.
  const size_t n = strnlen(text, sizeof text);
  for (uint32_t i = 0; i < d.length; ++i) Data(d)[i] = i < n ? static_cast<uint8_t>(text[i]) : ' ';
}

int CKazRuntimeApp::SetTabProp(Descriptor* b, HWND w, int32_t code, int32_t index) {
  auto* tab = KindRecord<CKazTabData>(w);
  if (tab == nullptr) return 1;
  if (code == kPropCurTab) {
    const int32_t v = Int(b);
    // A page that does not exist, or the one already shown, is ignored and answered as done, so no
    // notification goes out for it.
    if (v < 0 || v >= tab->tabCount || v == Send(w, window::TCM_GETCURSEL)) return 0;
    Send(w, window::TCM_SETCURSEL, static_cast<WPARAM>(v));
    // The page's controls are switched after the selection has changed and before the focus moves,
    // so the focus step finds the new page in place.
    ShowTabPage(w);
    Send(w, window::TCM_SETCURFOCUS, static_cast<WPARAM>(v));
    if (HWND formWindow = GetFormWindow(w)) {
      // The control sends no selection notification when the page is set by message. The form is
      // told by hand, so that the program sees the change as if a user had clicked the tab.
      for (int notification : {window::TCN_SELCHANGE, window::TCN_SELCHANGING}) {
        window::NMHDR header;
        header.hwndFrom = w;
        header.idFrom = 0;
        header.code = static_cast<UINT>(notification);
        Send(formWindow, window::WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
      }
    }
    return 0;
  }
  const int32_t page = index == -1 ? tab->currentTab : index;
  if (page < 0 || page >= tab->tabCount) return 1;
  if (code == kPropTabEnabled) {
    // The list grows only when a page is first set, and the gap is filled with 1, enabled. Setting
    // page 4 in a list of two makes five entries, and pages 2 and 3 stay usable.
    if (static_cast<size_t>(page) >= tab->pageEnabled.size()) tab->pageEnabled.resize(page + 1, 1);
    tab->pageEnabled[page] = Int(b);
    return 0;
  }
  const Descriptor& d = b[kValue];
  // The item is a fixed field without a terminator, so its length limits the copy, which is also
  // cut at 240 characters.
  std::string text(static_cast<const char*>(d.address), std::min<uint32_t>(d.length, 240));
  // Trailing blanks are only padding. A field of blanks finds no character, and the npos answer
  // plus 1 wraps to 0, so the text becomes empty.
  text.erase(text.find_last_not_of(' ') + 1);
  window::TCITEM item;
  item.mask = window::TCIF_TEXT;
  item.pszText = text.data();
  Send(w, window::TCM_SETITEM, static_cast<WPARAM>(page), reinterpret_cast<LPARAM>(&item));
  return 0;
}

void CKazRuntimeApp::GetAnimationProp(Descriptor* b, HWND w, int32_t) {
  if (auto* record = KindRecord<CKazAnimateData>(w)) ProgramText(b, record->animationFile, false);
}

int CKazRuntimeApp::SetAnimationProp(Descriptor* b, HWND w, int32_t) {
  auto* record = KindRecord<CKazAnimateData>(w);
  if (record == nullptr) return 1;
  // ACM_OPEN without a file closes the clip now loaded, before the record's name is replaced.
  Send(w, window::ACM_OPEN);
  const std::string name = ValueText(b, false);
  const std::string found = FindFileOnRunPath(name);
  // When the search finds nothing, the name is kept as given and the control may try it itself.
  // The property then reads back that name, otherwise the found path.
  record->animationFile = found.empty() ? name : found;
  Send(w, window::ACM_OPEN, 0, reinterpret_cast<LPARAM>(record->animationFile.c_str()));
  return 0;
}

// --- date-time pickers and month calendars -----------------------------------------------------

int32_t CKazRuntimeApp::GetDateTimeProp(Descriptor* b, HWND w, int32_t code) {
  window::SYSTEMTIME t;
  switch (code) {
    case kPropText: {
      // A picker whose check box is cleared has no date, so the text reads as empty although the
      // window still has one.
      const bool valid = Send(w, window::DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&t)) == window::GDT_VALID;
      WindowText(b, valid ? window::GetWindowText(w) : std::string());
      return 0;
    }
    case kPropTime: {
      uint8_t* at = RecordBytes(b, 16);
      if (at == nullptr) return 0;
      // Here the picker's own answer is returned: 0 when the date is valid, 1 when the picker is
      // set to no date. In the latter case the record bytes are not touched.
      const auto answer = static_cast<int32_t>(Send(w, window::DTM_GETSYSTEMTIME, 0, reinterpret_cast<LPARAM>(&t)));
      if (answer == window::GDT_VALID) PutDateTime(at, t);
      return answer;
    }
    case kPropRange: {
      // Two full records of 16 bytes, the earliest date first and the latest at offset 16.
      uint8_t* at = RecordBytes(b, 32);
      if (at == nullptr) return 0;
      window::SYSTEMTIME range[2];
      Send(w, window::DTM_GETRANGE, 0, reinterpret_cast<LPARAM>(range));
      PutDateTime(at, range[0]);
      PutDateTime(at + 16, range[1]);
      return 0;
    }
    default:
      return 0;
  }
}

int CKazRuntimeApp::SetDateTimeProp(Descriptor* b, HWND w, int32_t code) {
  switch (code) {
    case kPropFormat: {
      const std::string format = ValueLayerText(b);
      Send(w, window::DTM_SETFORMAT, 0, reinterpret_cast<LPARAM>(format.c_str()));
      return 0;
    }
    case kPropTime: {
      const uint8_t* at = RecordBytes(b, 16);
      if (at == nullptr) return 1;
      window::SYSTEMTIME t = GetDateTime(at);
      // GDT_VALID also ticks the check box of a picker that has one, so setting a time always ends
      // the no-date state.
      Send(w, window::DTM_SETSYSTEMTIME, window::GDT_VALID, reinterpret_cast<LPARAM>(&t));
      return 0;
    }
    case kPropRange: {
      const uint8_t* at = RecordBytes(b, 32);
      if (at == nullptr) return 1;
      window::SYSTEMTIME range[2] = {GetDateTime(at), GetDateTime(at + 16)};
      // Both flags are passed, so the two limits are replaced together; the record has no way to
      // leave one open.
      Send(w, window::DTM_SETRANGE, window::GDTR_MIN | window::GDTR_MAX, reinterpret_cast<LPARAM>(range));
      return 0;
    }
    default:
      return 1;
  }
}

void CKazRuntimeApp::GetMonthCalProp(Descriptor* b, HWND w, int32_t code) {
  switch (code) {
    case kPropRange:
    case kPropSelRange: {
      // A calendar works in whole days, so each date takes 8 bytes here without the time part: two
      // of them make 16.
      uint8_t* at = RecordBytes(b, 16);
      if (at == nullptr) return;
      window::SYSTEMTIME range[2];
      Send(w, code == kPropRange ? window::MCM_GETRANGE : window::MCM_GETSELRANGE, 0, reinterpret_cast<LPARAM>(range));
      PutDate(at, range[0]);
      PutDate(at + 8, range[1]);
      return;
    }
    case kPropDate: {
      uint8_t* at = RecordBytes(b, 8);
      if (at == nullptr) return;
      window::SYSTEMTIME t;
      Send(w, window::MCM_GETCURSEL, 0, reinterpret_cast<LPARAM>(&t));
      PutDate(at, t);
      return;
    }
    case kPropMaxSelCount:
      Number(b, static_cast<int32_t>(Send(w, window::MCM_GETMAXSELCOUNT)));
      return;
    case kPropMonthDelta:
      Number(b, static_cast<int32_t>(Send(w, window::MCM_GETMONTHDELTA)));
      return;
    case kPropFirstDayOfWeek:
      // The low word is the day itself, and the high word only tells whether it departs from the
      // locale's setting, so it is masked off.
      Number(b, static_cast<int32_t>(Send(w, window::MCM_GETFIRSTDAYOFWEEK) & 0xFFFF));
      return;
    case kPropMonthRangeVisible:
    case kPropMonthRangeDayState: {
      // The record holds two dates of 8 bytes and, at offset 16, the number of months as a 16-bit
      // field: 18 bytes.
      uint8_t* at = RecordBytes(b, 18);
      if (at == nullptr) return;
      window::SYSTEMTIME range[2];
      const auto months = Send(w, window::MCM_GETMONTHRANGE,
                               code == kPropMonthRangeVisible ? window::GMR_VISIBLE : window::GMR_DAYSTATE,
                               reinterpret_cast<LPARAM>(range));
      PutDate(at, range[0]);
      PutDate(at + 8, range[1]);
      PutBig16(at + 16, static_cast<uint16_t>(months));
      return;
    }
    default:
      return;
  }
}

int CKazRuntimeApp::SetMonthCalProp(Descriptor* b, HWND w, int32_t code) {
  switch (code) {
    case kPropRange:
    case kPropSelRange: {
      const uint8_t* at = RecordBytes(b, 16);
      if (at == nullptr) return 1;
      window::SYSTEMTIME range[2] = {GetDate(at), GetDate(at + 8)};
      if (code == kPropRange) {
        Send(w, window::MCM_SETRANGE, window::GDTR_MIN | window::GDTR_MAX, reinterpret_cast<LPARAM>(range));
      } else {
        Send(w, window::MCM_SETSELRANGE, 0, reinterpret_cast<LPARAM>(range));
      }
      return 0;
    }
    case kPropDate: {
      const uint8_t* at = RecordBytes(b, 8);
      if (at == nullptr) return 1;
      window::SYSTEMTIME t = GetDate(at);
      Send(w, window::MCM_SETCURSEL, 0, reinterpret_cast<LPARAM>(&t));
      return 0;
    }
    case kPropMaxSelCount:
      Send(w, window::MCM_SETMAXSELCOUNT, static_cast<WPARAM>(Int(b)));
      return 0;
    case kPropMonthDelta:
      Send(w, window::MCM_SETMONTHDELTA, static_cast<WPARAM>(Int(b)));
      return 0;
    case kPropFirstDayOfWeek:
      Send(w, window::MCM_SETFIRSTDAYOFWEEK, 0, Int(b));
      return 0;
    case kPropDayState: {
      // The record starts with a 16-bit month count, followed by 14 blocks of 32 characters, one
      // per month: 2 + 14 * 32 = 450.
      const uint8_t* at = RecordBytes(b, 450);
      if (at == nullptr) return 1;
      window::SYSTEMTIME range[2];
      // GMR_DAYSTATE also counts the months shown only in part at either end. The calendar expects
      // one entry for each of them.
      const auto shown = static_cast<int32_t>(
          Send(w, window::MCM_GETMONTHRANGE, window::GMR_DAYSTATE, reinterpret_cast<LPARAM>(range)));
      if (shown <= 0) return 0;
      // The count given by the program is limited by the months on view and by the 14 blocks of
      // the record, so neither the record nor the vector is overrun. With 3 given and 5 on view,
      // the last two months stay without marks.
      const int32_t n = std::min<int32_t>({GetBig16(at), shown, 14});
      std::vector<uint32_t> states(static_cast<size_t>(shown), 0);
      for (int32_t k = 0; k < n; ++k) {
        const uint8_t* block = at + 2 + 32 * k;
        for (int d = 1; d <= 31; ++d) {
          // Day d is character d - 1 of the block and bit d - 1 of the mask: a '1' for day 15 sets
          // 1 << 14. The 32nd character of a block is not read.
          if (block[d - 1] == '1') states[k] |= 1u << (d - 1);
        }
      }
      // The number sent is that of the months on view and not of those filled in, as the calendar
      // requires the two to agree.
      Send(w, window::MCM_SETDAYSTATE, static_cast<WPARAM>(shown), reinterpret_cast<LPARAM>(states.data()));
      return 0;
    }
    default:
      return 1;
  }
}

// --- status bars, toolbars, timers -------------------------------------------------------------

namespace {

void LayOutParts(HWND w, const CKazStatusbarData& s) {
  std::vector<int32_t> edges;
  int32_t edge = 0;
  for (int32_t i = 0; i < s.sectionCount; ++i) {
    // The status bar takes right edges and not widths, so the widths are added up. A section
    // without a stored width counts as 0.
    edge += static_cast<size_t>(i) < s.sectionWidths.size() ? s.sectionWidths[i] : 0;
    // The last part gets -1, which stretches it to the right end of the bar. Widths 100, 50 and 80
    // give the edges 100, 150 and -1, so the last width has no effect on the layout.
    edges.push_back(i + 1 == s.sectionCount ? -1 : edge);
  }
  Send(w, window::SB_SETPARTS, static_cast<WPARAM>(edges.size()), reinterpret_cast<LPARAM>(edges.data()));
}

uint32_t DrawingFlags(int32_t popOut, int32_t noBorders) {
  return (popOut ? window::SBT_POPOUT : 0u) | (noBorders ? window::SBT_NOBORDERS : 0u);
}

// An index past the list reads as 0, so a section that was never set has no width and no flags. A
// negative index becomes very large in the cast and also gives 0.
int32_t At(const std::vector<int32_t>& v, int32_t i) { return static_cast<size_t>(i) < v.size() ? v[i] : 0; }

std::string SectionText(HWND w, int32_t section) {
  const auto length = static_cast<uint32_t>(Send(w, window::SB_GETTEXTLENGTH, static_cast<WPARAM>(section)));
  // The answer carries the length in its low word and the drawing type in its high word. One more
  // byte holds the terminator.
  std::vector<char> buffer((length & 0xFFFF) + 1, '\0');
  Send(w, window::SB_GETTEXT, static_cast<WPARAM>(section), reinterpret_cast<LPARAM>(buffer.data()));
  return buffer.data();
}

}  // namespace

void CKazRuntimeApp::GetStatusBarProp(Descriptor* b, HWND w, int32_t code, int32_t index) {
  auto* s = KindRecord<CKazStatusbarData>(w);
  if (s == nullptr) return;
  // These belong to the bar as a whole and are answered before a section is chosen, so they work
  // whatever the index is.
  switch (code) {
    case kPropSections:
      return Number(b, s->sectionCount);
    case kPropCurSection:
      return Number(b, s->currentSection);
    case kPropSimpleStatus:
      return ProgramText(b, s->simpleText, true);
    case kPropSimplePopout:
      return Flag(b, s->simplePopout != 0);
    case kPropSimpleNoborders:
      return Flag(b, s->simpleNoBorders != 0);
    default:
      break;
  }
  const int32_t section = index == -1 ? s->currentSection : index;
  if (section < 0 || section >= s->sectionCount) return;
  switch (code) {
    case kPropSectionWidth:
      Number(b, At(s->sectionWidths, section));
      break;
    case kPropSectionStatus:
      // The text is asked from the control, which is the only holder of it; widths and flags come
      // from the record.
      WindowText(b, SectionText(w, section));
      break;
    case kPropSectionPopout:
      Flag(b, At(s->sectionPopout, section) != 0);
      break;
    case kPropSectionNoborders:
      Flag(b, At(s->sectionNoBorders, section) != 0);
      break;
    default:
      break;
  }
}

int CKazRuntimeApp::SetStatusBarProp(Descriptor* b, HWND w, int32_t code, int32_t index) {
  auto* s = KindRecord<CKazStatusbarData>(w);
  if (s == nullptr) return 1;
  auto resendSimple = [&] {
    std::string text = window::Utf8FromWindows1252(s->simpleText);
    // 255 is the part number of simple mode, the single text across the whole bar. The message
    // sets text and look together, so a change to either one sends both.
    Send(w, window::SB_SETTEXT, 255 | DrawingFlags(s->simplePopout, s->simpleNoBorders),
         reinterpret_cast<LPARAM>(text.c_str()));
  };
  switch (code) {
    case kPropSections: {
      const int32_t v = Int(b);
      // The upper limit keeps real sections apart from 255, the number of the simple part, as they
      // count from 0. Other numbers are ignored and answered as done.
      if (v < 1 || v > 255 || v == s->sectionCount) return 0;
      // The lists grow but never shrink, so the widths and flags of removed sections return when
      // the count is raised again.
      for (auto* list : {&s->sectionWidths, &s->sectionPopout, &s->sectionNoBorders}) {
        if (list->size() < static_cast<size_t>(v)) list->resize(static_cast<size_t>(v), 0);
      }
      // The current section must stay inside the new count: with section 4 current and 3 sections
      // left it becomes 2.
      if (s->currentSection >= v) s->currentSection = v - 1;
      s->sectionCount = v;
      // A single section is shown as simple mode, which needs no layout. With more sections simple
      // mode has to be left before the parts are set out.
      if (v == 1) {
        Send(w, window::SB_SIMPLE, 1);
      } else {
        Send(w, window::SB_SIMPLE, 0);
        LayOutParts(w, *s);
      }
      return 0;
    }
    case kPropCurSection: {
      const int32_t v = Int(b);
      if (v >= 0 && v < s->sectionCount) s->currentSection = v;
      return 0;
    }
    case kPropSimpleStatus:
      s->simpleText = ValueText(b, true);
      resendSimple();
      return 0;
    case kPropSimplePopout:
      s->simplePopout = Int(b) != 0 ? 1 : 0;
      resendSimple();
      return 0;
    case kPropSimpleNoborders:
      s->simpleNoBorders = Int(b) != 0 ? 1 : 0;
      resendSimple();
      return 0;
    default:
      break;
  }
  const int32_t section = index == -1 ? s->currentSection : index;
  if (section < 0 || section >= s->sectionCount) return 1;
  // The section is known to exist, but the lists may still be shorter than the count. They are
  // extended so that the indexed writes below stay inside them.
  for (auto* list : {&s->sectionWidths, &s->sectionPopout, &s->sectionNoBorders}) {
    if (list->size() <= static_cast<size_t>(section)) list->resize(static_cast<size_t>(section) + 1, 0);
  }
  switch (code) {
    case kPropSectionWidth: {
      const int32_t v = Int(b);
      // In simple mode there are no parts to lay out, and a width must be positive; in both cases
      // the call is answered as done without storing anything.
      if (s->sectionCount == 1 || v <= 0) return 0;
      s->sectionWidths[section] = v;
      LayOutParts(w, *s);
      return 0;
    }
    case kPropSectionStatus: {
      // Setting a text also sets the drawing type, so the present type is read from the high word
      // first and sent along. Otherwise a popped-out section would turn plain when its text
      // changes.
      const auto type = static_cast<uint32_t>(Send(w, window::SB_GETTEXTLENGTH, static_cast<WPARAM>(section))) >> 16;
      const std::string text = ValueLayerText(b);
      Send(w, window::SB_SETTEXT, static_cast<WPARAM>(section) | (type & 0xFF00),
           reinterpret_cast<LPARAM>(text.c_str()));
      return 0;
    }
    case kPropSectionPopout:
    case kPropSectionNoborders: {
      (code == kPropSectionPopout ? s->sectionPopout : s->sectionNoBorders)[section] = Int(b) != 0 ? 1 : 0;
      // The look can only be changed together with the text, so the present text is read back and
      // sent again with the new flags.
      const std::string text = SectionText(w, section);
      Send(w, window::SB_SETTEXT,
           static_cast<WPARAM>(section) | DrawingFlags(s->sectionPopout[section], s->sectionNoBorders[section]),
           reinterpret_cast<LPARAM>(text.c_str()));
      return 0;
    }
    default:
      return 1;
  }
}

void CKazRuntimeApp::GetToolbarProp(Descriptor* b, HWND w, int32_t code, int32_t index) {
  auto* t = KindRecord<CKazToolbarData>(w);
  if (t == nullptr) return;
  if (code == kPropCurButton) return Number(b, t->currentButton);
  const int32_t i = index == -1 ? t->currentButton : index;
  if (i < 0 || i >= t->buttonCount) return;
  const CToolTipHandler& tips = t->toolTipHandler;
  window::TBBUTTON button;
  switch (code) {
    case kPropToolTipText:
      // The tip lists reach only as far as tips have been set, so a button beyond them reads as
      // empty text and, below, as not enabled.
      ProgramText(b, static_cast<size_t>(i) < tips.buttonTexts.size() ? tips.buttonTexts[i] : std::string(), true);
      break;
    case kPropToolTipEnabled:
      Flag(b, At(tips.buttonFlags, i) != 0);
      break;
    case kPropBtnState:
      Send(w, window::TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&button));
      // The bits are tested in this order, so a button that is both checked and pressed reads as
      // 1.
      Number(b, (button.fsState & window::TBSTATE_CHECKED)         ? 1
                : (button.fsState & window::TBSTATE_PRESSED)       ? 2
                : (button.fsState & window::TBSTATE_INDETERMINATE) ? 3
                                                                   : 0);
      break;
    case kPropBtnEnabled:
    case kPropBtnHidden:
      Send(w, window::TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&button));
      Flag(b, (button.fsState & (code == kPropBtnEnabled ? window::TBSTATE_ENABLED : window::TBSTATE_HIDDEN)) != 0);
      break;
    case kPropBtnText: {
      char text[81] = {};
      window::TBBUTTONINFO info;
      info.dwMask = window::TBIF_TEXT;
      info.pszText = text;
      info.cchText = sizeof text;
      // This message takes the button's command number, which is its position plus 1, while
      // TB_GETBUTTON above takes the position itself. On failure the value entry is left as it
      // was.
      if (Send(w, window::TB_GETBUTTONINFO, static_cast<WPARAM>(i + 1), reinterpret_cast<LPARAM>(&info)) != -1) {
        WindowText(b, std::string(text, strnlen(text, sizeof text)));
      }
      break;
    }
    default:
      break;
  }
}

int CKazRuntimeApp::SetToolbarProp(Descriptor* b, HWND w, int32_t code, int32_t index) {
  auto* t = KindRecord<CKazToolbarData>(w);
  if (t == nullptr) return 1;
  if (code == kPropCurButton) {
    const int32_t v = Int(b);
    if (v >= 0 && v < t->buttonCount) t->currentButton = v;
    return 0;
  }
  const int32_t i = index == -1 ? t->currentButton : index;
  if (i < 0 || i >= t->buttonCount) return 1;
  CToolTipHandler& tips = t->toolTipHandler;
  // Reads the state byte, lets the caller change it and writes it back only when it differs, so
  // the bits the caller leaves alone are kept and an equal state causes no repaint.
  auto state = [&](const std::function<uint8_t(uint8_t)>& change) {
    window::TBBUTTONINFO info;
    info.dwMask = window::TBIF_STATE;
    Send(w, window::TB_GETBUTTONINFO, static_cast<WPARAM>(i + 1), reinterpret_cast<LPARAM>(&info));
    const uint8_t after = change(info.fsState);
    if (after == info.fsState) return;
    info.fsState = after;
    Send(w, window::TB_SETBUTTONINFO, static_cast<WPARAM>(i + 1), reinterpret_cast<LPARAM>(&info));
  };
  switch (code) {
    case kPropToolTipText:
    case kPropToolTipEnabled: {
      // The change is made on copies long enough for this button, and both lists are handed over
      // together, since the handler takes texts and flags as a pair.
      std::vector<std::string> texts = tips.buttonTexts;
      std::vector<int32_t> flags = tips.buttonFlags;
      if (texts.size() <= static_cast<size_t>(i)) texts.resize(static_cast<size_t>(i) + 1);
      if (flags.size() <= static_cast<size_t>(i)) flags.resize(static_cast<size_t>(i) + 1, 0);
      if (code == kPropToolTipText)
        texts[i] = ValueText(b, true);
      else
        flags[i] = Int(b) != 0 ? 1 : 0;
      tips.SetButtonTips(texts, flags);
      return 0;
    }
    case kPropBtnState: {
      const int32_t v = Int(b);
      state([&](uint8_t s) {
        // The three states exclude each other, so all are cleared before one is set, and the
        // enabled and hidden bits stay. State 5 (enabled and checked) with value 2 becomes 4 and
        // then 6.
        s &= static_cast<uint8_t>(~(window::TBSTATE_CHECKED | window::TBSTATE_PRESSED | window::TBSTATE_INDETERMINATE));
        return static_cast<uint8_t>(s | (v == 1   ? window::TBSTATE_CHECKED
                                         : v == 2 ? window::TBSTATE_PRESSED
                                         : v == 3 ? window::TBSTATE_INDETERMINATE
                                                  : 0));
      });
      return 0;
    }
    case kPropBtnEnabled:
    case kPropBtnHidden: {
      const uint8_t bit = code == kPropBtnEnabled ? window::TBSTATE_ENABLED : window::TBSTATE_HIDDEN;
      const bool on = Int(b) != 0;
      // The two properties differ only in the bit, and neither touches the other: a hidden button
      // keeps its enabled state.
      state([&](uint8_t s) { return static_cast<uint8_t>(on ? s | bit : s & ~bit); });
      return 0;
    }
    case kPropBtnText: {
      std::string text = ValueLayerText(b);
      window::TBBUTTONINFO info;
      info.dwMask = window::TBIF_TEXT;
      info.pszText = text.data();
      Send(w, window::TB_SETBUTTONINFO, static_cast<WPARAM>(i + 1), reinterpret_cast<LPARAM>(&info));
      return 0;
    }
    default:
      return 1;
  }
}

void CKazRuntimeApp::GetTimerProp(Descriptor* b, HWND w, int32_t) {
  if (auto* t = KindRecord<CKazTimerData>(w)) Number(b, t->interval);
}

int CKazRuntimeApp::SetTimerProp(Descriptor* b, HWND w, int32_t) {
  auto* t = KindRecord<CKazTimerData>(w);
  if (t == nullptr) return 1;
  // The interval is only recorded here; starting and stopping the timer go through the Enabled
  // property in SetGeneralProp.
  t->interval = Int(b);
  return 0;
}

}  // namespace zep::kaz
