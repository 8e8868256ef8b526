// The event queue: window procedures hand it the messages the program may care about; the
// acceptance test drops what the form does not want; GetMessage takes the events in arrival
// order with the big-endian payload records of notifications and mouse events.
#include <cstring>

#include "platform/window/keys.h"
#include "platform/window/messages.h"
#include "windowing/activex.h"
#include "windowing/notification.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {

namespace {

constexpr UINT kWmNotify = 78;
constexpr int32_t kTcnKeyDown = -550;
constexpr int32_t kTcnSelChange = -551;
constexpr int32_t kTcnSelChanging = -552;

// Appends eight bytes, highest first, so every number in a payload takes the same width: 0x1234
// becomes 00 00 00 00 00 00 12 34.
void Put64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (i * 8)));
}
// Widens through int64_t first so that the sign fills the upper bytes: -551 goes out as FF FF FF
// FF FF FF FD D9, where PutUnsigned would leave the upper four bytes zero.
void PutSigned(std::vector<uint8_t>& out, int32_t v) { Put64(out, static_cast<uint64_t>(static_cast<int64_t>(v))); }
void PutUnsigned(std::vector<uint8_t>& out, uint32_t v) { Put64(out, v); }

// Builds 24 bytes (sender, control id, code), or 40 for the three tab control codes, which add a
// key and its flags.
std::vector<uint8_t> NotificationPayload(const NotificationHeader& h) {
  std::vector<uint8_t> out;
  PutUnsigned(out, h.hwndFrom);
  PutUnsigned(out, static_cast<uint32_t>(h.idFrom));
  auto code = static_cast<int32_t>(h.code);
  PutSigned(out, code);
  if (code == kTcnKeyDown || code == kTcnSelChange || code == kTcnSelChanging) {
    // The class is checked before the cast because another control may send the same code with a
    // different structure behind the header.
    if (ClassIs(h.hwndFrom, "SysTabControl32")) {
      const auto& key = static_cast<const TabKeyNotification&>(h);
      // A selection change carries no key fields, so they are written as 0 without being read, and
      // the record keeps its 40 bytes.
      bool keyDown = code == kTcnKeyDown;
      PutUnsigned(out, keyDown ? key.vkey : 0);
      PutUnsigned(out, keyDown ? key.flags : 0);
    }
  }
  return out;
}

// Always 48 bytes: three numbers, a byte fixed at 0, seven 'Y' or 'N' flags in the order of bits
// below, then the two coordinates. Readers go by offset, so the order must stay.
std::vector<uint8_t> MousePayload(uint32_t control, const MouseRecord& m) {
  std::vector<uint8_t> out;
  PutUnsigned(out, control);
  PutUnsigned(out, m.controlId);
  PutSigned(out, static_cast<int32_t>(m.kind));
  out.push_back(0);
  const uint32_t bits[] = {window::MK_LBUTTON, window::MK_RBUTTON, window::MK_SHIFT,   window::MK_CONTROL,
                           window::MK_MBUTTON, MK_XBUTTON1, MK_XBUTTON2};
  for (uint32_t b : bits) out.push_back((m.keyFlags & b) ? 'Y' : 'N');
  // Coordinates go out as unsigned 16-bit values, so -1 is written as 65535.
  PutUnsigned(out, m.x & 0xFFFF);
  PutUnsigned(out, m.y & 0xFFFF);
  return out;
}

// A condition on an event (kind, value); control v is entry v of the form's control table.
enum class Condition { kHolds, kFails, kNeedsTable };

