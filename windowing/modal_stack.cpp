// The stack of modal forms, the lists of open forms and of the windows the runtime made, and
// the input held back while a call runs.
#include <algorithm>

#include "windowing/runtime_app.h"

namespace zep::kaz {

bool CKazRuntimeApp::IsBlockedByModal(HWND window, UINT message) const {
  if (message < window::WM_MOUSEMOVE || message > 0x20D) return false;
  HWND modal = ModalForm();
  if (modal == 0 || window == modal) return false;
  // A window without form counts as outside; so do the controls of a form nested in the
  // modal one: only the modal form's own windows take the mouse.
  return GetFormWindow(window) != modal;
}

int CKazRuntimeApp::PushModalWindow(HWND formWindow) {
  CKazFormWnd* form = FormObject(formWindow);
  if (form == nullptr) return 0;
  for (HWND stacked : modalStack) {
    if (FormObject(stacked) == form) return 0;
  }
  if (modalStack.empty()) windowActiveBefore = window::GetActiveWindow();
  modalStack.push_back(formWindow);
  form->modal = 1;
  window::SetActiveWindow(formWindow);
  return 1;
}

int CKazRuntimeApp::PopModalWindow(HWND formWindow) {
  CKazFormWnd* form = FormObject(formWindow);
  if (form == nullptr) return 0;
  form->modal = 0;
  auto it = std::find(modalStack.begin(), modalStack.end(), formWindow);
  if (it == modalStack.end()) return 0;
  bool wasCurrent = it + 1 == modalStack.end();
  modalStack.erase(it);
  if (modalStack.empty()) {
    window::SetActiveWindow(windowActiveBefore);
  } else if (wasCurrent) {
    window::SetActiveWindow(modalStack.back());
  }
  return 1;
}

int CKazRuntimeApp::ClearModalStack() {
  for (auto it = modalStack.rbegin(); it != modalStack.rend(); ++it) {
    if (CKazFormWnd* form = FormObject(*it)) form->modal = 0;
  }
  modalStack.clear();
  return 1;
}

void CKazRuntimeApp::AddForm(HWND formWindow) { openForms.push_back(formWindow); }

void CKazRuntimeApp::RemoveForm(HWND formWindow) {
  auto it = std::find(openForms.begin(), openForms.end(), formWindow);
  if (it != openForms.end()) openForms.erase(it);
}

void CKazRuntimeApp::CloseAllForms() {
  std::vector<HWND> forms = openForms;
  for (auto it = forms.rbegin(); it != forms.rend(); ++it) {
    if (window::IsWindow(*it)) {
      DestroyForm(*it);
    } else {
      RemoveForm(*it);
    }
  }
}

void CKazRuntimeApp::AddCreatedWindow(HWND window) {
  if (window != 0) createdWindows.push_back(window);
}

void CKazRuntimeApp::RemoveCreatedWindow(HWND window) {
  if (window == 0) return;
  auto it = std::find(createdWindows.begin(), createdWindows.end(), window);
  if (it != createdWindows.end()) createdWindows.erase(it);
}

void CKazRuntimeApp::DestroyCreatedWindows() {
  std::vector<HWND> created;
  created.swap(createdWindows);
  for (HWND w : created) {
    if (window::IsWindow(w)) window::DestroyWindow(w);
  }
}

void CKazRuntimeApp::HoldInputMessage(const window::MSG& msg) { heldMessages.push_back(msg); }

void CKazRuntimeApp::RepostHeldInput() {
  std::vector<window::MSG> held;
  held.swap(heldMessages);
  for (const window::MSG& m : held) window::PostMessage(m.hwnd, m.message, m.wParam, m.lParam);
}

}  // namespace zep::kaz
