// Focus changes of a form's controls. A lost focus to a window outside the form tree (another
// form, a message box, another application) is held back and reported only when the focus
// then goes to another control; when it comes back to the same control neither the lost nor
// the new got focus is reported. Also: giving the focus to a control, and the focus restored
// when a form is activated again.
#include "platform/window/common_control_codes.h"
#include "platform/window/control_codes.h"
#include "platform/window/controls.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {

namespace {

uint32_t Style(HWND hwnd) { return static_cast<uint32_t>(window::GetWindowLong(hwnd, window::GWL_STYLE)); }

bool IsNeverFocusedTab(HWND hwnd) {
  // The class is checked first because the low style bits mean different things in each control
  // class.
  return ClassIs(hwnd, "SysTabControl32") && (Style(hwnd) & window::TCS_FOCUSNEVER) != 0;
}

// The kill-focus and set-focus notification codes of a control's kind.
std::pair<uint32_t, uint32_t> FocusCodes(HWND control) {
  CKazRuntimeApp& app = App();
  // The same number differs by class: 4 is a list box's got focus but a combo box's lost focus, so
  // the kind of record decides. A pair of zeros means that no code is to be matched.
  if (app.FindRecord(control, kEditBoxData) != nullptr) return {0x200, 0x100};
  if (app.FindRecord(control, kListBoxData) != nullptr) return {5, 4};
  if (app.FindRecord(control, kComboBoxData) != nullptr) return {4, 3};
  return {0, 0};
}

}  // namespace

// A form holds back one lost focus at a time. One from a different window is sent before it is
// replaced; one from the same window is simply overwritten.
void CKazFormWnd::SetPendingLostFocus(HWND window, UINT message, uint32_t wParam, uint32_t lParam) {
  if (pendingLostFocus && pendingLostFocus->window != window) FlushPendingLostFocus();
  pendingLostFocus = PendingFocusChange{window, message, wParam, lParam};
}

void CKazFormWnd::FlushPendingLostFocus() {
  if (!pendingLostFocus) return;
  // Copied and cleared before sending, because SendMessage runs handlers at once and they may come
  // back here; the event would otherwise go out twice.
  PendingFocusChange p = *pendingLostFocus;
  pendingLostFocus.reset();
  CKazRuntimeApp& app = App();
  HWND formWindow = CKazRuntimeApp::GetFormWindow(p.window);
  CKazFormWnd* owner = app.FormObject(formWindow);
  // If the form object is gone, the held event is dropped.
  if (owner == nullptr) return;
  if (p.message == window::WM_COMMAND) {
    window::SendMessage(formWindow, window::WM_COMMAND, p.wParam, p.lParam);
  } else {
    // The control event message carries the original message in the high word of wParam and the
    // control in lParam.
    window::SendMessage(formWindow, ControlEventMessage(owner), static_cast<uint32_t>(window::WM_KILLFOCUS) << 16,
                        p.window);
  }
}

// Sends what the other forms of the same tree hold back. The given form is left out, since
// OnControlFocusChange still has to decide whether its own lost focus is sent or discarded.
void CKazRuntimeApp::FlushOtherFormsLostFocus(CKazFormWnd* form) {
  HWND top = GetTopFormWindow(form->hwnd);
  if (top == 0) return;
  if (top != form->hwnd) {
    if (CKazFormWnd* t = FormObject(top)) t->FlushPendingLostFocus();
  }
  window::EnumChildWindows(top, [&](HWND child) {
    if (child != form->hwnd && IsFormWindow(child)) {
      if (CKazFormWnd* f = FormObject(child)) f->FlushPendingLostFocus();
    }
    return true;
  });
}

// Returns 1 when the change is not to be reported now and 0 when it is. A nonzero notificationFlag
// is for controls whose focus changes also reach the form as WM_COMMAND: their record is marked,
// and OnFormCommand holds or swallows that command.
int CKazRuntimeApp::OnControlFocusChange(CKazFormWnd* form, HWND control, UINT message, WPARAM wParam, LPARAM,
                                         int notificationFlag) {
  if (form == nullptr) return 0;
  auto* record = Find<CKazStdCtlData>(control, kStandardControlData);
  if (message == window::WM_SETFOCUS) {
    FlushOtherFormsLostFocus(form);
    if (control == form->lastFocus) {
      if (form->pendingLostFocus) {
        form->DiscardPendingLostFocus();
        // The lost focus has just been discarded, so the got-focus command that follows must be
        // swallowed too.
        if (notificationFlag == 1 && record != nullptr) record->focusNotification = 1;
        return 1;
      }
      return settings.enableNonChildLostFocusEvents ? 0 : 1;
    }
    // The old control's lost focus goes out before the new got focus is reported, which keeps the
    // two in order.
    form->FlushPendingLostFocus();
    if (!IsNeverFocusedTab(control)) form->lastFocus = control;
    return 0;
  }
  if (message != window::WM_KILLFOCUS) return 0;
  auto gaining = static_cast<HWND>(wParam);
  // No gaining window means the focus leaves for another application; that case has its own
  // setting.
  if (gaining == 0) {
    if (settings.enableAppSwitchLostFocusEvents) return 0;
  } else if (settings.enableNonChildLostFocusEvents || gaining == form->hwnd ||
             window::IsChild(GetTopFormWindow(form->hwnd), gaining)) {
    return 0;
  }
  if (notificationFlag == 0) {
    form->SetPendingLostFocus(control, window::WM_KILLFOCUS, static_cast<uint32_t>(wParam), 0);
  } else if (record != nullptr) {
    record->focusNotification = 1;
  }
  trackKeyDownWindow = 0;
  return 1;
}

