// The runtime's object for a hosted ActiveX control: its window and inner-window procedures
// (which report the control's focus changes as ActiveX events), the re-subclassing after a
// call that made the control re-create its window, and the event sink's entry that posts the
// control's events to its form and holds the control while the program binds an event.
#include <algorithm>
#include <map>

#include "platform/window/messages.h"
#include "windowing/activex.h"
#include "windowing/activex_site.h"

namespace zep::kaz {

namespace {

// The controls of each form window, in the order they were built, and the UI-active one.
struct FormControls {
  std::vector<uint32_t> controls;
  uint32_t focused = 0;
};
std::map<HWND, FormControls>& Forms() {
  static std::map<HWND, FormControls> forms;
  return forms;
}

bool IsFocusMessage(UINT m) { return m == window::WM_SETFOCUS || m == window::WM_KILLFOCUS; }

int32_t FormVersionOf(HWND formWindow) {
  CKazFormWnd* form = App().FormObject(formWindow);
  return form != nullptr ? form->formVersion : 631;
}

// The focus change of the control's window or inner window, as both procedures report it.
void ReportFocusChange(CKazActiveXWnd& control, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CKazRuntimeApp& app = App();
  CKazFormWnd* form = app.FormObject(control.formWindow);
  if (form == nullptr) return;
  if (app.OnControlFocusChange(form, window, message, wParam, lParam, 0) != 0) return;  // held back
  PostOwnActiveXEvent(control, message == window::WM_SETFOCUS ? kDispIdGotFocus : kDispIdLostFocus);
  if (message == window::WM_SETFOCUS) {
    FormControls& f = Forms()[control.formWindow];
    if (f.focused != control.Identity()) {
      DeactivateFocusedActiveX(control.formWindow);
      f.focused = control.Identity();
    }
  }
}

void Forget(CKazActiveXWnd& control) {
  auto it = Forms().find(control.formWindow);
  if (it == Forms().end()) return;
  std::erase(it->second.controls, control.Identity());
  if (it->second.focused == control.Identity()) it->second.focused = 0;
  if (it->second.controls.empty()) Forms().erase(it);
}

}  // namespace

void RegisterActiveXControl(CKazActiveXWnd& control) { Forms()[control.formWindow].controls.push_back(control.Identity()); }

CKazActiveXWnd* FocusedActiveX(HWND formWindow) {
  auto it = Forms().find(formWindow);
  return it == Forms().end() ? nullptr : ActiveXOfIdentity(it->second.focused);
}

void DeactivateFocusedActiveX(HWND formWindow) {
  auto it = Forms().find(formWindow);
  if (it == Forms().end() || it->second.focused == 0) return;
  if (CKazActiveXWnd* focused = ActiveXOfIdentity(it->second.focused); focused != nullptr && focused->site != nullptr) {
    focused->site->UIDeactivate();
  }
  it->second.focused = 0;
}

CKazActiveXWnd::~CKazActiveXWnd() {
  if (previousProcedure != nullptr && hwnd != 0 && window::IsWindow(hwnd) &&
      window::GetWindowLong(hwnd, window::GWL_WNDPROC) == reinterpret_cast<int64_t>(&ActiveXWndProc)) {
    window::SetWindowLong(hwnd, window::GWL_WNDPROC, reinterpret_cast<int64_t>(previousProcedure));
  }
  if (site != nullptr) site->ControlGone();
}

void CKazActiveXWnd::RepostHeldInput() {
  std::vector<window::MSG> held;
  held.swap(heldInput);
  for (const window::MSG& m : held) window::PostMessage(m.hwnd, m.message, m.wParam, m.lParam);
}

ax::IDispatch* CKazActiveXWnd::Dispatch() const {
  ax::IDispatch* dispatch = nullptr;
  if (!control || platform::Failed(control->QueryInterface(ax::IDispatch::kIid, reinterpret_cast<void**>(&dispatch)))) {
    return nullptr;
  }
  return dispatch;
}

bool CKazActiveXWnd::IsEnabled() const { return hwnd != 0 && window::IsWindowEnabled(hwnd); }

CKazActiveXWnd* ActiveXOfIdentity(uint32_t identity) {
  if (identity == 0) return nullptr;
  return dynamic_cast<CKazActiveXWnd*>(App().records.Find(identity));
}

CKazActiveXWnd* ActiveXOfWindow(HWND window) { return App().Find<CKazActiveXWnd>(window, kActiveXData); }

std::vector<CKazActiveXWnd*> ActiveXControlsOf(HWND formWindow) {
  std::vector<CKazActiveXWnd*> out;
  auto it = Forms().find(formWindow);
  if (it == Forms().end()) return out;
  for (uint32_t id : it->second.controls) {
    if (CKazActiveXWnd* c = ActiveXOfIdentity(id)) out.push_back(c);
  }
  return out;
}

HWND FindActiveXAncestor(HWND formWindow, HWND window) {
  std::vector<CKazActiveXWnd*> controls = ActiveXControlsOf(formWindow);
  for (HWND w = window; w != 0; w = window::GetParent(w)) {
    for (CKazActiveXWnd* c : controls) {
      if (c->hwnd == w) return w;
    }
  }
  return window;
}

LRESULT ActiveXWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CKazRuntimeApp& app = App();
  if (app.IsBlockedByModal(window, message)) return 0;
  CKazActiveXWnd* control = ActiveXOfWindow(window);
  if (message == window::WM_DESTROY) {
    window::RemoveProp(window, PropertyName(kActiveXData));
    window::RemoveProp(window, PropertyName(kControlToFormData));
    if (control == nullptr) return 0;
    window::WNDPROC previous = control->previousProcedure;
    window::SetWindowLong(window, window::GWL_WNDPROC, reinterpret_cast<int64_t>(previous));
    control->previousProcedure = nullptr;
    LRESULT result = previous != nullptr ? window::CallWindowProc(previous, window, message, wParam, lParam) : 0;
    if (control->callsRunning > 0 && control->hwnd == window) {
      // The control replaces its window inside a call of the program: the object stays and
      // takes the new window when the call returns.
      control->hwnd = 0;
      return result;
    }
    Forget(*control);
    std::unique_ptr<Record> gone = app.records.Remove(control->Identity());
    gone.reset();
    return result;
  }
  if (control == nullptr) return 0;
  if (IsFocusMessage(message)) ReportFocusChange(*control, window, message, wParam, lParam);
  if (control->previousProcedure == nullptr) return window::DefWindowProc(window, message, wParam, lParam);
  return window::CallWindowProc(control->previousProcedure, window, message, wParam, lParam);
}

