#pragma once
// Hosted ActiveX controls: the runtime's object for each control on a form (its window and
// inner window procedures, the focus events, the re-subclassing after calls that re-create the
// window), the event records the controls post to their forms, and the hand-offs by which a
// control waits inside its event while the program reads and writes the event's arguments.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/thread.h"
#include "windowing/activex_automation.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {

class CKazOleControlSite;

// One event the program handles: its DISPID and whether the control waits in it.
struct CKazActiveXEventInfo {
  int32_t dispId = 0;
  int32_t hold = 0;
};

// DISPIDs of the events the runtime itself reports for a control.
inline constexpr int32_t kDispIdGotFocus = -598;
inline constexpr int32_t kDispIdLostFocus = -599;
inline constexpr int32_t kDispIdClick = -600;
inline constexpr int32_t kDispIdKeyPress = -603;

// The ActiveX event record a control posts to its form (eleven 32-bit words as the runtime
// keeps it; the argument block and release event are pointers here, never in a message).
struct ActiveXEventRecord {
  int32_t notHeld = 0;
  int32_t dispId = 0;
  // The event's arguments: the control's own block while it waits, else a copy the queue
  // owns; null for none. The runtime's own events (focus, click) carry none and say so.
  ax::DISPPARAMS* arguments = nullptr;
  bool argumentsOwned = false;
  std::shared_ptr<platform::Event> release;  // set while the control waits
  int32_t eventKind = 0;
  int32_t keyValue = 0;
  int32_t argumentError = 0;
  int32_t propertyChanged = 0;
  int32_t result = 0;
  int32_t dataSourceState = 0;
  int32_t dataSourceReason = 0;
};
// Frees a copied argument block: every VARIANT cleared, the arrays and the block.
void FreeArgumentCopy(ax::DISPPARAMS* block);
// A deep copy of an argument block (null for null).
ax::DISPPARAMS* CopyArguments(const ax::DISPPARAMS* block);

class CKazActiveXWnd : public Record {
 public:
  CKazActiveXWnd() = default;
  ~CKazActiveXWnd() override;

  void ResubclassWindow(HWND before);
  void HoldInputMessage(const window::MSG& msg) { heldInput.push_back(msg); }
  void RepostHeldInput();
  // The event sink's entry for one event of the control (the class library's command routing
  // for events): posts the event to the form and, for an event the program binds, waits.
  bool OnCmdMsg(int32_t dispId, ax::DISPPARAMS* arguments);

  // The window the control shows; 0 once it is gone.
  HWND Window() const { return hwnd; }
  // The control's dispatch interface (a reference for the caller), or null.
  ax::IDispatch* Dispatch() const;
  // The control is enabled as its site sees it.
  bool IsEnabled() const;

  HWND hwnd = 0;
  int32_t controlId = 0;
  std::vector<CKazActiveXEventInfo> events;
  int32_t keyPressDispId = kDispIdKeyPress;
  int32_t keyArgumentIndex = 0;
  CKazFormWnd* form = nullptr;
  HWND formWindow = 0;
  HWND containerWindow = 0;
  platform::ComPtr<platform::IUnknown> control;
  CKazOleControlSite* site = nullptr;  // the site's container keeps it
  uint32_t miscStatus = 0;
  std::string name;
  int32_t left = 0, top = 0, width = 0, height = 0;
  std::string tag;
  std::string classId;
  int32_t visible = 1;
  int32_t isDefault = 0, isCancel = 0;
  window::WNDPROC previousProcedure = nullptr;
  window::WNDPROC previousInnerProcedure = nullptr;
  HWND innerWindow = 0;
  int32_t noBlocking = 1;
  int32_t tabByKeyPress = 0;
  int32_t newStyleArguments = 0;
  int32_t waiting = 0;
  std::vector<window::MSG> heldInput;
  // Calls of the program into the control that are running: a window the control destroys
  // meanwhile is being replaced, and the object stays for the new one.
  int32_t callsRunning = 0;

 private:
  // Posts a new form's event; a held control waits here. False when the wait ended with the
  // quit message or the form went while it lasted (nothing more is touched then).
  bool PostNewFormEvent(std::unique_ptr<ActiveXEventRecord> record, ax::DISPPARAMS* arguments);
};

