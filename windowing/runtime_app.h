#pragma once
// The windowing runtime's application object: settings, the library-wide state the entry
// functions share, the runtime's window classes and property atoms, the records that hang on
// its windows, and the event queue that hands window events to the COBOL program.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "addons/kazrt/kaz_bridge.h"
#include "include/zep/charsets.h"
#include "platform/thread.h"
#include "platform/window/window.h"
#include "windowing/tooltips.h"

namespace zep::kaz {

using window::HWND;
using window::LPARAM;
using window::LRESULT;
using window::UINT;
using window::WPARAM;

// Runtime messages (window messages of the runtime's own numbering).
inline constexpr UINT WM_KAZ_OLD_ACTIVEX_NOTIFY = 0x466;
inline constexpr UINT WM_KAZ_OLD_ACTIVEX_EVENT = 0x467;
inline constexpr UINT WM_APP_KAZ_ACTIVATE_MODAL = 0x8065;
inline constexpr UINT WM_APP_KAZ_ACTIVEX_EVENT = 0x8068;
inline constexpr UINT WM_APP_KAZ_CONTROL_EVENT = 0x80C8;
inline constexpr UINT WM_APP_KAZ_CONTROL_EVENT_OLD = 0x800;
inline constexpr UINT WM_APP_KAZ_RESTORE_FOCUS = 0x80C9;
inline constexpr UINT WM_APP_KAZ_PANEL_KEY = 0x80CA;
inline constexpr UINT WM_APP_KAZ_MOUSE_EVENT = 0x80CB;
inline constexpr UINT WM_APP_KAZ_FOCUS_REPAINT = 0x8064;

// Window messages and key-state bits the window layer does not name.
inline constexpr UINT WM_SYNCPAINT = 0x0088;
inline constexpr UINT WM_XBUTTONDOWN = 0x020B;
inline constexpr UINT WM_XBUTTONUP = 0x020C;
inline constexpr uint32_t MK_XBUTTON1 = 0x0020;
inline constexpr uint32_t MK_XBUTTON2 = 0x0040;

// The 24 window properties, in the order their atoms are added.
enum Property : int {
  kWindowData,
  kControlToFormData,
  kStandardControlData,
  kEditBoxData,
  kStaticTextData,
  kButtonData,
  kComboBoxData,
  kComboBoxEditBoxFlag,
  kListBoxData,
  kScrollBarData,
  kRawObjectData,
  kBitMapData,
  kTimerData,
  kAnimateData,
  kDateTimeData,
  kMonthCalData,
  kProgressBarData,
  kTrackBarData,
  kTabControlData,
  kUpDownData,
  kStatusbarData,
  kToolbarData,
  kActiveXData,
  kInputBoxData,
  kPropertyCount
};
const char* PropertyName(Property p);

// --- records ---------------------------------------------------------------------------------
// A window property holds a 32-bit identity, never an address: records live in the runtime's
// record table and are found by identity (with a generation, so a stale identity names nothing).
class Record {
 public:
  virtual ~Record() = default;
  uint32_t Identity() const { return identity_; }

 private:
  friend class RecordTable;
  uint32_t identity_ = 0;
};

class RecordTable {
 public:
  uint32_t Add(std::unique_ptr<Record> record);
  Record* Find(uint32_t identity) const;
  std::unique_ptr<Record> Remove(uint32_t identity);
  void Clear() { records_.clear(); }