LRESULT ActiveXChildWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  CKazRuntimeApp& app = App();
  if (app.IsBlockedByModal(window, message)) return 0;
  CKazActiveXWnd* control = ActiveXOfWindow(window);
  if (message == window::WM_DESTROY) {
    window::RemoveProp(window, PropertyName(kActiveXData));
    if (control == nullptr) return 0;
    window::WNDPROC previous = control->previousInnerProcedure;
    window::SetWindowLong(window, window::GWL_WNDPROC, reinterpret_cast<int64_t>(previous));
    if (control->innerWindow == window) control->innerWindow = 0;
    return previous != nullptr ? window::CallWindowProc(previous, window, message, wParam, lParam) : 0;
  }
  if (control == nullptr) return 0;
  if (IsFocusMessage(message)) ReportFocusChange(*control, window, message, wParam, lParam);
  if (control->previousInnerProcedure == nullptr) return window::DefWindowProc(window, message, wParam, lParam);
  return window::CallWindowProc(control->previousInnerProcedure, window, message, wParam, lParam);
}

void AttachActiveXChildProc(CKazActiveXWnd& control) {
  window::EnumChildWindows(control.hwnd, [&control](HWND child) {
    if (window::GetParent(child) != control.hwnd) return true;
    window::SetProp(child, PropertyName(kActiveXData), control.Identity());
    auto current = reinterpret_cast<window::WNDPROC>(window::GetWindowLong(child, window::GWL_WNDPROC));
    if (current != &ActiveXChildWndProc) {
      control.previousInnerProcedure = current;
      window::SetWindowLong(child, window::GWL_WNDPROC, reinterpret_cast<int64_t>(&ActiveXChildWndProc));
    }
    control.innerWindow = child;
    return false;
  });
}

