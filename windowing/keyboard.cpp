// The keyboard of a form: Enter presses the default button, Escape the cancel button, the
// form's accelerators press buttons, choose menu items, select tab pages and toolbar buttons,
// and Tab and Shift+Tab walk the form's tab order (Ctrl+Tab turns the pages of a tab control).
#include "platform/window/common_control_codes.h"
#include "platform/window/controls.h"
#include "platform/window/menu.h"
#include "windowing/activex.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {

namespace {

// Bits of one mask, compared whole with an accelerator's modifiers: Ctrl+Alt is 5 and matches
// neither a Ctrl entry nor an Alt entry.
constexpr uint16_t kCtrl = 1, kShift = 2, kAlt = 4;

// The high bit means that the key is held; the low bit, a toggle such as Caps Lock's, is masked
// off.
bool Down(int vk) { return (window::GetKeyState(vk) & 0x8000) != 0; }
bool Usable(HWND hwnd) { return hwnd != 0 && window::IsWindow(hwnd) && window::IsWindowVisible(hwnd) && window::IsWindowEnabled(hwnd); }
uint32_t Style(HWND hwnd) { return static_cast<uint32_t>(window::GetWindowLong(hwnd, window::GWL_STYLE)); }
bool IsLetter(uint32_t k) { return (k >= 'A' && k <= 'Z') || (k >= 'a' && k <= 'z'); }

// While the list is down, Enter and Escape belong to the combo box, which closes the list with
// them.
bool IsDroppedComboEdit(HWND hwnd) {
  return window::GetProp(hwnd, PropertyName(kComboBoxEditBoxFlag)) != 0 &&
         window::SendMessage(window::GetParent(hwnd), window::CB_GETDROPPEDSTATE, 0, 0) != 0;
}

// A control that handles Enter itself.
bool TakesEnter(HWND hwnd) {
  if (ClassIs(hwnd, "Edit") && (Style(hwnd) & window::ES_MULTILINE) && (Style(hwnd) & window::ES_WANTRETURN)) return true;
  // Asks the Button class procedure directly, so the answer comes from the class and not from a
  // procedure set on this window.
  if (ClassIs(hwnd, "Button") &&
      (App().CallClassProcedure("Button", hwnd, window::WM_GETDLGCODE, 0, 0) & 0x30) != 0) {
    return true;
  }
  return IsDroppedComboEdit(hwnd);
}

// Selects a page of a tab control as a person's click would, and tells the form.
void SelectTabPage(HWND tab, int32_t page) {
  CKazRuntimeApp& app = App();
  // TCM_SETCURSEL sends no notification of its own, so the pages are switched and the form is told
  // by hand. ShowTabPage reads the selection back from the control and must therefore come after
  // this message.
  window::SendMessage(tab, window::TCM_SETCURSEL, static_cast<WPARAM>(page), 0);
  app.ShowTabPage(tab);
  window::SendMessage(tab, window::TCM_SETCURFOCUS, static_cast<WPARAM>(page), 0);
  HWND formWindow = CKazRuntimeApp::GetFormWindow(tab);
  for (int code : {window::TCN_SELCHANGE, window::TCN_SELCHANGING}) {
    window::NMHDR header;
    header.hwndFrom = tab;
    header.idFrom = 0;
    header.code = static_cast<UINT>(code);
    window::SendMessage(formWindow, window::WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
  }
}

// The default or cancel button pressed: an ActiveX control's window gets its click event.
void PressDefaultOrCancel(HWND formWindow, HWND button) {
  if (CKazActiveXWnd* control = ActiveXOfWindow(button)) {
    PostOwnActiveXEvent(*control, kDispIdClick);
  } else {
    App().PressButton(formWindow, button);
  }
}

}  // namespace

uint16_t CKazRuntimeApp::GetModifierState() {
  return static_cast<uint16_t>((Down(window::VK_MENU) ? kAlt : 0) | (Down(window::VK_SHIFT) ? kShift : 0) |
                               (Down(window::VK_CONTROL) ? kCtrl : 0));
}

void CKazRuntimeApp::PressButton(HWND formWindow, HWND button) {
  // The old style posts the form a single WM_COMMAND with the button's id. Otherwise the button
  // gets a mouse press and release and makes the click itself. Both are posted, so the press is
  // handled after this returns.
  if (settings.enableOldStyleAccelMode) {
    window::PostMessage(formWindow, window::WM_COMMAND, static_cast<WPARAM>(window::GetDlgCtrlID(button)), button);
  } else {
    window::PostMessage(button, window::WM_LBUTTONDOWN, 0, 0);
    window::PostMessage(button, window::WM_LBUTTONUP, 0, 0);
  }
}

void CKazRuntimeApp::SendAccelKeyEvents(bool eventsWanted, bool eventsFlag, CKazFormWnd* form, HWND formWindow,
                                        HWND control, UINT message, uint32_t key) {
  // Both must hold: eventsWanted is the caller's choice, eventsFlag comes from a setting in the
  // keyboard path.
  if (!eventsWanted || !eventsFlag) return;
  UINT event = ControlEventMessage(form);
  // The message goes in the high word and the key in the low word: WM_KEYDOWN with Enter is
  // 0x0100000D.
  window::SendMessage(formWindow, event, (static_cast<uint32_t>(message) << 16) | (key & 0xFFFF), control);
  int32_t mode = form != nullptr ? form->altKeyMode : 0;
  // Mode 1 adds the three further events to a WM_SYSKEYDOWN only, mode 2 to whatever message is
  // being reported.
  if ((message == window::WM_SYSKEYDOWN && mode == 1) || mode == 2) {
    for (uint32_t high : {0x100u, 0x102u, 0x101u}) {
      window::SendMessage(formWindow, event, (high << 16) | (key & 0xFFFF), control);
    }
  }
}

void CKazFormWnd::ForwardKeyToForm(const window::MSG& msg) {
  // Sent and not posted, so the form has dealt with the key before this returns.
  if (keyPreview) window::SendMessage(hwnd, msg.message, msg.wParam, msg.lParam);
}

int CKazRuntimeApp::PreTranslateFormMessage(const window::MSG& msg) {
  HWND formWindow = GetFormWindow(msg.hwnd);
  CKazFormWnd* form = FormObject(formWindow);
  // A disabled form, such as the owner of an open modal window, gets no keyboard handling.
  if (form == nullptr || !window::IsWindowEnabled(formWindow)) return 0;
  if (msg.message == window::WM_KEYDOWN && msg.wParam == window::VK_TAB && form->DialogMotion()) {
    // With dialog motion on, the answer for Tab is final: a Tab that moves nothing is not tried as
    // an accelerator. With it off, Tab goes to the accelerators like other keys.
    return HandleTabKey(formWindow, msg.hwnd, settings.enableControlEventsOnTabKey);
  }
  if (msg.message == window::WM_KEYDOWN || msg.message == window::WM_SYSKEYDOWN || msg.message == window::WM_SYSCHAR) {
    return HandleAccelerator(formWindow, msg, settings.enableControlEventsOnAccel);
  }
  return 0;
}

int CKazRuntimeApp::HandleAccelerator(HWND formWindow, const window::MSG& msg, bool eventsFlag) {
  auto key = static_cast<uint32_t>(msg.wParam & 0xFFFF);
  // Alt and a letter go on to the menu and the system.
  if (msg.message == window::WM_SYSKEYDOWN && (msg.lParam & (1u << 29)) && IsLetter(key)) return 0;
  CKazFormWnd* form = FormObject(formWindow);
  if (form == nullptr) return 0;
  // Called in a branch once it is settled that the key acts, and before the action, so a key that
  // is passed on raises no event here.
  auto events = [&] { SendAccelKeyEvents(true, eventsFlag, form, formWindow, msg.hwnd, msg.message, key); };
  bool plain = !Down(window::VK_SHIFT) && !Down(window::VK_CONTROL) && !Down(window::VK_MENU);
  // A default button that is hidden, disabled or gone does not take Enter; the key then goes on to
  // the accelerator table.
  if (msg.message == window::WM_KEYDOWN && key == window::VK_RETURN && plain && Usable(form->defaultButton)) {
    // The 0 leaves the key to the focused control, and the accelerators are not tried.
    if (TakesEnter(msg.hwnd)) return 0;
    events();
    PressDefaultOrCancel(formWindow, form->defaultButton);
    return 1;
  }
  if (msg.message == window::WM_KEYDOWN && key == window::VK_ESCAPE && plain && Usable(form->cancelButton)) {
    if (IsDroppedComboEdit(msg.hwnd)) return 0;
    events();
    PressDefaultOrCancel(formWindow, form->cancelButton);
    return 1;
  }
  if (form->accelerators.empty()) return 0;
  uint16_t modifiers = GetModifierState();
  if (msg.message == window::WM_SYSCHAR && IsLetter(key)) {
    // An Alt letter may arrive in either case, so Shift is dropped and the letter lowered:
    // Alt+Shift+S comes as "S" with modifiers 6 and is looked up as "s" with 4. An entry for such
    // a key must hold the small letter.
    if ((modifiers & kAlt) && (modifiers & kShift)) modifiers = static_cast<uint16_t>(modifiers & ~kShift);
    if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
  }
  for (const AcceleratorEntry& a : form->accelerators) {
    if (a.key != key || a.modifiers != modifiers) continue;
    // What target holds depends on the kind: a menu command id for 0, a window for 1 to 3, an
    // ActiveX identity for 4.
    auto target = static_cast<HWND>(a.target);
    switch (a.kind) {
      case 0:
        if (window::GetMenuState(static_cast<window::HMENU>(a.menu), a.target, window::MF_BYCOMMAND) &
            window::MF_DISABLED) {
          // Goes on to the next entry, so a later one with the same key may still act when this
          // target cannot.
          continue;
        }
        events();
        window::PostMessage(formWindow, window::WM_COMMAND, a.target, 0);
        return 1;
      case 1:
        if (!Usable(target)) continue;
        events();
        PressButton(formWindow, target);
        return 1;
      case 2: {
        if (!Usable(target)) continue;
        auto* tab = Find<CKazTabData>(target, kTabControlData);
        if (tab != nullptr && a.index >= 0 && static_cast<size_t>(a.index) < tab->pageEnabled.size() &&
            tab->pageEnabled[static_cast<size_t>(a.index)] == 0) {
          // Unlike an unusable target, a disabled page ends the search, and the key is passed on.
          return 0;
        }
        // When the page is already selected the key is still used up, but no event or notification
        // goes out.
        if (window::SendMessage(target, window::TCM_GETCURSEL, 0, 0) != a.index) {
          events();
          SelectTabPage(target, a.index);
        }
        return 1;
      }
      case 3:
        if (!Usable(target)) continue;
        events();
        // The command id is the button's index plus one, so index 0 posts command 1.
        window::PostMessage(formWindow, window::WM_COMMAND, static_cast<WPARAM>(a.index + 1), target);
        return 1;
      case 4: {
        CKazActiveXWnd* control = ActiveXOfIdentity(a.target);
        if (control == nullptr || !window::IsWindowVisible(control->hwnd) || !control->IsEnabled()) continue;
        events();
        PostOwnActiveXEvent(*control, kDispIdClick);
        return 1;
      }
      default:
        return 0;
    }
  }
  return 0;
}

HWND CKazRuntimeApp::TryFocusCandidate(HWND entry, HWND focus, HWND formWindow, CKazFormWnd* form, bool eventsWanted,
                                       bool eventsFlag) {
  if (!window::IsWindow(entry)) return 0;
  uint32_t style = Style(entry);
  if (!(style & window::WS_TABSTOP) || !window::IsWindowVisible(entry) || !window::IsWindowEnabled(entry)) return 0;
  bool tab = ClassIs(entry, "SysTabControl32");
  // Such a tab control is passed over, and the walk goes on to the next entry.
  if (tab && (style & 0x9000) != 0) return 0;  // TCS_FOCUSNEVER, TCS_FOCUSONBUTTONDOWN
  HWND control = focus;
  // Focus in a combo box's edit child is reported as the combo box, the control the form knows.
  if (!tab && focus != 0 && ClassIs(window::GetParent(focus), "ComboBox")) control = window::GetParent(focus);
  // The events name the control being left, so they go out before the focus moves.
  SendAccelKeyEvents(eventsWanted, eventsFlag, form, formWindow, control, window::WM_KEYDOWN, window::VK_TAB);
  SendAccelKeyEvents(eventsWanted, eventsFlag, form, formWindow, control, window::WM_CHAR, window::VK_TAB);
  SetControlFocus(entry);
  return entry;
}

namespace {

// The tab-order position of the focus window (a combo box's edit child stands for the box).
int StartOf(const CKazFormWnd& form, HWND focus) {
  if (focus != 0 && window::GetProp(focus, PropertyName(kComboBoxEditBoxFlag)) != 0) focus = window::GetParent(focus);
  for (size_t i = 0; i < form.tabOrder.size(); ++i) {
    if (form.tabOrder[i] == focus) return static_cast<int>(i);
  }
  // The callers take -1 as a reason to leave the focus where it is.
  return -1;
}

// The entries after start (or before it, backwards), round the order, start excluded.
std::vector<HWND> WalkOrder(const CKazFormWnd& form, int start, bool backwards) {
  // The walk gets its own list, so a handler that changes tabOrder while the focus moves does not
  // upset the caller's loop.
  std::vector<HWND> out;
  int n = static_cast<int>(form.tabOrder.size());
  for (int step = 1; step < n; ++step) {
    // With 4 entries and start 1 this gives 2, 3, 0, and backwards 0, 3, 2. Adding n keeps the
    // backward index from going negative: 1 - 3 + 4 is 2. A single entry gives an empty walk.
    int i = backwards ? (start - step + n) % n : (start + step) % n;
    out.push_back(form.tabOrder[static_cast<size_t>(i)]);
  }
  return out;
}

}  // namespace

int CKazRuntimeApp::HandleTabKey(HWND hwnd, HWND focus, bool eventsFlag) {
  HWND formWindow = GetFormWindow(hwnd);
  CKazFormWnd* form = FormObject(formWindow);
  if (form == nullptr || form->tabOrder.empty()) return 0;
  int start = StartOf(*form, focus);
  if (start < 0) return 0;
  HWND entry = form->tabOrder[static_cast<size_t>(start)];
  // Ctrl matters only when the focus is on the tab control itself; on other controls Ctrl+Tab
  // walks the order like Tab.
  if (window::IsWindow(entry) && ClassIs(entry, "SysTabControl32") && Down(window::VK_CONTROL)) {
    auto* tab = Find<CKazTabData>(entry, kTabControlData);
    if (tab == nullptr) return 0;
    auto count = static_cast<int32_t>(window::SendMessage(entry, window::TCM_GETITEMCOUNT, 0, 0));
    // The record's count stands in when the control reports no pages.
    if (count <= 0) count = tab->tabCount;
    if (count <= 0) return 0;
    auto current = static_cast<int32_t>(window::SendMessage(entry, window::TCM_GETCURSEL, 0, 0));
    // The pages wrap: of 3, page 2 is followed by 0, and Shift goes from 0 to 2. With no page
    // selected (-1), Tab picks the first and Shift+Tab the last.
    int32_t page = Down(window::VK_SHIFT) ? (current <= 0 ? count - 1 : current - 1) : (current + 1 >= count ? 0 : current + 1);
    SendAccelKeyEvents(true, eventsFlag, form, formWindow, focus, window::WM_KEYDOWN, window::VK_TAB);
    SendAccelKeyEvents(true, eventsFlag, form, formWindow, focus, window::WM_CHAR, window::VK_TAB);
    SelectTabPage(entry, page);
    return 1;
  }
  for (HWND candidate : WalkOrder(*form, start, Down(window::VK_SHIFT))) {
    // The first candidate that accepts the focus ends the walk; if none does, the 0 below passes
    // the key on.
    if (TryFocusCandidate(candidate, focus, formWindow, form, true, eventsFlag) != 0) return 1;
  }
  return 0;
}

void CKazRuntimeApp::TabToNextControl(HWND hwnd, HWND focus) {
  CKazFormWnd* form = FormOfWindow(hwnd);
  if (form == nullptr) return;
  int start = StartOf(*form, focus);
  if (start < 0) return;
  for (HWND candidate : WalkOrder(*form, start, false)) {
    // Both event switches are off: a move made through this function raises no Tab key events on
    // the form.
    if (TryFocusCandidate(candidate, focus, form->hwnd, form, false, false) != 0) return;
  }
}

void CKazRuntimeApp::TabToPrevControl(HWND hwnd, HWND focus) {
  CKazFormWnd* form = FormOfWindow(hwnd);
  if (form == nullptr) return;
  int start = StartOf(*form, focus);
  if (start < 0) return;
  for (HWND candidate : WalkOrder(*form, start, true)) {
    if (TryFocusCandidate(candidate, focus, form->hwnd, form, false, false) != 0) return;
  }
}

void CKazRuntimeApp::ShowTabPage(HWND tabControl) {
  auto* tab = Find<CKazTabData>(tabControl, kTabControlData);
  if (tab == nullptr) return;
  auto selection = static_cast<int32_t>(window::SendMessage(tabControl, window::TCM_GETCURSEL, 0, 0));
  if (tab->placements.empty()) {
    // Without placed controls there is nothing to hide or show, so the selection is taken over as
    // it is, with no test for a disabled page.
    tab->currentTab = selection;
    return;
  }
  for (const auto& [control, page] : tab->placements) {
    // The old page is hidden before currentTab changes, as currentTab is what tells which controls
    // are on show.
    if (page == tab->currentTab && window::IsWindow(control)) window::ShowWindow(control, window::SW_HIDE);
  }
  // No selection, or a page beyond the flags, counts as enabled.
  bool enabled = selection < 0 || static_cast<size_t>(selection) >= tab->pageEnabled.size() ||
                 tab->pageEnabled[static_cast<size_t>(selection)] != 0;
  if (enabled) {
    tab->currentTab = selection;
  } else {
    // A disabled page is refused: with page 0 current and disabled page 2 selected, the control is
    // set back to 0, and the loop below shows page 0's controls again.
    window::SendMessage(tabControl, window::TCM_SETCURSEL, static_cast<WPARAM>(tab->currentTab), 0);
  }
  window::InvalidateRect(tabControl, nullptr, true);
  // Paints the tab control at once, before the page's controls appear on it.
  window::UpdateWindow(tabControl);
  for (const auto& [control, page] : tab->placements) {
    if (page != tab->currentTab || !window::IsWindow(control)) continue;
    auto* record = Find<CKazStdCtlData>(control, kStandardControlData);
    // A control whose record says it is not visible stays hidden when its page comes up, and so
    // does one without a record.
    if (record != nullptr && record->visibleState) window::ShowWindow(control, window::SW_SHOW);
  }
}

}  // namespace zep::kaz