 private:
  std::map<uint32_t, std::unique_ptr<Record>> records_;
  uint32_t nextSlot_ = 1;
  uint32_t generation_ = 1;
};

class CKazFormWnd;

class CKazStdCtlData : public Record {
 public:
  std::string name;
  int32_t visibleState = 0;
  CToolTipHandler toolTipHandler;  // shows the control's tooltip
  std::string tag;
  std::string toolTipText;
  int32_t toolTipEnabled = 0;
  std::string initialText;
  int32_t focusNotification = 0;
};

class CKazFontColorData : public CKazStdCtlData {
 public:
  uint16_t colourFlags = 0;
  uint32_t backColour = 0;
  uint32_t foreColour = 0;
  uint16_t backBrush = 0;
  int32_t threeD = 0;
  int32_t oemFont = 0;
  int32_t transparent = 0;
  int32_t fontNumber = 0;
};

class CKazBitmapData : public CKazFontColorData {
 public:
  uint32_t image = 0;
  std::string imageFile;
  uint16_t bitmapMode = 0;
  uint16_t xOffset = 0;
  uint16_t yOffset = 0;
};

// A raw shape: 0 rectangle, 1 rounded rectangle, 2 ellipse, 3 line, drawn with its own pen
// and brush (colours are colour values: the high bit marks a system colour).
class CKazRawObjData : public CKazStdCtlData {
 public:
  int32_t top = 0;
  int32_t left = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t shape = 0;
  int32_t penSet = 0;
  int32_t penWidth = 1;
  int32_t penStyle = 0;
  uint32_t penColour = 0;
  int32_t brushSet = 0;
  uint32_t brushColour = 0;
  int32_t brushStyle = 0;
  int32_t brushHatch = 0;
  int32_t cornerWidth = 0;
  int32_t cornerHeight = 0;
  int32_t lineDirection = 1;
};

// The kind records of the standard and common controls.
class CKazEditBoxData : public CKazFontColorData {
 public:
  int32_t numeric = 0;
  int32_t signAllowed = 0;
  uint16_t integerDigits = 0;
  uint16_t decimalDigits = 0;
  uint16_t maximumLines = 0;
  uint16_t maximumLineChars = 0;
  uint16_t maximumChars = 0;
  int32_t rightButton = 1;
  int32_t selectOnFocus = 0;
  int32_t doubleClick = 0;
};

class CKazComboBoxData : public CKazFontColorData {
 public:
  HWND editChild = 0;
  HWND listChild = 0;
};

class CKazButtonData : public CKazFontColorData {
 public:
  uint32_t image = 0;
  std::string imageFile;
  int32_t suppressSetFocus = 0;
  int32_t suppressKillFocus = 0;
};

class CKazListBoxData : public CKazFontColorData {
 public:
  int32_t noNotify = 0;
};

class CKazStaticData : public CKazFontColorData {};

class CKazStatusbarData : public CKazFontColorData {
 public:
  int32_t simplePopout = 0;
  int32_t simpleNoBorders = 0;
  int32_t currentSection = 0;
  int32_t sectionCount = 1;  // 1: simple mode
  std::vector<int32_t> sectionWidths;
  std::vector<int32_t> sectionPopout;
  std::vector<int32_t> sectionNoBorders;
  std::string simpleText;
};
// The calendar colours of date-time pickers and month calendars (background, text, title
// background, title text, month background, trailing text): each applied when its flag is set.
struct CalendarColours {
  int32_t set[6] = {};
  uint32_t colour[6] = {};
};
class CKazDateTimeData : public CKazFontColorData {
 public:
  CalendarColours calendar;
};
class CKazMonthCalData : public CKazFontColorData {
 public:
  CalendarColours calendar;
};

class CKazScrollBarData : public CKazStdCtlData {
 public:
  int32_t pageChange = 0;
  int32_t lineChange = 0;
};

class CKazProgressBarData : public CKazStdCtlData {
 public:
  int32_t minimum = 0;
  int32_t maximum = 100;
  int32_t position = 0;
  int32_t step = 10;
};

class CKazTrackBarData : public CKazStdCtlData {
 public:
  int32_t tickFrequency = 1;
};

class CKazTabData : public CKazStdCtlData {
 public:
  int32_t tabCount = 0;
  int32_t currentTab = 0;
  std::vector<std::pair<HWND, int32_t>> placements;  // {control, page}
  std::vector<int32_t> pageEnabled;
};

class CKazUpDownData : public CKazStdCtlData {};
class CKazAnimateData : public CKazStdCtlData {
 public:
  std::string animationFile;
};
class CKazToolbarData : public CKazStdCtlData {
 public:
  ~CKazToolbarData() override;
  int32_t currentButton = 0;
  int32_t buttonCount = 0;
  std::vector<window::HBITMAP> images;  // one per button, 0 where it has none
  std::vector<std::string> toolTipTexts;
  std::vector<int32_t> toolTipFlags;
};

class CKazTimerData : public CKazStdCtlData {
 public:
  int32_t interval = 0;
  uint64_t runningTimer = 0;
  uint64_t timerId = 0;
};

// One row of a form's event table: a message and two conditions (kind, value).
struct EventTableEntry {
  uint32_t message = 0;
  int32_t kind1 = 0;
  int32_t value1 = 0;
  int32_t kind2 = 0;
  int32_t value2 = 0;
  uint32_t id = 0;  // from CKazRuntimeApp::nextEventEntryId, never reused
};

// One entry of a form's accelerator table.
struct AcceleratorEntry {
  uint16_t modifiers = 0;  // bit 0 Ctrl, bit 1 Shift, bit 2 Alt
  uint32_t key = 0;        // a virtual-key code; for Alt and a letter the lower-case letter
  uint16_t kind = 0;       // 0 menu item, 1 button, 2 tab page, 3 toolbar button, 4 ActiveX control
  uint32_t target = 0;     // kind 0: the command identifier; else the control's window
  uint32_t menu = 0;       // kind 0: the menu
  int32_t index = -1;      // kind 2: the page; kind 3: the button's index
};

// A lost focus held back until the focus goes to another control of the form tree.
struct PendingFocusChange {
  HWND window = 0;
  UINT message = 0;
  uint32_t wParam = 0;
  uint32_t lParam = 0;
};

// A form's line (drawn over its background) and a brush of its brush table.
struct FormLine {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  window::HPEN pen = 0;
};
struct FormBrush {
  window::HBRUSH brush = 0;
  uint32_t colour = 0;
};

class CKazFormWnd : public Record {
 public:
  ~CKazFormWnd() override;
  // The form's pending lost focus (focus.cpp).
  void SetPendingLostFocus(HWND window, UINT message, uint32_t wParam, uint32_t lParam);
  void FlushPendingLostFocus();
  void DiscardPendingLostFocus() { pendingLostFocus.reset(); }
  void ForwardKeyToForm(const window::MSG& msg);
  bool DialogMotion() const { return (formFlags & 1) != 0; }
  // The form's background brush; the face colour's without one (colours.cpp).
  window::HBRUSH BackgroundBrush() const;

