// The form window procedure, the procedures of the runtime's object windows (bitmap, raw and
// timer objects) and the look-ups of form windows that the rest of the runtime uses.
#include <strings.h>

#include "platform/thread.h"
#include "platform/window/caret.h"
#include "platform/window/gdi.h"
#include "platform/window/gdi_constants.h"
#include "platform/window/metrics.h"
#include "windowing/modal_alert.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {

namespace {

// The range is closed at both ends and starts at WM_MOUSEMOVE, so the non-client mouse messages,
// whose numbers are lower, do not count as mouse messages here.
bool IsMouseMessage(UINT m) { return m >= window::WM_MOUSEMOVE && m <= 0x20D; }

// The event number depends on the version the form was created with: 669 gets the old message and
// 670 the current one. A null form gets the current one.
UINT ControlEventMessage(const CKazFormWnd* form) {
  return form != nullptr && form->formVersion < 670 ? WM_APP_KAZ_CONTROL_EVENT_OLD : WM_APP_KAZ_CONTROL_EVENT;
}

// BeginPaint and EndPaint must enclose the fill even when there is no form object, because they
// validate the window. Without them WM_PAINT would keep coming back. The form's own brush is used
// only when it is nonzero; otherwise the system button-face brush fills the client area.
void PaintBackground(HWND hwnd) {
  window::PAINTSTRUCT ps;
  window::HDC dc = window::BeginPaint(hwnd, ps);
  window::RECT r;
  window::GetClientRect(hwnd, r);
  CKazFormWnd* form = App().FormObject(hwnd);
  window::FillRect(dc, r, form != nullptr && form->backBrush != 0 ? form->backBrush
                                                                 : window::GetSysColorBrush(window::COLOR_BTNFACE));
  window::EndPaint(hwnd, ps);
}

// The modal gate of a form that another form's modality blocks; true when the message is
// finished with the result.
bool ModalGate(HWND hwnd, UINT message, LRESULT& result) {
  // ModalForm yields 0 when no form is modal, and the modal form never blocks itself. In both
  // cases false sends the message on to its normal handling.
  CKazRuntimeApp& app = App();
  HWND modal = app.ModalForm();
  if (modal == 0 || modal == hwnd || modal == CKazRuntimeApp::GetFormWindow(hwnd)) return false;
  switch (message) {
    // The activation is allowed to finish and the correction is posted, so the switch back to the
    // modal form runs as a later message of its own instead of inside the activation change.
    case window::WM_ACTIVATE:
      window::PostMessage(hwnd, WM_APP_KAZ_ACTIVATE_MODAL, 0, 0);
      return false;
    case window::WM_SETCURSOR:
      window::SetCursor(window::LoadCursor(0, window::IDC_ARROW));
      result = 1;
      return true;
    case window::WM_COMMAND:
      result = 1;
      return true;
    // The alert is raised after the modal form has been activated. MA_NOACTIVATEANDEAT then leaves
    // the blocked form inactive and discards the click, so no button message follows from it.
    case window::WM_MOUSEACTIVATE:
      if (window::GetActiveWindow() != modal) window::SetActiveWindow(modal);
      AlertModal(modal);
      result = window::MA_NOACTIVATEANDEAT;
      return true;
    // Answering 1, which is HTCLIENT for a hit test, makes the caption and borders look like
    // client area, so the blocked form cannot be dragged, sized or closed with the mouse.
    case window::WM_NCHITTEST:
    case 0x313:  // WM_POPUPSYSTEMMENU
      result = 1;
      return true;
    case WM_APP_KAZ_ACTIVATE_MODAL:
      if (window::GetActiveWindow() != modal) window::SetActiveWindow(modal);
      result = 1;
      return true;
    default:
      return false;
  }
}

// Static controls let mouse messages fall through to their parent, so the form finds the label
// under the pointer itself. The first enabled, visible Static child in children order that
// contains the point takes the message; if there is none, the message is the form's own.
LRESULT OnFormMouse(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CKazRuntimeApp& app = App();
  CKazFormWnd* form = app.FormObject(hwnd);
  if ((app.ModalForm() != 0 && app.ModalForm() != hwnd) || form == nullptr) {
    return app.QueueAndDefault(hwnd, message, wParam, lParam);
  }
  // The GET_ macros keep the sign of the coordinates, which matters for points left of or above
  // the client area. The point is moved to screen coordinates because GetWindowRect reports the
  // children there.
  window::POINT p{window::GET_X_LPARAM(lParam), window::GET_Y_LPARAM(lParam)};
  window::ClientToScreen(hwnd, p);
  for (HWND child : form->children) {
    if (child == 0 || !window::IsWindowEnabled(child) || !window::IsWindowVisible(child)) continue;
    window::RECT r;
    // Right and bottom edges are excluded, so two labels that touch never both contain a point:
    // with left 10 and right 60, x from 10 to 59 hits.
    if (!window::GetWindowRect(child, r) || p.x < r.left || p.x >= r.right || p.y < r.top || p.y >= r.bottom) continue;
    if (!ClassIs(child, "Static")) continue;
    // The event names the label as its window, but lParam is passed unchanged and so still holds
    // coordinates relative to the form.
    if (!form->panelMode) app.QueueMouseEvent(form, child, message, wParam, lParam);
    // A double click arrives as down, up, double click, up. The downs send nothing, the first up
    // and the double click are sent, and the flag set by the double click swallows the last up, so
    // the program does not see an extra click.
    bool send = true;
    if (message == window::WM_LBUTTONDBLCLK) {
      form->labelDoubleClick = 1;
    } else if (message == window::WM_LBUTTONUP) {
      if (form->labelDoubleClick) {
        form->labelDoubleClick = 0;
        send = false;
      }
    } else if (message == window::WM_LBUTTONDOWN) {
      send = false;
    }
    if (send) {
      // The message number goes in the high word and the low 16 bits of wParam in the low word. A
      // button release, 0x202, with wParam 0 gives 0x2020000. SendMessage means the event has been
      // handled before the mouse message returns.
      window::SendMessage(hwnd, ControlEventMessage(form), (static_cast<WPARAM>(message) << 16) | (wParam & 0xFFFF),
                          child);
    }
    return 0;
  }
  if (!form->panelMode) app.QueueMouseEvent(form, hwnd, message, wParam, lParam);
  return app.QueueAndDefault(hwnd, message, wParam, lParam);
}

// Shapes 0 rectangle, 1 rounded rectangle (drawn square-cornered), 2 ellipse, 3 line.
void DrawRawShape(window::HDC dc, const CKazRawObjData& raw) {
  // A handle of 0 means the shape has no outline or no fill. The stock null objects are then
  // selected in its place, so the drawing calls below need no separate cases.
  window::HPEN pen = raw.pen ? window::CreatePen(raw.penStyle, raw.penWidth, raw.lineColour) : 0;
  window::HBRUSH brush = raw.brush ? window::CreateSolidBrush(raw.fillColour) : 0;
  window::HGDIOBJ oldPen = window::SelectObject(dc, pen != 0 ? pen : window::GetStockObject(window::NULL_PEN));
  window::HGDIOBJ oldBrush = window::SelectObject(dc, brush != 0 ? brush : window::GetStockObject(window::NULL_BRUSH));
  const int left = raw.left, top = raw.top, right = raw.left + raw.width, bottom = raw.top + raw.height;
  if (raw.shape == 2) {
    window::Ellipse(dc, left, top, right, bottom);
  } else if (raw.shape == 3) {
    // A positive direction draws from bottom left to top right, any other value from top left to
    // bottom right.
    window::MoveToEx(dc, left, raw.direction > 0 ? bottom : top, nullptr);
    window::LineTo(dc, right, raw.direction > 0 ? top : bottom);
  } else {
    window::Rectangle(dc, left, top, right, bottom);
  }
  // The old objects go back into the device context first, because GDI objects must not be deleted
  // while selected. The stock objects are never deleted, since pen and brush are 0 when they were
  // used.
  window::SelectObject(dc, oldPen);
  window::SelectObject(dc, oldBrush);
  if (pen != 0) window::DeleteObject(pen);
  if (brush != 0) window::DeleteObject(brush);
}

}  // namespace