// Tests one condition of an event table row. kNeedsTable is kept apart from kFails because a form
// without a child table cannot tell which control is meant, and AcceptEvent then lets the event
// through.
Condition Holds(const CKazFormWnd& form, int32_t kind, int32_t v, UINT message, WPARAM wParam, LPARAM lParam,
                const int32_t* activeXRecord) {
  auto w = static_cast<uint32_t>(wParam);
  auto l = static_cast<uint32_t>(lParam);
  auto control = [&](uint32_t value, Condition& out) {
    if (!form.hasChildTable) {
      out = Condition::kNeedsTable;
      return;
    }
    // The range check comes before the index, so a negative or too large v fails instead of
    // reading outside the table.
    bool match = v >= 0 && static_cast<size_t>(v) < form.children.size() && form.children[static_cast<size_t>(v)] == value;
    out = match ? Condition::kHolds : Condition::kFails;
  };
  auto is = [](bool b) { return b ? Condition::kHolds : Condition::kFails; };
  Condition r = Condition::kHolds;
  // lParam is treated as an address for WM_NOTIFY alone; in other messages it is a plain number.
  const auto* header = message == kWmNotify && lParam != 0 ? reinterpret_cast<const NotificationHeader*>(lParam) : nullptr;
  switch (kind) {
    case 1: return is(static_cast<uint32_t>(v) == (l & 0xFFFF));
    case 2: return is(static_cast<uint32_t>(v) == (l >> 16));
    case 3: return is(static_cast<uint32_t>(v) == l);
    case 4: return is(static_cast<uint32_t>(v) == (w & 0xFFFF));
    case 5: return is(static_cast<uint32_t>(v) == (w >> 16));
    case 6: return is(static_cast<uint32_t>(v) == w);
    case 7: control(l >> 16, r); return r;
    case 8: control(l & 0xFFFF, r); return r;
    case 9: control(l, r); return r;
    case 10: control(w & 0xFFFF, r); return r;
    case 11: control(w >> 16, r); return r;
    case 12:
      // -1 stands for the form itself and is tested before the table, so it works on a form
      // without one.
      if (v == -1) return is(w == form.hwnd);
      control(w, r);
      return r;
    case 13:
      // Only a notification carries a header to read; for any other message the condition fails.
      if (header == nullptr) return Condition::kFails;
      control(header->hwndFrom, r);
      return r;
    case 14:
      return header == nullptr ? Condition::kFails : is(v == static_cast<int32_t>(header->code));
    case 15:
      // Compares the low word as signed: 0xFFFF matches v = -1 here, while case 4 matches it with
      // v = 65535.
      return is(v == static_cast<int16_t>(w & 0xFFFF));
    case 16:
      // The second word of an ActiveX event record: only the runtime's own ActiveX events
      // carry one (wParam is never read as an address).
      if ((message != WM_APP_KAZ_ACTIVEX_EVENT && message != WM_KAZ_OLD_ACTIVEX_EVENT) || activeXRecord == nullptr) {
        return Condition::kFails;
      }
      return is(v == activeXRecord[1]);
    case 17:
      return header == nullptr ? Condition::kFails : is(static_cast<uint32_t>(v) == static_cast<uint32_t>(header->idFrom));
    default:
      // An unlisted kind always holds, so a row with such a second condition is decided by its
      // first alone.
      return Condition::kHolds;
  }
}

}  // namespace

// Decides whether a message enters the queue. Waiting for close events overrides everything else;
// then come the fixed rules of panel mode, then the event table, where one matching row is enough.
// An empty table accepts nothing.
bool AcceptEvent(const CKazFormWnd& form, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                 bool closeEventsOnly, const int32_t* activeXRecord) {
  (void)window;
  if (closeEventsOnly) return message == window::WM_CLOSE;
  if (form.panelMode) {
    if (message == window::WM_COMMAND) {
      HWND control = static_cast<HWND>(lParam);
      // A command without a control handle, such as one from a menu, is accepted whatever its
      // code.
      if (lParam == 0) return true;
      uint32_t code = static_cast<uint32_t>(wParam) >> 16;
      if (ClassIs(control, "Button")) {
        // Code 0 is a button's click. Other button codes, like list and combo box codes besides 1
        // and 2 (selection change, double click), go on to the event table.
        if (code == 0) return true;
      } else if (ClassIs(control, "ListBox") || ClassIs(control, "ComboBox")) {
        if (code == 1 || code == 2) return true;
      } else {
        return false;
      }
    } else {
      // In panel mode the answer for messages other than WM_COMMAND is final; the event table is
      // not consulted.
      return message == window::WM_SETFOCUS || message == window::WM_HSCROLL || message == window::WM_VSCROLL ||
             message == WM_APP_KAZ_CONTROL_EVENT || message == WM_APP_KAZ_CONTROL_EVENT_OLD ||
             message == WM_APP_KAZ_PANEL_KEY;
    }
  }
  for (const EventTableEntry& e : form.eventTable) {
    if (e.message != message) continue;
    Condition a = Holds(form, e.kind1, e.value1, message, wParam, lParam, activeXRecord);
    Condition b = Holds(form, e.kind2, e.value2, message, wParam, lParam, activeXRecord);
    // An undecidable condition accepts the event even when the row's other condition fails.
    if (a == Condition::kNeedsTable || b == Condition::kNeedsTable) return true;
    if (a == Condition::kHolds && b == Condition::kHolds) return true;
  }
  return false;
}

CKazMsgQueue::CKazMsgQueue() : event_(std::make_unique<platform::Event>(false, false)) {}