  std::vector<AcceleratorEntry> accelerators;
  std::optional<PendingFocusChange> pendingLostFocus;
  window::HBRUSH backBrush = 0;  // none: the face colour
  std::vector<FormBrush> brushes;
  window::HBITMAP backBitmap = 0;
  std::vector<FormLine> lines;

  HWND hwnd = 0;
  uint16_t formFlags = 0;
  int32_t objectCounter = 0;
  std::vector<HWND> tabOrder;
  int32_t formVersion = 870;
  int32_t designerVersion = 870;
  std::string formName;
  std::string secondName;
  HWND defaultButton = 0;
  HWND cancelButton = 0;
  int32_t keyPreview = 0;
  int32_t altKeyMode = 0;
  int32_t modal = 0;
  HWND lastFocus = 0;
  std::vector<HWND> children;  // the control handle table, by control number
  bool hasChildTable = false;
  int32_t panelMode = 0;
  std::vector<EventTableEntry> eventTable;
  int32_t eventFiltering = 0;
  int32_t active = 1;
  int32_t labelDoubleClick = 0;
  int32_t pendingMaximize = 0;  // ShowState 3 on a hidden form: maximize when it is shown

  // What a form definition gives the form (form_builder.cpp); the fonts, brushes and menu are
  // the form's and go with it.
  struct Font {
    window::HFONT handle = 0;
    bool oem = false;
  };
  std::vector<Font> fonts;  // font i + 1 of the definition
  window::HMENU menu = 0;
  window::HCURSOR cursor = 0;
  uint32_t cursorId = 0;
  std::string backgroundFile;  // the picture file backBitmap was read from
  std::string tag;
  int32_t extraElementWindows = 0;
  HWND statusBar = 0;
};

// --- the event queue -------------------------------------------------------------------------
struct KazStdMsg {
  HWND window = 0;
  UINT message = 0;
  uint32_t wParam = 0;
  uint32_t lParam = 0;
  std::vector<uint8_t> payload;  // the content the program receives; empty: none
  bool hasPayload = false;
};

// The mouse record a form or object procedure makes for WM_APP_KAZ_MOUSE_EVENT.
struct MouseRecord {
  uint32_t controlId = 0;
  uint32_t kind = 0;  // 1 pressed, 2 released, 3 moved
  uint32_t keyFlags = 0;
  uint32_t x = 0;
  uint32_t y = 0;
};

class CKazMsgQueue {
 public:
  CKazMsgQueue();
  // Filters (the acceptance test) and enqueues; signals the queue event. A message's
  // parameters are never taken as a record of the runtime's: a WM_APP_KAZ_MOUSE_EVENT that
  // arrives here (sent by anyone) carries no payload; the runtime's own mouse events come
  // through PostMouseEvent with their record.
  void PostEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void PostMouseEvent(HWND form, HWND control, const MouseRecord& record);
  // Takes the oldest event; false when the queue is empty.
  bool GetEvent(KazStdMsg& out);
  size_t Count() const { return events_.size(); }
  void DiscardAll();
  void DiscardForForm(HWND form);
  platform::Event& QueueEvent() { return *event_; }
  // The runtime-wide switch that lets only WM_CLOSE through.
  bool closeEventsOnly = false;