// Class names compare without regard to case. "KazForm" is matched as a prefix, so a class such as
// KazForm2 also counts as a form; any other name must match in full. A window whose class name
// cannot be read matches nothing.
bool ClassIs(HWND hwnd, const std::string& expected) {
  std::string name;
  if (window::GetClassName(hwnd, name) <= 0) return false;
  if (strcasecmp(expected.c_str(), "KazForm") == 0) {
    return name.size() >= 7 && strncasecmp(name.c_str(), "KazForm", 7) == 0;
  }
  return name.size() == expected.size() && strcasecmp(name.c_str(), expected.c_str()) == 0;
}

bool CKazRuntimeApp::IsFormWindow(HWND hwnd) { return hwnd != 0 && ClassIs(hwnd, "KazForm"); }

// The walk begins at the window itself, so a form yields its own handle and a control the nearest
// form around it. The result is 0 when no form is met on the way up.
HWND CKazRuntimeApp::GetFormWindow(HWND hwnd) {
  for (HWND w = hwnd; w != 0 && window::IsWindow(w); w = window::GetParent(w)) {
    if (IsFormWindow(w)) return w;
  }
  return 0;
}

// Unlike GetFormWindow this does not stop at the first form but overwrites the result up the
// parent chain. For a control on a form embedded in another form it gives the outer one.
HWND CKazRuntimeApp::GetTopFormWindow(HWND hwnd) {
  HWND top = 0;
  for (HWND w = hwnd; w != 0 && window::IsWindow(w); w = window::GetParent(w)) {
    if (IsFormWindow(w)) top = w;
  }
  return top;
}