// Subclasses the control's window: the runtime's data on it and the runtime's procedure in
// place of the control's own.
void SubclassControlWindow(CKazActiveXWnd& control, HWND window) {
  control.hwnd = window;
  window::SetProp(window, PropertyName(kActiveXData), control.Identity());
  if (uint32_t formId = window::GetProp(control.formWindow, PropertyName(kWindowData)); formId != 0) {
    window::SetProp(window, PropertyName(kControlToFormData), formId);
  }
  auto current = reinterpret_cast<window::WNDPROC>(window::GetWindowLong(window, window::GWL_WNDPROC));
  if (current != &ActiveXWndProc) {
    control.previousProcedure = current;
    window::SetWindowLong(window, window::GWL_WNDPROC, reinterpret_cast<int64_t>(&ActiveXWndProc));
  }
  AttachActiveXChildProc(control);
}

void CKazActiveXWnd::ResubclassWindow(HWND before) {
  HWND now = site != nullptr ? site->ControlWindow() : hwnd;
  if (now == before || now == 0) return;
  // The re-created window carries the runtime's data and procedure, and its inner window the
  // runtime's child procedure, as the first window did: without them it would answer nothing.
  SubclassControlWindow(*this, now);
  if (site != nullptr) site->Rekey(now);
}

bool CKazActiveXWnd::OnCmdMsg(int32_t dispId, ax::DISPPARAMS* arguments) {
  CKazRuntimeApp& app = App();
  HWND modal = app.ModalForm();
  if (modal != 0 && hwnd != modal && formWindow != modal) return false;  // not reported
  int32_t version = FormVersionOf(formWindow);
  bool old = version <= 630;
  if (old) window::PostMessage(formWindow, WM_KAZ_OLD_ACTIVEX_NOTIFY, static_cast<uint32_t>(dispId), Identity());
  auto record = std::make_unique<ActiveXEventRecord>();
  record->dispId = dispId;
  CKazFormWnd* form = app.FormObject(formWindow);
  bool keyTab = (app.settings.enableActiveXKeyPressForTabMode || tabByKeyPress != 0) && dispId == keyPressDispId &&
                form != nullptr && form->DialogMotion() && arguments != nullptr && arguments->argCount > 0;
  if (keyTab && static_cast<uint32_t>(keyArgumentIndex) < arguments->argCount) {
    // The key argument counts in the argument array as stored, that is from the last argument.
    record->keyValue = KeyArgumentValue(arguments->args[keyArgumentIndex]);
  }
  int32_t keyValue = record->keyValue;
  if (old) {
    record->arguments = arguments;
    PostActiveXEvent(*this, std::move(record));
  } else if (!PostNewFormEvent(std::move(record), arguments)) {
    return true;  // the wait ended with the quit message, or the form went while it lasted
  }
  if (keyValue == 9) app.HandleTabKey(formWindow, hwnd, app.settings.enableControlEventsOnTabKey);
  return true;
}

bool CKazActiveXWnd::PostNewFormEvent(std::unique_ptr<ActiveXEventRecord> record, ax::DISPPARAMS* arguments) {
  CKazRuntimeApp& app = App();
  int32_t dispId = record->dispId;
  auto marked = std::find_if(events.begin(), events.end(),
                             [dispId](const CKazActiveXEventInfo& e) { return e.dispId == dispId && e.hold != 0; });
  // A control is held only while no windowing call runs: a call that made it fire (a method,
  // a property put) cannot wait for the program's next call.
  bool held = marked != events.end() && !app.inFunctionCall;
  record->notHeld = marked != events.end() && app.inFunctionCall ? 1 : 0;
  std::shared_ptr<platform::Event> release;
  if (held) {
    release = std::make_shared<platform::Event>(true, false);
    record->release = release;
    record->arguments = arguments;
  } else if (arguments != nullptr && arguments->argCount + arguments->namedArgCount > 0) {
    record->arguments = CopyArguments(arguments);
    record->argumentsOwned = true;
  }
  PostActiveXEvent(*this, std::move(record));
  if (!held) return true;
  waiting = 1;
  HWND heldForm = formWindow;
  uint32_t heldFormId = window::GetProp(formWindow, PropertyName(kWindowData));
  uint32_t self = Identity();
  if (RunGuiLoop(release.get()) == 0) return false;  // the quit message: nothing else is touched
  // The form (and with it this control) may be gone, or re-created, by now.
  bool open = std::find(app.openForms.begin(), app.openForms.end(), heldForm) != app.openForms.end();
  if (!open || window::GetProp(heldForm, PropertyName(kWindowData)) != heldFormId || ActiveXOfIdentity(self) != this) {
    return false;
  }
  RepostHeldInput();
  waiting = 0;
  return true;
}

}  // namespace zep::kaz