// Marks a call of the program into the control while it runs.
class ControlCall {
 public:
  explicit ControlCall(CKazActiveXWnd& control) : control_(control) { ++control_.callsRunning; }
  ~ControlCall() { --control_.callsRunning; }
  ControlCall(const ControlCall&) = delete;
  ControlCall& operator=(const ControlCall&) = delete;

 private:
  CKazActiveXWnd& control_;
};

// Enters a new control in its form's list (the builder, once the control is made).
void RegisterActiveXControl(CKazActiveXWnd& control);
// The form's UI-active control, or null; UI-deactivates it (the form then has none).
CKazActiveXWnd* FocusedActiveX(HWND formWindow);
void DeactivateFocusedActiveX(HWND formWindow);
// Puts the runtime's data and procedure on the control's window and its inner window.
void SubclassControlWindow(CKazActiveXWnd& control, HWND window);

// The control of an ActiveX handle's 32-bit identity, or null.
CKazActiveXWnd* ActiveXOfIdentity(uint32_t identity);
// The control whose window (or inner window) this is, or null.
CKazActiveXWnd* ActiveXOfWindow(HWND window);
// The form's controls, in the order they were built.
std::vector<CKazActiveXWnd*> ActiveXControlsOf(HWND formWindow);
// Walking up from the window (included), the first window of one of the form's controls; the
// window itself when none is.
HWND FindActiveXAncestor(HWND formWindow, HWND window);

LRESULT ActiveXWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT ActiveXChildWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Installs the child procedure on the control window's inner window (the first child it owns).
void AttachActiveXChildProc(CKazActiveXWnd& control);

// Posts an event record to the control's form: WM_APP_KAZ_ACTIVEX_EVENT, or for forms of
// version 630 and older WM_KAZ_OLD_ACTIVEX_NOTIFY then WM_KAZ_OLD_ACTIVEX_EVENT. The record
// travels under a number of the runtime's own; the queue takes it back by that number.
void PostActiveXEvent(CKazActiveXWnd& control, std::unique_ptr<ActiveXEventRecord> record);
// The runtime's own event of a control (focus, click): no arguments, not held.
void PostOwnActiveXEvent(CKazActiveXWnd& control, int32_t dispId);

// --- the hand-offs (the event queue's side) ---
// Takes a posted record back by the number its message carries (null: none of the runtime's).
std::unique_ptr<ActiveXEventRecord> TakePostedActiveXRecord(uint32_t number);
// A new hand-off for the record: its key (keys only grow, the first is 1).
uint32_t AddEventInfo(const ActiveXEventRecord& record);
struct HandOff {
  uint32_t key = 0;
  int32_t dispId = 0;
  int32_t notHeld = 1;
  ax::DISPPARAMS* arguments = nullptr;
  bool argumentsOwned = false;
  std::shared_ptr<platform::Event> release;
};
// Finds the hand-off of a key; with `remove`, takes it off the list. None: a hand-off with no
// arguments, DISPID 0 and not-held mark 1.
bool FindEventInfo(uint32_t key, HandOff& out, bool remove);
// Ends a hand-off: the waiting control continues, or the copied arguments are freed.
void EndHandOff(HandOff& handOff);
void EndHandOffOfKey(uint32_t key);
// The key GetMessage delivered last and nobody bound yet (0: none).
uint32_t& DeliveredKey();
// Every hand-off ended (the runtime's end).
void EndAllHandOffs();

// The event queue's ActiveX hooks: the payload of an ActiveX event message (false when the
// message carries no record of the runtime's; the event then has no payload), and the release
// of a queued or dropped event's hand-off.
bool ActiveXEventPayload(UINT message, WPARAM wParam, LPARAM lParam, CKazFormWnd* form, bool tested,
                         std::vector<uint8_t>& payload, bool& accepted);
void EndQueuedActiveXEvent(const KazStdMsg& event);
// GetMessage: ends the hand-off delivered before and not bound; remembers the one it delivers.
void BeforeGetMessage();
void AfterGetMessage(const KazStdMsg& event);

}  // namespace zep::kaz