// The event is queued before default processing, which may itself send further messages, so the
// program sees the cause ahead of its consequences.
LRESULT CKazRuntimeApp::QueueAndDefault(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  PostEvent(hwnd, message, wParam, lParam);
  return window::DefWindowProc(hwnd, message, wParam, lParam);
}

// Messages are reduced to three kinds: 1 for a press, 2 for a release and 3 for a move. Anything
// else, double clicks included, keeps kind 0 and is dropped.
void CKazRuntimeApp::QueueMouseEvent(CKazFormWnd* form, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  uint32_t kind = 0;
  switch (message) {
    case window::WM_LBUTTONDOWN:
    case window::WM_RBUTTONDOWN:
    case window::WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
      kind = 1;
      break;
    case window::WM_LBUTTONUP:
    case window::WM_RBUTTONUP:
    case window::WM_MBUTTONUP:
    case WM_XBUTTONUP:
      kind = 2;
      break;
    case window::WM_MOUSEMOVE:
      // Moves arrive in great numbers, so they reach the queue only when the setting asks for
      // them.
      if (settings.enableMouseMoveEvents) kind = 3;
      break;
    default:
      break;
  }
  if (kind == 0) return;
  // The coordinates are the two halves of lParam without sign extension, so x = -5 is stored as
  // 65531. A reader of the record has to take them as signed 16-bit values.
  MouseRecord record{static_cast<uint32_t>(window::GetWindowLong(hwnd, window::GWL_ID)), kind,
                     static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam) & 0xFFFF,
                     (static_cast<uint32_t>(lParam) >> 16) & 0xFFFF};
  HWND formWindow = form != nullptr ? form->hwnd : GetFormWindow(hwnd);
  queue.PostMouseEvent(formWindow, hwnd, record);
}

// The modal gate runs before everything else, so a message it finishes is neither queued nor given
// to default processing. What passes is usually posted as an event for the program and then
// handled here or by DefWindowProc.
LRESULT FormWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CKazRuntimeApp& app = App();
  LRESULT gated = 0;
  if (ModalGate(hwnd, message, gated)) return gated;
  switch (message) {
    // Status bars and toolbars place themselves when they receive WM_SIZE, so the form has to pass
    // it on. Entries of 0 in the child list are skipped.
    case window::WM_SIZE: {
      app.PostEvent(hwnd, message, wParam, lParam);
      if (CKazFormWnd* form = app.FormObject(hwnd)) {
        for (HWND child : form->children) {
          if (child != 0 && (ClassIs(child, "msctls_statusbar32") || ClassIs(child, "ToolbarWindow32"))) {
            window::SendMessage(child, window::WM_SIZE, wParam, lParam);
          }
        }
      }
      return window::DefWindowProc(hwnd, message, wParam, lParam);
    }
    case window::WM_PAINT:
      app.PostEvent(hwnd, message, wParam, lParam);
      PaintBackground(hwnd);
      return 0;
    // Only the event is posted. Default processing would destroy the window, so leaving it out
    // keeps the form open until the program acts on the event.
    case window::WM_CLOSE:
      app.PostEvent(hwnd, message, wParam, lParam);
      return 0;
    // These go straight to default processing and never enter the event queue.
    case window::WM_ERASEBKGND:
    case window::WM_NCHITTEST:
    case window::WM_NCMOUSEMOVE:
    case WM_SYNCPAINT:
      return window::DefWindowProc(hwnd, message, wParam, lParam);
    case window::WM_SETCURSOR:
      return window::DefWindowProc(hwnd, message, wParam, lParam);
    // altKeyMode picks the form in which Alt keys reach the program: 0 as system keys with default
    // processing, 1 as plain WM_KEYDOWN or WM_KEYUP, 2 as both. Any other value swallows the key
    // and returns 1.
    case window::WM_SYSKEYDOWN:
    case window::WM_SYSKEYUP: {
      CKazFormWnd* form = app.FormObject(hwnd);
      if (form == nullptr) return app.QueueAndDefault(hwnd, message, wParam, lParam);
      LRESULT r = 1;
      if (form->altKeyMode == 0 || form->altKeyMode == 2) r = app.QueueAndDefault(hwnd, message, wParam, lParam);
      if (form->altKeyMode == 1 || form->altKeyMode == 2) {
        app.PostEvent(hwnd, message == window::WM_SYSKEYDOWN ? window::WM_KEYDOWN : window::WM_KEYUP, wParam, lParam);
      }
      return r;
    }
    case window::WM_MOUSEMOVE:
    case window::WM_LBUTTONDOWN:
    case window::WM_LBUTTONUP:
    case window::WM_LBUTTONDBLCLK:
    case window::WM_RBUTTONDOWN:
    case window::WM_RBUTTONUP:
    case window::WM_MBUTTONDOWN:
    case window::WM_MBUTTONUP:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
      return OnFormMouse(hwnd, message, wParam, lParam);
    case WM_APP_KAZ_RESTORE_FOCUS:
      return 0;
    default:
      return app.QueueAndDefault(hwnd, message, wParam, lParam);
  }
}