 private:
  // Whether the form's events go through the acceptance test.
  bool Tested(const CKazFormWnd* form) const;
  void Enqueue(HWND window, UINT message, WPARAM wParam, LPARAM lParam, std::vector<uint8_t> payload,
               bool hasPayload);
  void Append(HWND window, UINT message, WPARAM wParam, LPARAM lParam, std::vector<uint8_t> payload,
              bool hasPayload);
  std::deque<KazStdMsg> events_;
  std::unique_ptr<platform::Event> event_;
};

// The acceptance test of one event for a form. activeXRecord is the ActiveX event record of
// an ActiveX event the runtime itself posts (its words, for condition kind 16), else null.
bool AcceptEvent(const CKazFormWnd& form, HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                 bool closeEventsOnly, const int32_t* activeXRecord = nullptr);

// --- the application object ------------------------------------------------------------------
class CKazRuntimeLog;

struct KazSettings {
  bool useCtl3d = true;
  bool developmentMode = false;
  bool enableOldOptions = false;
  bool rightJustifyMenus = false;
  bool useOemConversion = false;
  bool filterEvents = true;
  bool enableActiveXMultipleEventBlocking = false;
  bool enableEditBoxInsertKey = false;
  bool enableMouseMoveEvents = false;
  bool displayFormVersions = false;
  int32_t toolTipTimeOutSeconds = 5;
  std::string logFile = ".\\kazrt.log";
  int32_t logLevel = 0;
  std::string validNumericChars;
  // Version Compatibility
  bool enableDoubleClickOnNonStandardListBox = true;
  bool enableOldStyleAccelMode = false;
  bool enableOldStyleFormSizeMode = false;
  bool enableActiveXKeyPressForTabMode = false;
  bool enableOldStyleDoMethodArgumentPassing = true;
  bool enableControlEventsOnTabKey = false;
  bool enableControlEventsOnAccel = false;
  bool enableAppSwitchLostFocusEvents = false;
  bool enableNonChildLostFocusEvents = false;
  bool disableRestoreFocusWhenDialogMotionIsFalse = false;
  bool enableButtonEventsWhenInvisible = false;
  // Internationalization
  bool euroSupport = true;
  int32_t euroCodePointAnsi = -1;
  int32_t euroCodePointOem = -1;
  std::string localeNumeric;
  std::string localeMonetary;
  // The focus colours (EnableOldOptions): text colour and whether it is set, background colour
  // and whether it is set, for edit boxes, buttons and list boxes.
  struct FocusColours {
    bool foregroundSet = false;
    uint32_t foreground = 0;
    bool backgroundSet = false;
    uint32_t background = 0;
  } editFocus, buttonFocus, listBoxFocus;
};

// The settings file's path: KAZ_RUNTIME_INI_PATH when set, else kazrt.ini in the directory.
std::string SettingsPath(const std::string& libraryDirectory);
// Reads every key of the settings file (a missing file gives every default). The refused keys
// and bad colours are reported through the Developer box.
KazSettings ReadSettings(const std::string& path);

class CKazRuntimeApp {
 public:
  CKazRuntimeApp();
  ~CKazRuntimeApp();