void CKazMsgQueue::PostEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A notification's header is read at once: it lives on the sender's stack. (The window
  // layer refuses WM_NOTIFY from programs, so lParam is a sender's header here.)
  if (message == kWmNotify && lParam != 0) {
    Enqueue(window, message, wParam, lParam, NotificationPayload(*reinterpret_cast<const NotificationHeader*>(lParam)),
            true);
  } else if (message == WM_APP_KAZ_ACTIVEX_EVENT || message == WM_KAZ_OLD_ACTIVEX_EVENT) {
    // An ActiveX event the runtime posted carries its record by number: the record decides
    // the acceptance test (its DISPID) and makes the payload; a dropped one is released.
    CKazRuntimeApp& app = App();
    CKazFormWnd* form = app.FormOfWindow(window);
    std::vector<uint8_t> payload;
    bool accepted = true;
    // False means the message has no such record and is queued as an ordinary one. On true the
    // acceptance test is already done, so Append is called directly; Enqueue would test again
    // without the record, and conditions of kind 16 would fail.
    if (ActiveXEventPayload(message, wParam, lParam, form, Tested(form), payload, accepted)) {
      if (accepted) Append(window, message, wParam, lParam, std::move(payload), true);
    } else {
      Enqueue(window, message, wParam, lParam, {}, false);
    }
  } else {
    Enqueue(window, message, wParam, lParam, {}, false);
  }
}

void CKazMsgQueue::PostMouseEvent(HWND form, HWND control, const MouseRecord& record) {
  // Queued under the form with the control in wParam, so the wParam conditions of the event table
  // can select by control.
  Enqueue(form, WM_APP_KAZ_MOUSE_EVENT, control, 0, MousePayload(control, record), true);
}

// True when an event must pass AcceptEvent. Filtering needs both the application's setting and the
// form's own switch; panel mode and waiting for close events test regardless of them.
bool CKazMsgQueue::Tested(const CKazFormWnd* form) const {
  const CKazRuntimeApp& app = App();
  return closeEventsOnly ||
         (form != nullptr && ((app.settings.filterEvents && form->eventFiltering) || form->panelMode));
}

void CKazMsgQueue::Enqueue(HWND window, UINT message, WPARAM wParam, LPARAM lParam, std::vector<uint8_t> payload,
                           bool hasPayload) {
  CKazFormWnd* form = App().FormOfWindow(window);
  if (Tested(form)) {
    // Without a form, Tested is true only while waiting for close events, and AcceptEvent then
    // answers before it looks at the form. The empty form merely gives the reference something to
    // bind to.
    static const CKazFormWnd kNoForm;
    if (!AcceptEvent(form != nullptr ? *form : kNoForm, window, message, wParam, lParam, closeEventsOnly)) return;
  }
  Append(window, message, wParam, lParam, std::move(payload), hasPayload);
}

void CKazMsgQueue::Append(HWND window, UINT message, WPARAM wParam, LPARAM lParam, std::vector<uint8_t> payload,
                          bool hasPayload) {
  KazStdMsg m;
  m.window = window;
  m.message = message;
  // Both parameters are cut to their low 32 bits; the acceptance test has compared the same
  // halves.
  m.wParam = static_cast<uint32_t>(wParam);
  m.lParam = static_cast<uint32_t>(lParam);
  m.payload = std::move(payload);
  m.hasPayload = hasPayload;
  events_.push_back(std::move(m));
  // Signalled after the message is in the queue, so that a waiter woken by it finds something to
  // take.
  event_->Set();
}

bool CKazMsgQueue::GetEvent(KazStdMsg& out) {
  // On an empty queue the caller's message is left untouched.
  if (events_.empty()) return false;
  out = std::move(events_.front());
  events_.pop_front();
  return true;
}

void CKazMsgQueue::DiscardAll() {
  // Queued ActiveX events are ended before the messages go, since clearing the queue alone would
  // not do it.
  for (const KazStdMsg& m : events_) EndQueuedActiveXEvent(m);
  events_.clear();
}

// Removes the events of a form and of windows that belong to it, directly or through its top form.
// The others are moved to a new queue in their old order.
void CKazMsgQueue::DiscardForForm(HWND form) {
  std::deque<KazStdMsg> kept;
  for (KazStdMsg& m : events_) {
    if (m.window == form || CKazRuntimeApp::GetTopFormWindow(m.window) == form ||
        CKazRuntimeApp::GetFormWindow(m.window) == form) {
      EndQueuedActiveXEvent(m);
      continue;
    }
    kept.push_back(std::move(m));
  }
  events_ = std::move(kept);
}

}  // namespace zep::kaz