LRESULT BitmapObjectWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CKazRuntimeApp& app = App();
  if (IsMouseMessage(message) && app.IsBlockedByModal(hwnd)) return 0;
  // The object looks for its form from its parent upwards, and the result may be null. Mouse
  // events are still queued then; QueueMouseEvent looks for the form window itself.
  CKazFormWnd* form = app.FormOfWindow(window::GetParent(hwnd));
  if (IsMouseMessage(message) && (form == nullptr || !form->panelMode)) {
    app.QueueMouseEvent(form, hwnd, message, wParam, lParam);
  }
  switch (message) {
    // The record is released while the handle is still valid, and default processing of the
    // destruction follows.
    case window::WM_DESTROY:
      app.DetachControlData(hwnd, kBitMapData);
      break;
    case window::WM_PAINT:
      PaintBackground(hwnd);
      return 0;
    case window::WM_LBUTTONUP:
      if (form != nullptr) {
        window::SendMessage(form->hwnd, ControlEventMessage(form), 0x2010000 | (wParam & 0xFFFF), hwnd);
      }
      break;
    default:
      break;
  }
  return window::DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT RawObjectWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CKazRuntimeApp& app = App();
  if (IsMouseMessage(message) && app.IsBlockedByModal(hwnd)) return 0;
  switch (message) {
    case window::WM_DESTROY:
      app.DetachControlData(hwnd, kRawObjectData);
      break;
    case window::WM_PAINT: {
      window::PAINTSTRUCT ps;
      window::HDC dc = window::BeginPaint(hwnd, ps);
      window::RECT r;
      window::GetClientRect(hwnd, r);
      auto* raw = app.Find<CKazRawObjData>(hwnd, kRawObjectData);
      // A record with a positive width and height is drawn as a shape. One without a size fills
      // the whole client area, and with no record nothing is drawn, though BeginPaint and EndPaint
      // still validate the window.
      if (raw != nullptr && raw->width > 0 && raw->height > 0) {
        // A raw object of a form definition: its shape in its box, with the pen and brush it has.
        DrawRawShape(dc, *raw);
      } else if (raw != nullptr) {
        // The frame is drawn after the fill, which would otherwise cover it.
        window::HBRUSH fill = window::CreateSolidBrush(raw->fillColour);
        window::FillRect(dc, r, fill);
        window::DeleteObject(fill);
        window::HBRUSH frame = window::CreateSolidBrush(raw->lineColour);
        window::FrameRect(dc, r, frame);
        window::DeleteObject(frame);
      }
      window::EndPaint(hwnd, ps);
      return 0;
    }
    default:
      break;
  }
  return window::DefWindowProc(hwnd, message, wParam, lParam);
}