  // Start-up and end on the GUI thread.
  bool InitInstance(const std::string& libraryDirectory);
  int ExitInstance();

  // Error boxes (frame of the entry functions).
  void DeveloperError(const std::string& text);
  void ReportError(const std::string& text);
  void FatalError(const std::string& text);
  int ShowErrorBox(const std::string& level, uint32_t style, const std::string& text);

  // Records on windows.
  uint32_t AttachRecord(HWND window, Property kind, std::unique_ptr<Record> record);
  Record* FindRecord(HWND window, Property kind) const;
  void DetachControlData(HWND window, Property kind);
  CKazFormWnd* FormObject(HWND formWindow) const;
  template <class T>
  T* Find(HWND window, Property kind) const {
    return dynamic_cast<T*>(FindRecord(window, kind));
  }

  // Look-ups of the form window procedures.
  static bool IsFormWindow(HWND window);
  static HWND GetFormWindow(HWND window);
  static HWND GetTopFormWindow(HWND window);
  CKazFormWnd* FormOfWindow(HWND window) const;

  // Events.
  void PostEvent(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    queue.PostEvent(window, message, wParam, lParam);
  }
  void QueueMouseEvent(CKazFormWnd* form, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT QueueAndDefault(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  // Modal forms and window lists (modal_stack.cpp): the current modal form window, or 0.
  HWND ModalForm() const { return modalStack.empty() ? 0 : modalStack.back(); }
  // A mouse message for a window outside the current modal form.
  bool IsBlockedByModal(HWND window, UINT message) const;
  int PushModalWindow(HWND formWindow);
  int PopModalWindow(HWND formWindow);
  int ClearModalStack();
  void AddForm(HWND formWindow);
  void RemoveForm(HWND formWindow);
  void CloseAllForms();
  void AddCreatedWindow(HWND window);
  void RemoveCreatedWindow(HWND window);
  void DestroyCreatedWindows();
  void HoldInputMessage(const window::MSG& msg);
  void RepostHeldInput();

  // Control procedures (subclass_procedures.cpp).
  // Puts the runtime's procedure for the control's class in place of the class's own.
  static bool InstallControlProcedure(HWND control);
  LRESULT CallClassProcedure(const char* className, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT SendControlKeyEvent(CKazFormWnd* form, HWND formWindow, UINT message, uint32_t packed, HWND control);
  int IsNumericCharAllowed(HWND edit, uint32_t character);

  // Keyboard (keyboard.cpp).
  int PreTranslateFormMessage(const window::MSG& msg);
  int HandleAccelerator(HWND formWindow, const window::MSG& msg, bool eventsFlag);
  int HandleTabKey(HWND window, HWND focus, bool eventsFlag);
  void TabToNextControl(HWND window, HWND focus);
  void TabToPrevControl(HWND window, HWND focus);
  HWND TryFocusCandidate(HWND entry, HWND focus, HWND formWindow, CKazFormWnd* form, bool eventsWanted,
                         bool eventsFlag);
  void SendAccelKeyEvents(bool eventsWanted, bool eventsFlag, CKazFormWnd* form, HWND formWindow, HWND control,
                          UINT message, uint32_t key);
  static uint16_t GetModifierState();
  void PressButton(HWND formWindow, HWND button);
  void ShowTabPage(HWND tabControl);

  // Focus (focus.cpp).
  int OnControlFocusChange(CKazFormWnd* form, HWND control, UINT message, WPARAM wParam, LPARAM lParam,
                           int notificationFlag);
  void FlushOtherFormsLostFocus(CKazFormWnd* form);
  HWND SetControlFocus(HWND window);
  LRESULT OnFormActivate(HWND formWindow, WPARAM wParam, LPARAM lParam);
  LRESULT OnFormRestoreFocus(HWND formWindow);
  LRESULT OnFormCommand(HWND formWindow, WPARAM wParam, LPARAM lParam);

  // Colours and drawing (colours.cpp).
  LRESULT OnFormCtlColor(HWND formWindow, UINT message, WPARAM dc, HWND child, bool backgroundAllowed, bool edit);
  LRESULT ComboChildCtlColor(HWND combo, UINT message, WPARAM dc, HWND child);
  LRESULT PaintFormBackground(HWND formWindow, window::HDC dc);
  LRESULT PaintForm(HWND formWindow);
  // Repaints, at once, the part of the control's form that lies under the control (a
  // transparent control shows it through).
  void InvalidateControl(HWND control);
  void MakeFocusBrushes();
  void DeleteFocusBrushes();
  // How the runtime draws: plain (the window layer's own look), with the 3-D library, or
  // themed. The window layer has no 3-D library and no themes: its stand-ins answer so that
  // the plain path runs.
  enum class DrawingMode { kPlain, kThreeD, kThemed };
  DrawingMode drawingMode = DrawingMode::kPlain;
  window::HBRUSH editFocusBrush = 0, buttonFocusBrush = 0, listBoxFocusBrush = 0;

  HWND trackKeyDownWindow = 0;  // the control that had the last key-down
  HWND windowActiveBefore = 0;  // active when the first modal form was pushed
  std::map<std::string, window::WNDPROC> classProcedures;  // by lower-case class name

  // Timers.
  bool EnableTimer(HWND timerWindow, bool enable);

  // The standard properties by group (property_groups.cpp). `value` is the property argument
  // block {status, handle, name, value}: a read stores into its value entry, a set takes the
  // value from it and answers 0 (done) or 1 (not done). index -1 names the current item.
  void GetGeneralProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int SetGeneralProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  void GetPositionProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int SetPositionProp(int32_t v, HWND window, int32_t code);
  void GetFormStateProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int SetFormStateProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  void GetFontProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int SetStdFontProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  void GetColorProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int SetStdColorProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  void GetSharedValueProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int SetSharedValueProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  void GetButtonProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int SetButtonProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  void GetEditProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int SetEditProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  void GetListProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int SetListProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  void GetBitmapProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int SetBitmapProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  void GetScrollBarProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int SetScrollBarProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  void GetProgressProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int SetProgressProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  void GetTrackBarProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int SetTrackBarProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  void GetUpDownProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int SetUpDownProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  void GetTabProp(KV_CobolDescriptor* value, HWND window, int32_t code, int32_t index);
  int SetTabProp(KV_CobolDescriptor* value, HWND window, int32_t code, int32_t index);
  void GetAnimationProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int SetAnimationProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int32_t GetDateTimeProp(KV_CobolDescriptor* value, HWND window, int32_t code);  // the picker's answer for Time
  int SetDateTimeProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  void GetMonthCalProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int SetMonthCalProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  void GetStatusBarProp(KV_CobolDescriptor* value, HWND window, int32_t code, int32_t index);
  int SetStatusBarProp(KV_CobolDescriptor* value, HWND window, int32_t code, int32_t index);
  void GetToolbarProp(KV_CobolDescriptor* value, HWND window, int32_t code, int32_t index);
  int SetToolbarProp(KV_CobolDescriptor* value, HWND window, int32_t code, int32_t index);
  void GetTimerProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  int SetTimerProp(KV_CobolDescriptor* value, HWND window, int32_t code);
  void GetStyleBitProp(HWND window, uint32_t mask, KV_CobolDescriptor* value);
  void SetStyleBitProp(HWND window, uint32_t mask, KV_CobolDescriptor* value);
  void SetStyleBitsRedraw(HWND window, uint32_t mask, KV_CobolDescriptor* value);
  void FitBitmapWindow(HWND window, CKazBitmapData& record);

  // The form class for a form with an icon: "KazForm" and the number of the icon file's entry
  // in the form-class table (names compared without case). False when the table's 100
  // entries are taken by other icons or the class cannot be registered.
  bool RegisterFormClass(std::string& className, const std::string& iconFile);

  KazSettings settings;
  std::string settingsPath;
  std::string libraryDirectory;
  bool initialised = false;
  uint16_t atoms[kPropertyCount] = {};
  bool remoteDesktop = false;

  // Call bridge state.
  const RtCallBackTable* table = nullptr;
  std::deque<window::MSG> pendingCalls;  // arrived, not yet started (oldest first)
  std::deque<window::MSG> parkedCalls;   // waiting for an event (oldest first)
  bool inFunctionCall = false;
  std::vector<window::MSG> heldMessages;
  window::HHOOK getMessageHook = 0;
  bool oemConversion = false;  // the program's texts are OEM: converted at the argument boundary
  // The runtime's own ANSI/OEM tables, with the euro pair of the settings.
  engine::CharsetConversion charsets;
  // A panel key event's packed value with the character of its low byte taken from ANSI to OEM.
  uint32_t ConvertKeyCharToProgram(uint32_t packed);

  // Texts for the error boxes.
  std::string entryName;
  std::string entryDescription;
  std::string lastFormName;
  std::string lastControlName = "<Unknown>";
  std::string methodName;
  bool stripTrailing = true;

  // Numeric characters.
  char thousandsSeparator = ',';
  char decimalPoint = '.';
  char currencyChar = ',';

  // Pending locale changes, applied before the next call.
  std::optional<std::string> pendingNumericLocale;
  std::optional<std::string> pendingMonetaryLocale;

  std::unique_ptr<CKazRuntimeLog> log;
  HWND inputBox = 0;
  CKazMsgQueue queue;
  std::vector<HWND> openForms;
  std::vector<HWND> createdWindows;
  uint32_t nextEventEntryId = 1;  // event-table entry identities, for the whole process
  // The wait cursor of SetWaitCursor: how often it is set, and the cursor it replaced (-1 none).
  int32_t waitCursorCount = 0;
  int64_t savedCursor = -1;
  std::vector<HWND> modalStack;
  RecordTable records;
  struct FormClass {
    std::string iconFile;
    window::HICON icon = 0;
  };
  std::vector<FormClass> formClasses;
};

// The one application object (constructed on first use, on the GUI thread).
CKazRuntimeApp& App();

// The runtime's window procedures.
LRESULT FormWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT BitmapObjectWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT RawObjectWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT TimerObjectWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT StatusBarSubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT PaintBitmapObject(HWND window);
LRESULT PaintRawObject(HWND window);

// Colour values: the high bit marks a system colour whose index is the low 31 bits.
uint32_t ResolveColor(uint32_t colour);
// A colour setting's text as a colour value; -1 for an empty text.
int64_t ParseColorSetting(const std::string& text);

// A control window made on a form the way the control builders make it: its kind record
// attached, the runtime's procedure installed, added to the form's control table and tab order.
HWND CreateControlWindow(HWND form, const std::string& className, int32_t id, uint32_t style, int32_t x, int32_t y,
                         int32_t width, int32_t height, const std::string& text, std::unique_ptr<CKazStdCtlData> record);

// The control-event message of a form: 0x800 for forms older than version 670.
UINT ControlEventMessage(const CKazFormWnd* form);

// A class test as the window procedures make it: "KazForm" matches every class whose name
// begins with it; any other name must match whole, without regard to case.
bool ClassIs(HWND window, const std::string& expected);

// Builds a form window of class "KazForm" with its form object, the way the form builder
// will: for the runtime's own start and for tests before form definitions exist.
HWND CreateFormWindow(const std::string& title, int32_t x, int32_t y, int32_t width, int32_t height,
                      int32_t formVersion, HWND parent = 0);
// An object window (class "KazRaw", "KazBmp" or "KazTmr") on a form, with its record, added
// to the form's control handle table.
HWND CreateObjectWindow(HWND form, const std::string& className, int32_t id, int32_t x, int32_t y, int32_t width,
                        int32_t height, std::unique_ptr<CKazStdCtlData> record);
// Destroys a form's window and its form object.
void DestroyForm(HWND form);

// The GUI loop (extra handle none: the outermost one): 0 after WM_QUIT, 1 when extra is set.
int RunGuiLoop(platform::Waitable* extra);

}  // namespace zep::kaz