// Handles a control's command to its form. Focus commands marked by OnControlFocusChange end here
// with 1; all others are queued and get default processing.
LRESULT CKazRuntimeApp::OnFormCommand(HWND formWindow, WPARAM wParam, LPARAM lParam) {
  auto control = static_cast<HWND>(lParam);
  CKazFormWnd* form = FormObject(formWindow);
  auto* record = control != 0 ? Find<CKazStdCtlData>(control, kStandardControlData) : nullptr;
  if (form != nullptr && record != nullptr) {
    // A transparent control whose selection or text changes shows the form through again.
    auto* colours = dynamic_cast<CKazFontColorData*>(record);
    const uint32_t notification = static_cast<uint32_t>(wParam) >> 16;
    // The class is tested with the code because the codes overlap: a selection change is 1 for
    // both list and combo boxes.
    const bool changed = (notification == window::LBN_SELCHANGE && ClassIs(control, "ListBox")) ||
                         ((notification == window::CBN_SELCHANGE || notification == window::CBN_EDITUPDATE) &&
                          ClassIs(control, "ComboBox")) ||
                         (notification == window::EN_UPDATE && ClassIs(control, "Edit"));
    if (colours != nullptr && colours->transparent != 0 && changed) InvalidateControl(control);
  }
  if (form != nullptr && record != nullptr && record->focusNotification) {
    auto [kill, set] = FocusCodes(control);
    uint32_t code = static_cast<uint32_t>(wParam) >> 16;
    if (kill != 0 && code == kill) {
      form->SetPendingLostFocus(formWindow, window::WM_COMMAND, static_cast<uint32_t>(wParam),
                                static_cast<uint32_t>(lParam));
      // Cleared so that the same command, when FlushPendingLostFocus sends it again, passes
      // through to the queue instead of being held once more.
      record->focusNotification = 0;
      return 1;
    }
    if (set != 0 && code == set) {
      record->focusNotification = 0;
      return 1;
    }
  }
  return QueueAndDefault(formWindow, window::WM_COMMAND, wParam, lParam);
}

HWND CKazRuntimeApp::SetControlFocus(HWND hwnd) {
  if (ClassIs(hwnd, "Button")) {
    uint32_t type = Style(hwnd) & 0xF;
    bool radio = type == window::BS_RADIOBUTTON || type == window::BS_AUTORADIOBUTTON;
    bool shown = window::IsWindowVisible(hwnd) || settings.enableButtonEventsWhenInvisible;
    // A radio button that is already checked gets no click, so giving it the focus again reports
    // nothing new.
    if (radio && window::IsWindowEnabled(hwnd) && window::SendMessage(hwnd, window::BM_GETCHECK, 0, 0) == 0 && shown) {
      // It checks itself and reports its click.
      window::PostMessage(hwnd, window::WM_LBUTTONDOWN, 0, 0);
      window::PostMessage(hwnd, window::WM_LBUTTONUP, 0, 0);
    }
  }
  if (IsNeverFocusedTab(hwnd)) return 0;
  if (IsFormWindow(hwnd)) {
    // Forgets the last control, so that the next one to get the focus is not taken for a return to
    // it.
    if (CKazFormWnd* form = FormObject(hwnd)) form->lastFocus = 0;
  }
  return window::SetFocus(hwnd);
}

LRESULT CKazRuntimeApp::OnFormActivate(HWND formWindow, WPARAM wParam, LPARAM lParam) {
  PostEvent(formWindow, window::WM_ACTIVATE, wParam, lParam);
  CKazFormWnd* form = FormObject(formWindow);
  bool restore = form != nullptr && (!settings.disableRestoreFocusWhenDialogMotionIsFalse || form->DialogMotion());
  if ((wParam & 0xFFFF) != 0) {
    if (form != nullptr) {
      form->active = 1;
      // A nonzero high word means the form is minimized, and no focus is restored then. The
      // message is posted so that it runs after the default processing below has put the focus on
      // the form, which OnFormRestoreFocus checks for.
      if (restore && ((wParam >> 16) & 0xFFFF) == 0) window::PostMessage(formWindow, WM_APP_KAZ_RESTORE_FOCUS, 0, 0);
    }
  } else if (form != nullptr) {
    form->active = 0;
    HWND focus = window::GetFocus();
    // Remembers the focused control only if it belongs to this form's tree, so that reactivation
    // does not focus another form's control.
    if (focus != 0 && focus != formWindow && GetTopFormWindow(focus) == formWindow && restore) form->lastFocus = focus;
  }
  return window::DefWindowProc(formWindow, window::WM_ACTIVATE, wParam, lParam);
}

LRESULT CKazRuntimeApp::OnFormRestoreFocus(HWND formWindow) {
  CKazFormWnd* form = FormObject(formWindow);
  // The form may have been closed or deactivated between posting and handling.
  if (form == nullptr || form->active == 0) return 0;
  if (window::GetForegroundWindow() != formWindow) window::SetForegroundWindow(formWindow);
  // Acts only while the form window itself has the focus; a control that has received it meanwhile
  // keeps it.
  if (window::GetFocus() == formWindow && form->lastFocus != 0) SetControlFocus(form->lastFocus);
  return 0;
}

}  // namespace zep::kaz
