/*
 * Carries out the requests of a screen panel and collects what the user does in its controls.
 * Execute picks the target view from the request, then acts by the request's letter on a field
 * that is named by its position in that view's list. Messages come back two ways, through the
 * subclassed control windows into ControlMessage and through the parent view into
 * ViewNotification. Both turn them into queued events, which the program fetches one at a time
 * with PollEvent. The target view, the current field and the maps from windows to controls are
 * shared by these paths, so a control has to leave them before it is destroyed.
 */
#include "guife/panel_engine.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "guife/code_pages.h"
#include "guife/key_codes.h"
#include "platform/window/control_codes.h"
#include "platform/window/controls.h"
#include "platform/window/gdi.h"
#include "platform/window/keys.h"
#include "platform/window/menu.h"
#include "platform/window/messages.h"
#include "platform/window/metrics.h"
#include "platform/window/narrow.h"
#include "platform/window/styles.h"
#include "platform/window/window.h"

namespace zep::guife {

using namespace zep::window;
using prop::Prop;

namespace {

// A window procedure gets no object passed to it, so it finds the engine here. While this is null,
// control messages go straight to their original procedures.
PanelObject* thePanel = nullptr;
// The radio numbers of the whole front end.
uint16_t radioCounter = 0;
// The panel control behind each control window (a combo box's parts included).
std::unordered_map<HWND, PControl*>& ControlWindows() {
  static std::unordered_map<HWND, PControl*> windows;
  return windows;
}

// The library styles the panel definitions choose among.
constexpr uint32_t kControlStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
constexpr uint32_t kPlainBorderStyle = WS_BORDER;
constexpr uint32_t kPushButtonAltStyle = kControlStyle | BS_DEFPUSHBUTTON;
constexpr uint32_t kComboStyleA = CBS_SIMPLE;
constexpr uint32_t kComboStyleB = CBS_DROPDOWNLIST;
constexpr uint32_t kComboStyleC = CBS_DROPDOWN;
constexpr uint32_t kEditStyleA = ES_AUTOHSCROLL;
constexpr uint32_t kEditStyleB = ES_AUTOVSCROLL;
// The edge border is an extended style.
constexpr uint32_t kEdgeBorderExStyle = WS_EX_CLIENTEDGE;

LRESULT PassOn(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// WM_NCDESTROY is the last message a window gets. The entry is removed before the message is
// passed on, so that no pointer to the control stays behind under a handle that may be used again.
LRESULT PanelControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& windows = ControlWindows();
  auto it = windows.find(hwnd);
  if (it == windows.end() || message == WM_NCDESTROY) {
    if (it != windows.end()) windows.erase(it);
    return PassOn(hwnd, message, wParam, lParam);
  }
  if (thePanel != nullptr) return thePanel->ControlMessage(*it->second, hwnd, message, wParam, lParam);
  return PassOn(hwnd, message, wParam, lParam);
}

// Routes a window's messages through the panel first; the original procedure is kept per
// window (a combo box's edit and list keep their own).
std::unordered_map<HWND, WNDPROC>& OriginalProcs() {
  static std::unordered_map<HWND, WNDPROC> procs;
  return procs;
}

// The original procedure must be read before the new one is set; in the other order PassOn would
// call PanelControlProc again without end. The map keeps the control's address, which stays the
// same when its unique_ptr moves into the view's list.
void Subclass(PControl& control, HWND hwnd) {
  OriginalProcs()[hwnd] = reinterpret_cast<WNDPROC>(GetWindowLong(hwnd, GWL_WNDPROC));
  ControlWindows()[hwnd] = &control;
  SetWindowLong(hwnd, GWL_WNDPROC, reinterpret_cast<int64_t>(&PanelControlProc));
}

WNDPROC OriginalOf(HWND hwnd) {
  auto it = OriginalProcs().find(hwnd);
  return it != OriginalProcs().end() ? it->second : nullptr;
}

LRESULT PassOn(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const WNDPROC original = OriginalOf(hwnd);
  // The procedure was fetched above, so the last message still reaches it after its entry is gone.
  if (message == WM_NCDESTROY) OriginalProcs().erase(hwnd);
  return original != nullptr ? CallWindowProc(original, hwnd, message, wParam, lParam)
                             : DefWindowProc(hwnd, message, wParam, lParam);
}

const char* WindowClassOf(PanelControlKind kind) {
  switch (kind) {
    case PanelControlKind::kTextBox: return "Static";
    case PanelControlKind::kEditLine:
    case PanelControlKind::kEditBox: return "Edit";
    case PanelControlKind::kScrollBar: return "ScrollBar";
    case PanelControlKind::kListBox: return "ListBox";
    case PanelControlKind::kComboBox: return "ComboBox";
    default: return "Button";
  }
}

bool IsListPart(HWND hwnd) {
  std::string name;
  GetClassName(hwnd, name);
  return name == "ComboLBox" || name == "ListBox";
}

// The index counts from 0 and is -1 when nothing is selected.
int32_t CurrentSelection(const PControl& control) {
  const UINT get = control.Kind() == PanelControlKind::kListBox ? LB_GETCURSEL : CB_GETCURSEL;
  return static_cast<int32_t>(SendMessage(control.hwnd, get, 0, 0));
}

}  // namespace

PanelObject* ThePanel() { return thePanel; }

PanelObject::PanelObject(PanelHost& host, PanelFont font) : host_(host), font_(font) { thePanel = this; }

PanelObject::~PanelObject() {
  // The controls' windows go first, their messages no longer reaching the engine.
  thePanel = nullptr;
  current_ = previous_ = nullptr;
  views_.clear();
  for (HBRUSH& b : brushes_) {
    if (b != 0) DeleteObject(b);
  }
  // These menus were built but not yet put on the bar, so no window owns them. Installed ones are
  // no longer in this list.
  for (const PendingMenu& m : pendingMenus_) DestroyMenu(m.menu);
}

void PanelObject::MakeBrushes() {
  // Brush i has colour i. ViewNotification depends on this pairing when it looks up the background
  // colour that goes with a control's brush.
  for (int i = 0; i < 16; ++i) {
    if (brushes_[i] != 0) DeleteObject(brushes_[i]);
    brushes_[i] = CreateSolidBrush(colours_[i]);
  }
}

// --- requests ---

int32_t PanelObject::Execute(uint8_t* request, size_t size) {
  // Without a font no frame can be computed, so the request is refused with 1, as is a block that
  // does not fit. Requests that get through return 0, except 'S', which returns 1 as well.
  if (font_.font == 0) return 1;
  PanelBlock block{request, size};
  if (!PanelRequestFits(block)) return 1;
  uint32_t view = 0;
  // The handle starts at an odd offset, so it is copied bytewise and not read through a pointer.
  std::memcpy(&view, request + 1, 4);
  // With target_ at 0, FieldAt finds no field, and the field requests that follow end without
  // effect.
  target_ = IsWindow(view) ? view : 0;
  // Views that have gone took their controls' windows with them.
  for (auto it = views_.begin(); it != views_.end();) {
    if (IsWindow(it->first)) {
      ++it;
      continue;
    }
    // current_ and previous_ are plain pointers into these lists and must be cleared before the
    // controls are freed.
    for (auto& c : it->second) Forget(c.get());
    it = views_.erase(it);
  }
  const uint8_t letter = block.Letter();
  PControl* field = nullptr;
  // Looks up the field whose number stands at byte 5 and keeps it in field for the rest of the
  // case. A number that is 0 or too large gives null, and the request is ignored.
  auto named = [&]() { return field = FieldAt(block, 5); };
  switch (letter) {
    case 'C': CreateField(block); break;
    case 'P': std::memcpy(attributes_, request + 5, sizeof attributes_); break;
    case 'o':
      for (size_t i = 0; i < kPanelOptionCount; ++i) options_[i] = block.Flag(5 + i);
      break;
    case 'a': ChangeAttribute(block); break;
    case 'G': PollEvent(block); break;
    case 'R': events_.clear(); break;
    case 'F': SetFocusField(block); break;
    case 'T': SetText(block, true); break;
    case 't': SetText(block, false); break;
    case 'g': GetText(block); break;
    case 'z': GetLines(block); break;
    case '3':
      if (named() && field->IsEntry()) {
        // The request counts characters from 1 and the control from 0: position 5 is sent as 4.
        // Both ends are equal, so the caret moves and nothing is selected.
        const WPARAM p = static_cast<WPARAM>(block.Number(7)) - 1;
        SendMessage(field->hwnd, EM_SETSEL, p, static_cast<LPARAM>(p));
      }
      break;
    case '4':
      if (named() && field->IsEntry()) {
        const LRESULT selection = SendMessage(field->hwnd, EM_GETSEL, 0, 0);
        // The low half is the start of the selection and the high half its end, both as the
        // control counts them, from 0.
        block.PutNumber(7, LOWORD(static_cast<uint64_t>(selection)));
        block.PutNumber(9, HIWORD(static_cast<uint64_t>(selection)));
      }
      break;
    case 'l': FillList(block); break;
    case 'h':
      if (named() && field->IsList()) {
        const UINT select = field->Kind() == PanelControlKind::kListBox ? LB_SETCURSEL : CB_SETCURSEL;
        SendMessage(field->hwnd, select, block.Number(7), 0);
      }
      break;
    case 's':
      // This request has its field number at byte 13, not 5. Its scroll values stand where a field
      // definition has them, so SetScrollValues serves both.
      if ((field = FieldAt(block, 13)) != nullptr && field->Kind() == PanelControlKind::kScrollBar) {
        SetScrollValues(*field, block);
      }
      break;
    case 'b':
      if (named() && field->Kind() == PanelControlKind::kScrollBar) SetScrollPosition(*field, block.Number(7));
      break;
    case 'M':
    case 'U':
      if (named() && field->IsCheckable()) SendMessage(field->hwnd, BM_SETCHECK, letter == 'M' ? 1 : 0, 0);
      break;
    case 'E':
    case 'D':
      if (named()) EnableWindow(field->hwnd, letter == 'E');
      break;
    case '7':
      if (named()) ShowWindow(field->hwnd, SW_SHOW);
      break;
    case 'H':
      if (named()) ShowWindow(field->hwnd, SW_HIDE);
      break;
    case '8':
      if (target_ != 0) {
        // This goes through all direct child windows of the view, whether they are panel fields or
        // not. Hiding a window does not change the sibling order, so the walk stays valid.
        for (HWND child = GetWindow(target_, GW_CHILD); child != 0; child = GetWindow(child, GW_HWNDNEXT)) {
          ShowWindow(child, SW_HIDE);
        }
      }
      break;
    case 'Z': DeleteField(block); break;
    case '1':
    case '2':
      if (target_ != 0) EnableWindow(target_, letter == '1');
      break;
    case 'A':
      if (target_ != 0) SendMessage(target_, WM_SETREDRAW, 0, 0);
      break;
    case 'B':
      if (target_ != 0) {
        SendMessage(target_, WM_SETREDRAW, 1, 0);
        // What changed while drawing was off was not painted, so the view and its children are
        // marked for painting once drawing is on again.
        RedrawWindow(target_, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
      }
      break;
    case 'S':
      // With no current field, the next poll reports the field that has the focus even if it was
      // reported before.
      current_ = nullptr;
      if (target_ != 0) ShowWindow(target_, SW_SHOW);
      return 1;
    case '6': host_.PanelBeep(); break;
    case 'p': BuildMenu(block); break;
    case 'm': InstallMenus(); break;
    case 'r': ClearMenuBar(); break;
    case '5': InstallEmptyMenu(); break;
    case 'e':
    case 'd':
    case 'c':
    case 'u': {
      HMENU menu = MenuAt(block.Number(5));
      const int item = block.Number(7);
      // Menu and item numbers count from 1, while MF_BYPOSITION counts from 0. Separators take up
      // a position too.
      if (menu == 0 || item < 1 || item > GetMenuItemCount(menu)) break;
      if (letter == 'e' || letter == 'd') {
        EnableMenuItem(menu, static_cast<UINT>(item - 1), MF_BYPOSITION | (letter == 'e' ? MF_ENABLED : MF_GRAYED));
      } else {
        CheckMenuItem(menu, static_cast<UINT>(item - 1), MF_BYPOSITION | (letter == 'c' ? MF_CHECKED : MF_UNCHECKED));
      }
      break;
    }
    case 'O': PopUpMenu(block); break;
    default: break;
  }
  return 0;
}

// A view whose list is empty is treated like a view without a list. FieldNumberOf needs this to
// tell that the target has no fields at all.
PanelObject::ControlList* PanelObject::TargetList() {
  if (target_ == 0) return nullptr;
  auto it = views_.find(target_);
  return it != views_.end() && !it->second.empty() ? &it->second : nullptr;
}

const std::vector<std::unique_ptr<PControl>>* PanelObject::Controls(HWND view) const {
  auto it = views_.find(view);
  return it != views_.end() ? &it->second : nullptr;
}

// A field number is the place in the list plus one and not a lasting identity: deleting a field
// renumbers those after it.
PControl* PanelObject::FieldAt(const PanelBlock& block, size_t at) {
  ControlList* list = TargetList();
  const uint16_t number = block.Number(at);
  if (list == nullptr || number < 1 || number > list->size()) return nullptr;
  return (*list)[number - 1u].get();
}

// There are three kinds of answer: -1 when the target view has no fields, 0 when it has some but
// not this control, else the number from 1 on. Queue drops the event for -1 but sends it with
// number 0 for the second case.
int PanelObject::FieldNumberOf(const PControl* control) {
  ControlList* list = TargetList();
  if (list == nullptr) return -1;
  for (size_t i = 0; i < list->size(); ++i) {
    if ((*list)[i].get() == control) return static_cast<int>(i + 1);
  }
  return 0;
}

// Numbers are stored high byte first: field 258 becomes 1 in e[2] and 2 in e[3]. The field number
// is worked out when the event is queued, against the target view of that moment, and is not
// changed if fields are deleted before the program polls. e[1] stays 0.
void PanelObject::Queue(uint8_t kind, const PControl* control, uint16_t key, uint16_t value, uint16_t second) {
  int number = 0;
  if (control != nullptr) {
    number = FieldNumberOf(control);
    if (number < 0) return;  // the target view has no controls
  }
  PanelEvent e{};
  e[0] = kind;
  e[2] = static_cast<uint8_t>(number >> 8);
  e[3] = static_cast<uint8_t>(number);
  e[4] = static_cast<uint8_t>(key >> 8);
  e[5] = static_cast<uint8_t>(key);
  e[6] = static_cast<uint8_t>(value >> 8);
  e[7] = static_cast<uint8_t>(value);
  e[8] = static_cast<uint8_t>(second >> 8);
  e[9] = static_cast<uint8_t>(second);
  events_.push_back(e);
}

void PanelObject::Forget(PControl* control) {
  if (current_ == control) current_ = nullptr;
  if (previous_ == control) previous_ = nullptr;
}

// --- texts ---

bool PanelObject::OemToAnsiForTexts() const {
  return (host_.PanelTermInfo().ConversionFlags() & kConvertOemToAnsi) &&
         host_.PanelProperties().Value(Prop::kFullOemToAnsiConversions) != 0;
}

// Texts into controls go OEM to ANSI when the terminal asks for it and the font is no OEM
// font, or ANSI to OEM for an OEM font when the terminal asks for that; texts read back go the
// other way under the same conditions.
void PanelObject::ConvertText(std::string& text, bool toDisplay) const {
  // The flag for OEM to ANSI is looked at first; when it is set but its other conditions fail, the
  // second flag is not tried and the text stays as it is. The conversion works in place, byte for
  // byte, so the length of a text does not change.
  const uint8_t flags = host_.PanelTermInfo().ConversionFlags();
  bool oemToAnsi = false;
  if (flags & kConvertOemToAnsi) {
    if (host_.PanelFontIsOem() || !OemToAnsiForTexts()) return;
    oemToAnsi = toDisplay;
  } else if ((flags & kConvertAnsiToOemForOemFont) && host_.PanelFontIsOem()) {
    oemToAnsi = !toDisplay;
  } else {
    return;
  }
  if (oemToAnsi) {
    OemToAnsi(text.data(), text.data(), text.size());
  } else {
    AnsiToOem(text.data(), text.data(), text.size());
  }
}

void PanelObject::SetControlText(PControl& control, const std::string& ansi) {
  // Texts are single-byte inside the engine and UTF-8 at the window layer. Keeping the change here
  // and in ControlText lets the callers count and cut characters as bytes.
  SetWindowText(control.hwnd, Utf8FromWindows1252(ansi));
}

std::string PanelObject::ControlText(const PControl& control) const {
  return Windows1252FromUtf8(GetWindowText(control.hwnd));
}

// --- field definitions ---

void PanelObject::Colour(PControl& control, int attribute, int foregroundOption, int backgroundOption) {
  if (options_[foregroundOption]) {
    const int f = ForegroundIndex(attributes_, attribute);
    control.hasForeground = true;
    // A negative index means the attribute names no palette colour, and black is used.
    control.foreground = f < 0 ? RGB(0, 0, 0) : colours_[f];
  }
  if (options_[backgroundOption]) {
    const HBRUSH b = brushes_[BackgroundIndex(attributes_, attribute)];
    if (b != 0) control.background = b;
  }
}

void PanelObject::EnableRule(PControl& control, const PanelBlock& block, size_t enabledAt, size_t disabledAt,
                             int foregroundOption, int backgroundOption) {
  // The definition has one attribute for the enabled and one for the disabled state. Byte 59
  // decides both which of them gives the colours and whether the window is enabled.
  const bool enabled = block.Flag(59);
  const int attribute = block.Byte(enabled ? enabledAt : disabledAt);
  if (!enabled) EnableWindow(control.hwnd, false);
  Colour(control, attribute, foregroundOption, backgroundOption);
}

// Works in two stages. The switch reads what differs by kind: styles, size and the byte positions
// of later values. The common part then makes the window, colours it, sets font and label and adds
// the control to the view. The order matters, since a control without a window is never listed.
void PanelObject::CreateField(PanelBlock& block) {
  GuifeProperties& p = host_.PanelProperties();
  const bool threeD = p.Value(Prop::kTavlinControls3D) != 0;
  const bool staticBorder = p.Value(Prop::kTavlinStaticControlsBorder) != 0;
  int32_t width = block.Number(11);
  int32_t row = block.Number(19);
  int32_t column = block.Number(21);
  const uint8_t kind = block.Byte(60);
  // At least 1, because the cell size is a divisor in the lines below.
  const int32_t charW = std::max(font_.width, 1), charH = std::max(font_.height, 1);
  uint32_t style = threeD ? kControlStyle : kControlStyle | kPlainBorderStyle;
  uint32_t exStyle = 0;
  // Scroll bar thickness in whole cells, rounded up: a bar of 17 pixels with characters of 8 takes
  // (17 + 7) / 8 = 3 columns.
  const int32_t sbw = (GetSystemMetrics(SM_CXVSCROLL) + charW - 1) / charW;
  const int32_t sbh = (GetSystemMetrics(SM_CYHSCROLL) + charH - 1) / charH;

  std::unique_ptr<PControl> c;
  int fg = -1, bg = -1;
  size_t enabledAt = 0, disabledAt = 0;
  bool label = false;
  size_t mAt = 0, pAt = 0, qAt = 0, tAt = 0;
  int32_t textLimit = -1;
  switch (kind) {
    case 'X': case 'N': case 'D': case 'T': {
      // The flag that makes the field display-only stands at a different byte for each of these
      // kinds. When it is set the field becomes a static text without separate enabled and
      // disabled attributes.
      const size_t displayAt = kind == 'X' ? 95 : kind == 'N' ? 90 : 89;
      fg = 0, bg = 1;
      if (block.Flag(displayAt)) {
        style = kControlStyle | SS_LEFT | (staticBorder ? 0 : kPlainBorderStyle);
        if (staticBorder) exStyle = kEdgeBorderExStyle;
        c = std::make_unique<PControl>(PanelControlKind::kTextBox, column, row, width, 1, staticBorder);
      } else {
        style |= ES_AUTOHSCROLL;
        if (threeD) exStyle = kEdgeBorderExStyle;
        c = std::make_unique<PControl>(PanelControlKind::kEditLine, column, row, width, 1, threeD);
        enabledAt = 75, disabledAt = 87;
      }
      break;
    }
    case 'C':
      // BS_CHECKBOX does not toggle by itself. A click is just reported, and the mark changes when
      // the program sends 'M' or 'U'; the radio button below works the same way.
      style = kControlStyle | BS_CHECKBOX | BS_NOTIFY;
      c = std::make_unique<PControl>(PanelControlKind::kCheckBox, column, row, width, 1, false);
      label = true, mAt = 72, pAt = 76, qAt = 78, tAt = 82;
      enabledAt = 69, disabledAt = 70, fg = 3, bg = 4;
      break;
    case 'P':
      style = block.Flag(76) ? kPushButtonAltStyle : kControlStyle | BS_PUSHBUTTON;
      c = std::make_unique<PControl>(PanelControlKind::kPushButton, column, row, width, 1, block.Flag(74));
      label = true, mAt = 73, pAt = 81, qAt = 77, tAt = 85;
      break;
    case 'R':
      style = kControlStyle | BS_RADIOBUTTON | BS_NOTIFY;
      c = std::make_unique<PControl>(PanelControlKind::kRadioButton, column, row, width, 1, false);
      label = true, mAt = 72, pAt = 79, qAt = 92, tAt = 136;
      enabledAt = 69, disabledAt = 70, fg = 6, bg = 7;
      break;
    case 'S': {
      const int32_t length = block.Number(68);
      int32_t w = 0, h = 0;
      if (block.Byte(78) == 'V') {
        // The length grows by two cells along the bar: 10 gives 12. Across, the bar is one cell
        // or, with the flag at byte 87, the system's thickness in cells.
        w = block.Flag(87) ? sbw : 1, h = length + 2;
        style = WS_CHILD | WS_VISIBLE | SBS_VERT;
      } else {
        w = length + 2, h = block.Flag(87) ? sbh : 1;
        style = WS_CHILD | WS_VISIBLE | SBS_HORZ;
      }
      c = std::make_unique<PControl>(PanelControlKind::kScrollBar, column, row, w, h, false);
      enabledAt = 75, disabledAt = 77, fg = 16, bg = 17;
      break;
    }
    case 'L': {
      style = kControlStyle;
      const int32_t lines = block.Number(68);
      PanelControlKind listKind = PanelControlKind::kComboBox;
      // The tests run from the drop-down forms to the fixed ones. Byte 80 set gives a drop-down,
      // with an entry part if byte 86 is set too and a plain choice if not. Otherwise 'N' in byte
      // 86 gives a list box, and anything else a combo box whose list is always open.
      if (block.Flag(80)) {
        if (block.Flag(86)) {
          width += sbw;
          style |= kComboStyleC;
        } else {
          if (block.Flag(73)) width += sbw;
          style |= kComboStyleB;
        }
        style |= WS_VSCROLL;
      } else if (block.Byte(86) == 'N') {
        listKind = PanelControlKind::kListBox;
        if (block.Flag(81)) {
          exStyle = kEdgeBorderExStyle;
          ++column, ++row;
        }
        if (block.Flag(73)) {
          width += sbw;
          style |= WS_VSCROLL;
        }
        // Without LBS_NOTIFY the list box would not tell its parent about selections and
        // double-clicks, and ViewNotification would have nothing to report.
        style |= LBS_NOTIFY;
      } else {
        width += sbw;
        style |= kComboStyleA | WS_VSCROLL;
      }
      c = std::make_unique<PControl>(listKind, column, row, width, lines, false);
      enabledAt = 74, disabledAt = 76, fg = 10, bg = 11;
      break;
    }
    case 'M': {
      int32_t lines = block.Number(68);
      style |= ES_MULTILINE | ES_WANTRETURN;
      const uint8_t bars = block.Byte(88);
      // A scroll bar takes its room from the inside of the window, so the field is made larger by
      // the bar's cells and the text area keeps its defined size.
      if (bars == 'V' || bars == 'B') style |= WS_VSCROLL, width += sbw;
      if (bars == 'H' || bars == 'B') style |= WS_HSCROLL, lines += sbh;
      if (block.Flag(91)) ++column, ++row;
      if (block.Flag(89)) style |= kEditStyleA;
      if (block.Flag(79)) style |= kEditStyleB;
      if (threeD) exStyle = kEdgeBorderExStyle;
      c = std::make_unique<PControl>(PanelControlKind::kEditBox, column, row, width, lines, threeD);
      enabledAt = 77, disabledAt = 87, fg = 13, bg = 14;
      textLimit = static_cast<int32_t>(block.Number(74)) * block.Number(72);
      break;
    }
    // An unknown kind leaves c empty. Nothing is made, and the request still gets the unchanged
    // field count back.
    default:
      break;
  }
  if (c && target_ != 0) {
    const RECT frame = c->ComputeFrame(MetricsFor(font_.font, charW, charH, host_.PanelFontWidthCorrection()));
    c->hwnd = CreateWindowEx(exStyle, WindowClassOf(c->Kind()), "", style, frame.left, frame.top, frame.Width(),
                             frame.Height(), target_, 0);
  }
  // If the view is gone or the window could not be made, the control is freed at the end of the
  // function and takes no field number.
  if (c && c->hwnd != 0) {
    PControl& control = *c;
    if (control.Kind() == PanelControlKind::kTextBox) {
      Colour(control, block.Byte(87), fg, bg);
    } else if (control.Kind() == PanelControlKind::kRadioButton) {
      for (const auto& other : views_[target_]) {
        // A number already carried by a radio button of this view is stepped over. The counter is
        // shared by all views and starts again at 0 after 65535. Indexing views_ also makes the
        // list for the first field of a view.
        if (other->Kind() == PanelControlKind::kRadioButton && other->radioNumber == radioCounter) ++radioCounter;
      }
      control.radioNumber = radioCounter++;
      EnableRule(control, block, enabledAt, disabledAt, fg, bg);
    } else if (control.Kind() == PanelControlKind::kPushButton) {
      if (!block.Flag(59)) EnableWindow(control.hwnd, false);
    } else if (fg >= 0 && control.Kind() != PanelControlKind::kCheckBox) {
      EnableRule(control, block, enabledAt, disabledAt, fg, bg);
    }
    control.ApplyTerminalFont(font_.font, options_);
    if (label) {
      std::string text = PanelLabel(block.Byte(mAt), block.Number(pAt), block.data + tAt, block.Number(qAt));
      ConvertText(text, true);
      SetControlText(control, text);
    }
    if (control.Kind() == PanelControlKind::kCheckBox) EnableRule(control, block, enabledAt, disabledAt, fg, bg);
    if (control.Kind() == PanelControlKind::kScrollBar) SetScrollValues(control, block);
    // The limit is still -1 for kinds other than the edit box, so they do not get the message.
    if (textLimit >= 0) SendMessage(control.hwnd, EM_LIMITTEXT, static_cast<WPARAM>(textLimit), 0);
    // Subclassing waits until the control is set up, so the messages sent above go directly to the
    // library's procedure and not through the key and click handling.
    Subclass(control, control.hwnd);
    if (control.Kind() == PanelControlKind::kComboBox) {
      // The parts of a combo box are windows of their own that take keys and clicks. They are
      // mapped to the same control, so what happens in them counts for the one field.
      for (HWND part = GetWindow(control.hwnd, GW_CHILD); part != 0; part = GetWindow(part, GW_HWNDNEXT)) {
        Subclass(control, part);
      }
    }
    views_[target_].push_back(std::move(c));
  }
  ControlList* list = TargetList();
  // Because the new field was added at the end, the count is also its number. It is 0 when the
  // view has no fields.
  block.PutNumber(11, static_cast<uint16_t>(list != nullptr ? list->size() : 0));
}

void PanelObject::ChangeAttribute(const PanelBlock& block) {
  PControl* control = FieldAt(block, 5);
  int fg = 0, bg = 0;
  // The field is found by its number, but the pair of colour options comes from the kind letter in
  // the request, not from the control.
  if (control == nullptr || !ColourOptionsOfKind(block.Byte(8), fg, bg)) return;
  const int attribute = block.Byte(7);
  bool changed = false;
  if (options_[fg]) {
    const int f = ForegroundIndex(attributes_, attribute);
    const COLORREF colour = f < 0 ? RGB(0, 0, 0) : colours_[f];
    if (!control->hasForeground || colour != control->foreground) {
      control->hasForeground = true;
      control->foreground = colour;
      changed = true;
    }
  }
  if (options_[bg] && brushes_[BackgroundIndex(attributes_, attribute)] != control->background) {
    control->background = brushes_[BackgroundIndex(attributes_, attribute)];
    changed = true;
  }
  // The control asks for its colours when it paints, through the colour messages in
  // ViewNotification, so new ones show after a repaint. With nothing changed the repaint is
  // spared.
  if (changed) InvalidateRect(control->hwnd, nullptr, true);
}

// --- fonts ---

void PanelObject::RelayoutControls(HWND view, PanelFont font) {
  auto it = views_.find(view);
  if (it == views_.end()) return;
  const FrameMetrics m = MetricsFor(font.font, std::max(font.width, 1), std::max(font.height, 1),
                                    host_.PanelFontWidthCorrection());
  for (auto& c : it->second) {
    const RECT frame = c->ComputeFrame(m);
    // The controls move only if the new cell differs from the one in font_, so font_ must still
    // hold the earlier font during this call. The font itself is applied in either case.
    if (font.width != font_.width || font.height != font_.height) {
      MoveWindow(c->hwnd, frame.left, frame.top, frame.Width(), frame.Height(), true);
    }
    c->ApplyTerminalFont(font.font, options_);
  }
}

void PanelObject::ApplyFontToControls(HWND view, HFONT font) {
  auto it = views_.find(view);
  if (it == views_.end()) return;
  for (auto& c : it->second) c->ApplyTerminalFont(font, options_);
}

// --- field commands ---

void PanelObject::PollEvent(PanelBlock& block) {
  // Queued events go first, one for each poll. When there are none, the focus is compared with the
  // last known field and a change is reported as event 2. If that has not changed either, the
  // answer is event 0 with 0xFFFF as field number.
  if (!events_.empty()) {
    std::memcpy(block.data + 5, events_.front().data(), kPanelEventSize);
    events_.pop_front();
    return;
  }
  ControlList* list = TargetList();
  const HWND focus = GetFocus();
  if (list != nullptr && focus != 0) {
    for (size_t i = 0; i < list->size(); ++i) {
      PControl* c = (*list)[i].get();
      // The focus can be in the entry part of a combo box, which is a child of the control's
      // window.
      if (c->hwnd != focus && !IsChild(c->hwnd, focus)) continue;
      // This field was reported or set before, so it is no news.
      if (c == current_) break;
      block.data[5] = 2;
      block.PutNumber(7, static_cast<uint16_t>(i + 1));
      previous_ = current_;
      current_ = c;
      return;
    }
  }
  block.data[5] = 0;
  block.PutNumber(7, 0xFFFF);
}

// Changes just the engine's record; the keyboard focus stays where it is. A key that leaves the
// panel uses this with null.
void PanelObject::SetFocusTo(PControl* control) {
  previous_ = current_;
  current_ = control;
}

void PanelObject::SetFocusField(const PanelBlock& block) {
  PControl* control = FieldAt(block, 5);
  // The field set here becomes current at once, so the next poll does not report a focus the
  // program asked for itself. Without an active window the focus is left alone and no field is
  // current, so a later poll reports the field once it does get the focus.
  if (control != nullptr && GetActiveWindow() != 0) {
    if (GetFocus() != control->hwnd) SetFocus(control->hwnd);
  } else {
    control = nullptr;
  }
  SetFocusTo(control);
}

bool PanelObject::RefocusField() {
  if (current_ == nullptr || !IsWindow(current_->hwnd)) return false;
  SetFocus(current_->hwnd);
  return true;
}

void PanelObject::SetText(const PanelBlock& block, bool onlyWhenDifferent) {
  PControl* control = FieldAt(block, 5);
  if (control == nullptr) return;
  const char* start = reinterpret_cast<const char*>(block.data + 7);
  const size_t room = std::min(block.size - 7, kPanelTextLimit);
  const void* nul = std::memchr(start, 0, room);
  // The text ends at the first NUL or, if there is none, at the end of the room, which is the
  // smaller of the block's rest and the text limit.
  std::string text(start, nul != nullptr ? static_cast<const char*>(nul) - start : room);
  ConvertText(text, true);
  // The comparison comes after the conversion, because the control holds converted text. 'T'
  // leaves an equal text untouched, while 't' writes it in any case.
  if (onlyWhenDifferent && ControlText(*control) == text) return;
  SetControlText(*control, text);
}

void PanelObject::GetText(PanelBlock& block) {
  PControl* control = FieldAt(block, 5);
  if (control == nullptr) return;
  const size_t length = block.Number(7);
  std::string text = ControlText(*control).substr(0, length);
  ConvertText(text, false);
  // The copy below takes exactly length bytes, so the result must be that long even when the
  // control's text is shorter.
  const std::string out = FixedWidthText(text, length);
  std::memcpy(block.data + 11, out.data(), length);
}

void PanelObject::GetLines(PanelBlock& block) {
  PControl* control = FieldAt(block, 5);
  if (control == nullptr) return;
  const size_t total = block.Number(7);
  std::string text = ControlText(*control).substr(0, total);
  ConvertText(text, false);
  const std::string out = FixedWidthLines(text, total, block.Number(9));
  std::memcpy(block.data + 11, out.data(), total);
}

void PanelObject::FillList(const PanelBlock& block) {
  PControl* control = FieldAt(block, 5);
  if (control == nullptr || !control->IsList()) return;
  const bool list = control->Kind() == PanelControlKind::kListBox;
  // Drawing is off while the list is emptied and refilled, which saves a repaint for each item. It
  // has to be switched on again before the final repaint is asked for.
  SendMessage(control->hwnd, WM_SETREDRAW, 0, 0);
  SendMessage(control->hwnd, list ? LB_RESETCONTENT : CB_RESETCONTENT, 0, 0);
  // The loop takes a copy of each item because the conversion changes it in place.
  for (std::string item : ListItems(block.data + 11, block.Number(7), block.Number(9))) {
    ConvertText(item, true);
    const std::string utf8 = Utf8FromWindows1252(item);
    SendMessage(control->hwnd, list ? LB_ADDSTRING : CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(utf8.c_str()));
  }
  SendMessage(control->hwnd, WM_SETREDRAW, 1, 0);
  InvalidateRect(control->hwnd, nullptr, true);
}

// The four scroll values in the order the definition gives them: minimum, maximum, line step
// and page step; the position starts at the minimum.
void PanelObject::SetScrollValues(PControl& control, const PanelBlock& block) {
  control.minimum = block.Number(85);
  control.maximum = block.Number(83);
  // A step of 0 in the definition is raised to 1, so that the arrows and page areas still move the
  // bar.
  control.lineStep = std::max<int32_t>(1, block.Number(72));
  control.pageStep = std::max<int32_t>(1, block.Number(81));
  SetScrollRange(control.hwnd, SB_CTL, control.minimum, control.maximum, false);
  // The position is read back after the range is set and brought inside it: 0 becomes 5 for a
  // range of 5 to 20.
  SetScrollPosition(control, GetScrollPos(control.hwnd, SB_CTL));
}

void PanelObject::SetScrollPosition(PControl& control, int32_t position) {
  // The range may be given with the larger number first, and std::clamp needs its lower bound
  // first. No event is queued here, unlike in ScrollBarMoved, since the change comes from the
  // program.
  position = std::clamp(position, std::min(control.minimum, control.maximum), std::max(control.minimum, control.maximum));
  SetScrollPos(control.hwnd, SB_CTL, position, true);
}

void PanelObject::DeleteField(const PanelBlock& block) {
  ControlList* list = TargetList();
  PControl* control = FieldAt(block, 5);
  if (control == nullptr) return;
  Forget(control);
  // Erasing frees the control, whose destructor destroys the window. The fields behind it move up:
  // after field 2 is deleted, the old field 3 answers to 2. Forget must come before, while the
  // pointer is still valid.
  list->erase(list->begin() + (block.Number(5) - 1));
}

// --- events from the controls ---

void PanelObject::ControlClicked(PControl& control) { Queue(1, &control, 0, 0, 0); }

void PanelObject::ControlValueChanged(int32_t value, PControl& control) {
  // The value is sent as 16 bits, so a selection of -1 arrives as 0xFFFF.
  Queue(1, &control, 0, static_cast<uint16_t>(value), 0);
}

void PanelObject::ControlValueActivated(int32_t value, PControl& control) {
  Queue(6, &control, 0, static_cast<uint16_t>(value), 0);
}

void PanelObject::ControlDoubleClicked(PControl& control, uint8_t kind) { Queue(kind, &control, 0, 0, 0); }

// Works out the wanted position, limits it to the range and reports it if the bar really moved.
// From 95 with a page step of 10 and a range up to 100, the next position is 100 and not 105. The
// control's position is set here because a scroll bar control merely notifies and does not move
// itself.
void PanelObject::ScrollBarMoved(PControl& control, int code, int32_t thumb) {
  const int32_t low = std::min(control.minimum, control.maximum), high = std::max(control.minimum, control.maximum);
  const int32_t now = GetScrollPos(control.hwnd, SB_CTL);
  int32_t next = now;
  switch (code) {
    case SB_LINEUP: next = now - control.lineStep; break;
    case SB_LINEDOWN: next = now + control.lineStep; break;
    case SB_PAGEUP: next = now - control.pageStep; break;
    case SB_PAGEDOWN: next = now + control.pageStep; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: next = thumb; break;
    case SB_TOP: next = low; break;
    case SB_BOTTOM: next = high; break;
    // Other codes, such as the one that ends a scroll, move nothing and queue nothing.
    default: return;
  }
  next = std::clamp(next, low, high);
  // At the end of the range a further step changes nothing, so the program gets no event for it.
  if (next == now) return;
  SetScrollPos(control.hwnd, SB_CTL, next, true);
  // The change call-back: the step since the last report, then the event.
  control.lastStep = next - control.lastPosition;
  control.lastPosition = next;
  ControlValueChanged(next, control);
}

// These messages carry the control's window in lParam. False tells the caller that the message is
// not the panel's: the window is unknown, or the message does not apply to its kind. The result is
// filled in just when the answer is true.
bool PanelObject::ViewNotification(HWND view, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  (void)view;
  auto it = ControlWindows().find(static_cast<HWND>(lParam));
  if (it == ControlWindows().end()) return false;
  PControl& control = *it->second;
  switch (message) {
    case WM_COMMAND: {
      const uint16_t code = HIWORD(wParam);
      if (control.IsList()) {
        const bool list = control.Kind() == PanelControlKind::kListBox;
        // List boxes and combo boxes use different code numbers for the same notifications, so the
        // kind must be known before the code is compared.
        if (code == (list ? LBN_SELCHANGE : CBN_SELCHANGE)) ControlValueChanged(CurrentSelection(control), control);
        if (code == (list ? LBN_DBLCLK : CBN_DBLCLK)) ControlValueActivated(CurrentSelection(control), control);
      } else if (code == BN_CLICKED && (control.Kind() == PanelControlKind::kPushButton || control.IsCheckable())) {
        ControlClicked(control);
      }
      result = 0;
      return true;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
      if (control.Kind() != PanelControlKind::kScrollBar) return false;
      // The high word is read as signed, so a thumb position below zero keeps its value: 0xFFFB is
      // -5.
      ScrollBarMoved(control, LOWORD(wParam), static_cast<int16_t>(HIWORD(wParam)));
      result = 0;
      return true;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR: {
      // A control without colours of its own is left to the view's default handling.
      if (!control.hasForeground && control.background == 0) return false;
      // The default runs first, because its settings are overwritten below. Its brush remains the
      // answer when the control has just a foreground.
      result = DefWindowProc(view, message, wParam, lParam);
      const HDC dc = static_cast<HDC>(wParam);
      if (control.hasForeground) SetTextColor(dc, control.foreground);
      if (control.background != 0) {
        for (int i = 0; i < 16; ++i) {
          // The text background must match the brush, or the characters would stand on boxes of
          // another colour. The colour is found through the position of the brush handle.
          if (brushes_[i] == control.background) SetBkColor(dc, colours_[i]);
        }
        result = static_cast<LRESULT>(control.background);
      }
      return true;
    }
    default:
      return false;
  }
}

// --- keys ---

bool PanelObject::KeyHandler(PControl& control, uint32_t keyCode, uint8_t character) {
  // The kind of control selects the rules for a key, and the translated key then decides who gets
  // it. Terminating keys go to the host, function keys and typed characters become events, and
  // what remains is left to the control by returning false. Kinds without a case below use the
  // rules of the edit line.
  PanelKeyHandler handler = PanelKeyHandler::kEditLine;
  switch (control.Kind()) {
    case PanelControlKind::kPushButton:
    case PanelControlKind::kCheckBox: handler = PanelKeyHandler::kButton; break;
    case PanelControlKind::kRadioButton: handler = PanelKeyHandler::kRadio; break;
    case PanelControlKind::kListBox:
    case PanelControlKind::kComboBox: handler = PanelKeyHandler::kList; break;
    case PanelControlKind::kEditBox: handler = PanelKeyHandler::kEditBox; break;
    default: break;
  }
  // Virtual key 0x87 (F24) is treated as 0x70 (F1); the modifier bits above the low byte are kept.
  if ((keyCode & 0xFF) == 0x87) keyCode = (keyCode & ~0xFFu) | 0x70;
  bool edge = false;
  if (handler == PanelKeyHandler::kList) {
    const bool list = control.Kind() == PanelControlKind::kListBox;
    const int32_t count = static_cast<int32_t>(SendMessage(control.hwnd, list ? LB_GETCOUNT : CB_GETCOUNT, 0, 0));
    const int32_t selected = CurrentSelection(control);
    const uint32_t vk = keyCode & 0xFF;
    // An arrow counts as at the edge on Up at the first entry or Down at the last. For an empty
    // list count - 1 and the selection are both -1, so Down is at the edge there. Codes with 0xFF
    // in the high part are characters; without that test "&" (0x26) and "(" (0x28) would pass for
    // the arrows.
    edge = (keyCode >> 8) != 0xFF && ((vk == 0x26 && selected == 0) || (vk == 0x28 && selected == count - 1));
  }
  const bool full = FullTranslation(handler, keyCode, character, edge);
  const PanelKey key = TranslatePanelKey(host_.PanelTermInfo(), keyCode, character, full);
  if (key.what == PanelKeyClass::kTerminating) {
    // The key leaves the panel and goes on as terminal input, so no field is current from here on.
    SetFocusTo(nullptr);
    host_.PanelCharacterInput(key.keyCode, key.character);
    return true;
  }
  if (key.what == PanelKeyClass::kFunctionKey) {
    Queue(4, &control, static_cast<uint16_t>(key.keyCode & 0xFF), 0, 0);
    return true;
  }
  // Lists and edit boxes deal with ordinary characters themselves. Control characters are left to
  // the control for the other kinds too.
  if (handler == PanelKeyHandler::kList || handler == PanelKeyHandler::kEditBox || key.character < 0x20) return false;
  uint8_t c = key.character;
  if (handler != PanelKeyHandler::kRadio && OemToAnsiForTexts()) c = AnsiToOemByte(c);
  if (handler == PanelKeyHandler::kEditLine) {
    // Returning true after this keeps the character from the edit control, which therefore does
    // not insert it. The program gets the event and sets the text.
    Queue(7, &control, c, 0, 0);
  } else {
    // The high byte 0xFF tells a character from a function key, which is queued with the same
    // event number and a high byte of 0. "A" is sent as 0xFF41.
    Queue(4, &control, static_cast<uint16_t>(0xFF00 | c), 0, 0);
  }
  return true;
}

// Sees the messages of the control and its subclassed parts before the library does. Returning 0
// swallows a message; leaving the switch by break hands it to the original procedure at the end.
LRESULT PanelObject::ControlMessage(PControl& control, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  const PanelControlKind kind = control.Kind();
  const bool keys = kind != PanelControlKind::kTextBox && kind != PanelControlKind::kScrollBar;
  switch (message) {
    case WM_SYSKEYDOWN:
    case WM_KEYDOWN: {
      // F10 comes as a system key; the other system keys stay the menu's.
      if (!keys || (message == WM_SYSKEYDOWN && wParam != VK_F10)) break;
      const uint32_t vk = static_cast<uint32_t>(wParam);
      // A modifier pressed alone is no key for the panel; its state enters the code of the key
      // that follows.
      if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || vk == VK_CAPITAL) break;
      const uint32_t code = (Modifiers() << 8) | vk;
      // Cleared at each new key, so that a mark left by a key that produced no WM_CHAR does not
      // swallow a later character.
      control.swallowChar = false;
      if (TypesCharacter(vk) && (Modifiers() & 0x20) == 0) {
        // Keys that type a character come with WM_CHAR, unless the key table names the key.
        uint16_t probe = static_cast<uint16_t>(code);
        uint8_t ch = 0, k = 0, a = 0, b = 0;
        if (!host_.PanelTermInfo().TranslateKey(probe, ch, k, a, b) || k == kKeyData) break;
      }
      if (KeyHandler(control, code, 0)) {
        // The key's WM_CHAR can still follow this message. Without the mark the same key would be
        // handled a second time there.
        control.swallowChar = true;
        return 0;
      }
      break;
    }
    case WM_CHAR: {
      if (!keys) break;
      if (control.swallowChar) {
        control.swallowChar = false;
        return 0;
      }
      const int ansi = UnicodeToAnsi(static_cast<uint32_t>(wParam));
      // A character that has no ANSI code is replaced by a question mark.
      const uint8_t c = static_cast<uint8_t>(ansi >= 0 ? ansi : '?');
      if (KeyHandler(control, CharacterKeyCode(c), c)) return 0;
      break;
    }
    case WM_LBUTTONDBLCLK:
      if (kind == PanelControlKind::kScrollBar) {
        const int32_t low = std::min(control.minimum, control.maximum);
        const int32_t high = std::max(control.minimum, control.maximum);
        control.inProgress = true;
        // A double-click repeats the last step the bar reported: after a step of 5, a bar at 40
        // goes to 45, held within the range. SetScrollPos sends no notification, so no event
        // follows.
        SetScrollPos(control.hwnd, SB_CTL, std::clamp(GetScrollPos(control.hwnd, SB_CTL) + control.lastStep, low, high),
                     true);
        control.inProgress = false;
        return 0;
      }
      // A combo box's list part tells its double-clicks as the combo box's notification.
      if (kind != PanelControlKind::kTextBox && kind != PanelControlKind::kListBox && !IsListPart(hwnd)) {
        ControlDoubleClicked(control, 6);
        return 0;
      }
      break;
    default:
      break;
  }
  return PassOn(hwnd, message, wParam, lParam);
}

// --- menus ---

void PanelObject::BuildMenu(const PanelBlock& block) {
  const uint8_t m = block.Byte(5);
  if (m < 1 || m > kMenuCount) return;
  // Menus are numbered from 1 and their title records have a fixed size, so menu 1 starts right at
  // the first record.
  const size_t title = kMenuTitlesAt + kMenuTitleRecord * (m - 1u);
  std::string text = PanelMenuText(block.data + title + 11, block.Number(title), block.Number(title + 8),
                                   kMenuTitleLimit);
  if (OemToAnsiForTexts()) OemToAnsi(text.data(), text.data(), text.size());
  HMENU menu = CreatePopupMenu();
  if (menu == 0) return;
  const uint16_t count = block.Number(922);
  const uint16_t length = block.Number(924);
  for (uint16_t k = 0; k < count; ++k) {
    const uint8_t* record = block.data + kMenuItemsAt + kMenuItemRecord * k;
    // The position of the mnemonic is stored high byte first and counts from 1. Bytes 0 and 3 give
    // index 2, and 0 gives -1, which is no character of the text.
    const int32_t mnemonic = static_cast<int32_t>((record[66] << 8) | record[67]) - 1;
    std::string item = PanelMenuText(record + 3, length, mnemonic, kMenuItemLimit);
    if (OemToAnsiForTexts()) OemToAnsi(item.data(), item.data(), item.size());
    // An item text of at most one character stands for a separator. It uses no identifier but does
    // take a position, so the item numbers in requests and events count it.
    if (item.size() <= 1) {
      AppendMenu(menu, MF_SEPARATOR, 0, "");
      continue;
    }
    const uint32_t id = nextMenuId_;
    // Identifiers go round within the panel's own range, which is how MenuCommand knows its items
    // from those of other menus.
    nextMenuId_ = nextMenuId_ == kPanelMenuLastId ? kPanelMenuFirstId : nextMenuId_ + 1;
    UINT flags = MF_STRING | (record[0] == 'Y' ? MF_ENABLED : MF_GRAYED) | (record[64] == 'Y' ? MF_CHECKED : 0);
    AppendMenu(menu, flags, id, Utf8FromWindows1252(item));
  }
  // The menu waits here with its title until InstallMenus puts it on the bar; until then the
  // engine has to destroy it.
  pendingMenus_.push_back({menu, text});
}

// Deletes position 0 again and again, since the remaining entries move up each time. DeleteMenu
// also destroys the submenu of an entry, so handles to the old menus are dead afterwards.
void PanelObject::ClearMenuBar() {
  const HWND frame = host_.PanelFrame();
  HMENU bar = GetMenu(frame);
  if (bar == 0) return;
  while (GetMenuItemCount(bar) > 0) DeleteMenu(bar, 0, MF_BYPOSITION);
  DrawMenuBar(frame);
}

void PanelObject::InstallMenus() {
  const HWND frame = host_.PanelFrame();
  ClearMenuBar();
  HMENU bar = GetMenu(frame);
  // The frame may have no bar yet. One is made just when there is something to put on it, so
  // installing without pending menus leaves such a frame as it was.
  if (bar == 0 && !pendingMenus_.empty()) {
    bar = CreateMenu();
    SetMenu(frame, bar);
  }
  for (const PendingMenu& m : pendingMenus_) AppendMenu(bar, MF_POPUP | MF_STRING, m.menu, Utf8FromWindows1252(m.title));
  // The bar owns the menus now. Left in the list, they would be destroyed a second time by the
  // destructor.
  pendingMenus_.clear();
  DrawMenuBar(frame);
}

void PanelObject::InstallEmptyMenu() {
  const HWND frame = host_.PanelFrame();
  ClearMenuBar();
  HMENU bar = GetMenu(frame);
  if (bar == 0) {
    bar = CreateMenu();
    SetMenu(frame, bar);
  }
  // One untitled entry with an empty menu keeps the bar from having no entries.
  AppendMenu(bar, MF_POPUP | MF_STRING, CreatePopupMenu(), "");
  DrawMenuBar(frame);
}

// Takes a number from 1 on and gives 0 when the frame has no bar or the number is beyond its
// entries; the callers test for 0.
HMENU PanelObject::MenuAt(int number) const {
  HMENU bar = GetMenu(host_.PanelFrame());
  if (bar == 0 || number < 1 || number > GetMenuItemCount(bar)) return 0;
  return GetSubMenu(bar, number - 1);
}

void PanelObject::PopUpMenu(const PanelBlock& block) {
  HMENU menu = MenuAt(block.Number(5));
  if (menu == 0 || target_ == 0) return;
  // Row and column are turned into pixels of the view: row 2 and column 5 with cells of 8 by 16
  // give x 40 and y 32. TrackPopupMenu wants screen coordinates, hence the conversion that
  // follows. The frame is the owner, so the chosen command is sent there, as for the menu bar.
  POINT at{block.Number(9) * font_.width, block.Number(7) * font_.height};
  ClientToScreen(target_, at);
  TrackPopupMenu(menu, 0, at.x, at.y, host_.PanelFrame());
}

// Finds the place of an identifier on the current bar and reports it as event 5 with menu and item
// number, both from 1. The search is needed because identifiers say nothing about positions.
bool PanelObject::MenuCommand(uint32_t id) {
  if (id < kPanelMenuFirstId || id > kPanelMenuLastId) return false;
  HMENU bar = GetMenu(host_.PanelFrame());
  const int menus = bar != 0 ? GetMenuItemCount(bar) : 0;
  for (int i = 0; i < menus; ++i) {
    HMENU menu = GetSubMenu(bar, i);
    const int items = GetMenuItemCount(menu);
    for (int j = 0; j < items; ++j) {
      if (GetMenuItemID(menu, j) != id) continue;
      Queue(5, nullptr, 0, static_cast<uint16_t>(i + 1), static_cast<uint16_t>(j + 1));
      return true;
    }
  }
  // The identifier is in the panel's range but not on the bar, for instance because the menus were
  // replaced. It still counts as handled, and no event is queued.
  return true;
}

}  // namespace zep::guife