LRESULT TimerObjectWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CKazRuntimeApp& app = App();
  if (IsMouseMessage(message) && app.IsBlockedByModal(hwnd)) return 0;
  switch (message) {
    case window::WM_DESTROY:
      // The timer id lives in the record, so the running timer has to be stopped before the record
      // is detached.
      if (auto* t = app.Find<CKazTimerData>(hwnd, kTimerData); t != nullptr && t->runningTimer != 0) {
        window::KillTimer(hwnd, t->timerId);
      }
      app.DetachControlData(hwnd, kTimerData);
      break;
    case window::WM_TIMER:
      // The tick is queued as if the form had received it, with lParam replaced by the handle of
      // the timer object, so the program can tell which timer fired.
      return app.QueueAndDefault(CKazRuntimeApp::GetFormWindow(window::GetParent(hwnd)), window::WM_TIMER, wParam,
                                 hwnd);
    default:
      break;
  }
  return window::DefWindowProc(hwnd, message, wParam, lParam);
}

HWND CreateFormWindow(const std::string& title, int32_t x, int32_t y, int32_t width, int32_t height,
                      int32_t formVersion, HWND parent) {
  CKazRuntimeApp& app = App();
  uint32_t style = parent != 0 ? window::WS_CHILD | window::WS_VISIBLE
                               : window::WS_OVERLAPPEDWINDOW | window::WS_VISIBLE;
  // The window is created hidden and shown only once its record is attached and it is listed, so
  // the first visible paint finds the form object. Messages sent during creation find none, which
  // is why the procedures test for null.
  HWND hwnd = window::CreateWindowEx(0, "KazForm", title, style & ~window::WS_VISIBLE, x, y, width, height, parent, 0);
  if (hwnd == 0) return 0;
  auto form = std::make_unique<CKazFormWnd>();
  form->hwnd = hwnd;
  form->formVersion = formVersion;
  form->designerVersion = formVersion;
  form->formName = title;
  form->hasChildTable = true;
  app.AttachRecord(hwnd, kWindowData, std::move(form));
  app.openForms.push_back(hwnd);
  app.createdWindows.push_back(hwnd);
  window::ShowWindow(hwnd, window::SW_SHOW);
  return hwnd;
}

// The form must already have a form object, and the record must not be null. When 0 is returned,
// the record is destroyed with the parameter, so the caller has nothing to free.
HWND CreateObjectWindow(HWND form, const std::string& className, int32_t id, int32_t x, int32_t y, int32_t width,
                        int32_t height, std::unique_ptr<CKazStdCtlData> record) {
  CKazRuntimeApp& app = App();
  CKazFormWnd* f = app.FormObject(form);
  if (f == nullptr) return 0;
  HWND hwnd = window::CreateWindowEx(0, className, "", window::WS_CHILD | window::WS_VISIBLE, x, y, width, height, form,
                                     static_cast<window::HMENU>(id));
  if (hwnd == 0) return 0;
  record->visibleState = 1;
  // Every class other than KazRaw and KazBmp is treated as a timer, so the record passed in has to
  // be of the type that belongs to the class.
  Property kind = ClassIs(hwnd, "KazRaw") ? kRawObjectData : ClassIs(hwnd, "KazBmp") ? kBitMapData : kTimerData;
  app.AttachRecord(hwnd, kind, std::move(record));
  f->children.push_back(hwnd);
  f->tabOrder.push_back(hwnd);
  ++f->objectCounter;
  if (kind == kTimerData) {
    // The record has been moved into the application, so it is looked up again. The timer id
    // equals the control id and must be set before the timer is enabled; the timer procedure later
    // stops the timer by this id.
    if (auto* t = app.Find<CKazTimerData>(hwnd, kTimerData)) t->timerId = static_cast<uint64_t>(id);
    app.EnableTimer(hwnd, true);
  }
  return hwnd;
}

// The order matters: the form leaves the lists first, its record id is read while the window still
// exists, and events are discarded after DestroyWindow so that those posted during destruction go
// too. The record is removed after that, so procedures running during destruction can still use
// it.
void DestroyForm(HWND form) {
  CKazRuntimeApp& app = App();
  std::erase(app.openForms, form);
  std::erase(app.createdWindows, form);
  std::erase(app.modalStack, form);
  uint32_t id = window::GetProp(form, PropertyName(kWindowData));
  window::DestroyWindow(form);
  app.queue.DiscardForForm(form);
  app.records.Remove(id);
  window::RemoveProp(form, PropertyName(kWindowData));
}

}  // namespace zep::kaz
