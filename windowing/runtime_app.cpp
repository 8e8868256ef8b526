/*
 * Keeps the process-wide state of the windowing runtime: settings from an ini file, window
 * classes, form icons, error boxes and the data records that belong to windows. InitInstance runs
 * first and works in a fixed order, because the settings it reads feed the charset tables, numeric
 * characters and log set up after them; ExitInstance takes that state down. A window holds no
 * pointer to its data, only a number stored as a window property. AttachRecord puts the record in
 * the table and its number on the window, FindRecord goes the other way, and DetachControlData
 * ends both.
 */
#include "windowing/runtime_app.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/ini.h"
#include "platform/message_box.h"
#include "platform/window/caret.h"
#include "platform/window/gdi.h"
#include "platform/window/gdi_constants.h"
#include "platform/window/message_box.h"
#include "platform/window/metrics.h"
#include "windowing/frame.h"
#include "windowing/image_files.h"
#include "windowing/input_box.h"
#include "windowing/runtime_log.h"

namespace zep::kaz {

namespace {

// Indexed by Property, so the order must stay that of the enum. The same strings serve as the keys
// for SetProp, GetProp and RemoveProp and are registered as atoms in InitInstance.
const char* const kPropertyNames[kPropertyCount] = {
    "CobolKaz Window Data",           "CobolKaz Control To Form Data",    "CobolKaz Standard Control Data",
    "CobolKaz Edit Box Data",         "CobolKaz Static Text Data",        "CobolKaz Button Data",
    "CobolKaz Combo Box Data",        "CobolKaz Combo Box Edit Box Flag", "CobolKaz List Box Data",
    "CobolKaz Scroll Bar Data",       "CobolKaz Raw Object Data",         "CobolKaz Bit Map Data",
    "CobolKaz Timer Data",            "CobolKaz Animate Data",            "CobolKaz Date Time Data",
    "CobolKaz Month Cal Data",        "CobolKaz Progress Bar Data",       "CobolKaz Track Bar Data",
    "CobolKaz Tab Control Data",      "CobolKaz Up Down Data",            "CobolKaz Statusbar Data",
    "CobolKaz Toolbar Data",          "CobolKaz ActiveX Data",            "CobolKaz InputBox Data"};

// The standard and common control classes whose own window procedures the runtime keeps.
const char* const kSubclassed[] = {"Edit",
                                   "Button",
                                   "ComboBox",
                                   "ListBox",
                                   "ScrollBar",
                                   "Static",
                                   "msctls_progress32",
                                   "SysMonthCal32",
                                   "SysDateTimePick32",
                                   "msctls_updown32",
                                   "SysAnimate32",
                                   "msctls_trackbar32",
                                   "msctls_statusbar32",
                                   "SysTabControl32",
                                   "ToolbarWindow32"};

// A flag key: its first character 'T' or 't' (and '1' where allowed) is on.
bool Flag(const platform::ProfileFile& f, const char* section, const char* key, const char* defaultText,
          bool acceptOne = false) {
  // The default text counts only when the key is missing. A key that is present but empty, or
  // starts with any other character, is off even where the default is "TRUE": "Yes" gives false.
  std::optional<std::string> v = f.Value(section, key);
  std::string text = v ? *v : defaultText;
  char c = text.empty() ? '\0' : text[0];
  return c == 'T' || c == 't' || (acceptOne && c == '1');
}

std::string Text(const platform::ProfileFile& f, const char* section, const char* key, size_t limit) {
  // A missing key and an empty one give the same result here; callers that must tell them apart,
  // as for LogFile, ask the profile directly.
  std::optional<std::string> v = f.Value(section, key);
  std::string t = v ? *v : std::string();
  return t.substr(0, limit);
}

int32_t Integer(const platform::ProfileFile& f, const char* section, const char* key, int32_t defaultValue) {
  std::optional<std::string> v = f.Value(section, key);
  // The default stands in for a missing key only; a value that is present goes through
  // ProfileInteger whatever it holds.
  return v ? platform::ProfileInteger(*v) : defaultValue;
}

}  // namespace

const char* PropertyName(Property p) { return kPropertyNames[p]; }

uint32_t RecordTable::Add(std::unique_ptr<Record> record) {
  // Slots 1..0xFFFE, the generation in the high half: no identity is 0, and one that was
  // removed names nothing until its slot comes round with the next generation.
  for (uint32_t tries = 0; tries < 0xFFFE; ++tries) {
    uint32_t slot = nextSlot_;
    nextSlot_ = nextSlot_ >= 0xFFFE ? 1 : nextSlot_ + 1;
    // The generation moves on when the counter wraps, before the identity is put together. With
    // nextSlot_ at 0xFFFE and generation_ at 1, the counter becomes 1, the generation 2, and the
    // identity is 0x0002FFFE; the next call gives 0x00020001.
    if (nextSlot_ == 1) generation_ = generation_ >= 0xFFFE ? 1 : generation_ + 1;
    uint32_t identity = (generation_ << 16) | slot;
    bool slotUsed = false;
    // Compares only the low halves, so a slot has at most one live record whatever its generation.
    // The scan covers the whole table for each slot tried.
    for (const auto& [id, r] : records_) slotUsed = slotUsed || (id & 0xFFFF) == slot;
    if (slotUsed) continue;
    // Must come before the move, which leaves the local pointer empty.
    record->identity_ = identity;
    records_[identity] = std::move(record);
    return identity;
  }
  // Reached only when every slot is taken. The record was passed by value, so it is destroyed on
  // return.
  return 0;
}

// The table keeps ownership; the pointer is good only until the record is removed or the table
// cleared.
Record* RecordTable::Find(uint32_t identity) const {
  auto it = records_.find(identity);
  return it == records_.end() ? nullptr : it->second.get();
}

std::unique_ptr<Record> RecordTable::Remove(uint32_t identity) {
  auto it = records_.find(identity);
  if (it == records_.end()) return nullptr;
  // Ownership moves to the caller before the entry is erased, so the record outlives its table
  // entry. A caller that ignores the result destroys the record.
  std::unique_ptr<Record> r = std::move(it->second);
  records_.erase(it);
  return r;
}

CKazRuntimeApp& App() {
  // Never destroyed: the library's unload (after the process's exit handlers have run) still
  // ends it through ExitInstance.
  static auto* app = new CKazRuntimeApp;
  return *app;
}

CKazRuntimeApp::CKazRuntimeApp() = default;
CKazRuntimeApp::~CKazRuntimeApp() = default;

std::string SettingsPath(const std::string& libraryDirectory) {
  const char* value = std::getenv("KAZ_RUNTIME_INI_PATH");
  // The variable names the whole ini file, not a directory, and is used as it stands whenever it
  // is set, even if empty.
  if (value != nullptr) return value;
  return libraryDirectory + "/kazrt.ini";
}

KazSettings ReadSettings(const std::string& path) {
  platform::ProfileFile f = platform::ProfileFile::Load(FileSystemPath(path));
  KazSettings s;
  const char* k = "KAZRT";
  s.useCtl3d = Flag(f, k, "UseCtl3d", "TRUE");
  s.developmentMode = Flag(f, k, "DevelopmentMode", "FALSE");
  s.enableOldOptions = Flag(f, k, "EnableOldOptions", "FALSE", true);
  s.rightJustifyMenus = Flag(f, k, "RightJustifyMenus", "FALSE");
  s.useOemConversion = Flag(f, k, "UseOemConversion", "FALSE");
  s.filterEvents = Flag(f, k, "FilterEvents", "TRUE");
  s.enableActiveXMultipleEventBlocking = Flag(f, k, "EnableActiveXMultipleEventBlocking", "FALSE");
  s.enableEditBoxInsertKey = Flag(f, k, "EnableEditBoxInsertKey", "FALSE");
  s.enableMouseMoveEvents = Flag(f, k, "EnableMouseMoveEvents", "FALSE");
  s.displayFormVersions = Flag(f, k, "DisplayFormVersions", "FALSE");
  s.toolTipTimeOutSeconds = Integer(f, k, "ToolTipTimeOutSeconds", 5);
  // Zero and negative timeouts fall back to the same 5 seconds as a missing key.
  if (s.toolTipTimeOutSeconds <= 0) s.toolTipTimeOutSeconds = 5;
  std::optional<std::string> logFile = f.Value(k, "LogFile");
  // Only a missing key gives the default name. An empty LogFile stays empty, and InitInstance then
  // opens no log.
  s.logFile = logFile ? logFile->substr(0, 259) : ".\\kazrt.log";
  s.logLevel = Integer(f, k, "LogLevel", 0);
  s.validNumericChars = Text(f, k, "ValidNumericChars", 15);
  // Depends on EnableOldOptions having been read above. When it is off the colour keys are not
  // looked at and the focus colours keep their initial values.
  if (s.enableOldOptions) {
    // The focus colours: an empty or missing key leaves its colour unset.
    auto colour = [&](const char* key, bool& set, uint32_t& value) {
      // Held in 64 signed bits so that a negative result can mean "no colour" without taking away
      // any 32-bit colour value.
      int64_t v = ParseColorSetting(Text(f, k, key, 80));
      set = v >= 0;
      value = set ? static_cast<uint32_t>(v) : 0;
    };
    colour("EditFocusForeground", s.editFocus.foregroundSet, s.editFocus.foreground);
    colour("EditFocusBackground", s.editFocus.backgroundSet, s.editFocus.background);
    colour("ButtonFocusForeground", s.buttonFocus.foregroundSet, s.buttonFocus.foreground);
    colour("ButtonFocusBackground", s.buttonFocus.backgroundSet, s.buttonFocus.background);
    colour("ListBoxFocusForeground", s.listBoxFocus.foregroundSet, s.listBoxFocus.foreground);
    colour("ListBoxFocusBackground", s.listBoxFocus.backgroundSet, s.listBoxFocus.background);
  }
  const char* v = "Version Compatibility";
  s.enableDoubleClickOnNonStandardListBox = Flag(f, v, "EnableDoubleClickOnNonStandardListBox", "TRUE");
  s.enableOldStyleAccelMode = Flag(f, v, "EnableOldStyleAccelMode", "FALSE");
  s.enableOldStyleFormSizeMode = Flag(f, v, "EnableOldStyleFormSizeMode", "FALSE");
  s.enableActiveXKeyPressForTabMode = Flag(f, v, "EnableActiveXKeyPressForTabMode", "FALSE");
  s.enableOldStyleDoMethodArgumentPassing = Flag(f, v, "EnableOldStyleDoMethodArgumentPassing", "TRUE");
  s.enableControlEventsOnTabKey = Flag(f, v, "EnableControlEventsOnTabKey", "FALSE");
  s.enableControlEventsOnAccel = Flag(f, v, "EnableControlEventsOnAccel", "FALSE");
  s.enableAppSwitchLostFocusEvents = Flag(f, v, "EnableAppSwitchLostFocusEvents", "FALSE");
  s.enableNonChildLostFocusEvents = Flag(f, v, "EnableNonChildLostFocusEvents", "FALSE");
  s.disableRestoreFocusWhenDialogMotionIsFalse = Flag(f, v, "DisableRestoreFocusWhenDialogMotionIsFalse", "FALSE");
  s.enableButtonEventsWhenInvisible = Flag(f, v, "EnableButtonEventsWhenInvisible", "FALSE");
  const char* i = "Internationalization";
  s.euroSupport = Flag(f, i, "EuroSupport", "TRUE");
  s.euroCodePointAnsi = Integer(f, i, "EuroCodePointAnsi", -1);
  s.euroCodePointOem = Integer(f, i, "EuroCodePointOem", -1);
  s.localeNumeric = Text(f, i, "LocaleNumeric", 80);
  s.localeMonetary = Text(f, i, "LocaleMonetary", 80);
  return s;
}

bool CKazRuntimeApp::InitInstance(const std::string& directory) {
  libraryDirectory = directory;
  settingsPath = SettingsPath(directory);
  remoteDesktop = std::getenv("CLIENTNAME") != nullptr && *std::getenv("CLIENTNAME") != '\0';
  settings = ReadSettings(settingsPath);
  MakeFocusBrushes();

  struct ClassRow {
    const char* name;
    uint32_t style;
    window::WNDPROC proc;
    bool icon;
    // A system colour index plus one, the window API's convention that keeps colour index 0 apart
    // from 0 for no background brush.
    uint32_t background;
  } classes[] = {
      {"KazForm", window::CS_CLASSDC | window::CS_DBLCLKS, &FormWndProc, true, 0},
      {"KazBmp", window::CS_CLASSDC | window::CS_DBLCLKS, &BitmapObjectWndProc, true, 0},
      {"KazRaw", window::CS_CLASSDC | window::CS_DBLCLKS, &RawObjectWndProc, true, 0},
      {"KazTmr", window::CS_CLASSDC | window::CS_DBLCLKS, &TimerObjectWndProc, true, 0},
      {"KazInputBox", window::CS_VREDRAW | window::CS_HREDRAW, &InputBoxWndProc, false, window::COLOR_BTNFACE + 1},
  };
  for (const ClassRow& c : classes) {
    window::WNDCLASS wc;
    wc.style = c.style;
    wc.lpfnWndProc = c.proc;
    wc.hIcon = c.icon ? window::IDI_APPLICATION : 0;
    wc.hCursor = window::LoadCursor(0, window::IDC_ARROW);
    wc.hbrBackground = c.background;
    wc.lpszClassName = c.name;
    window::WNDCLASS existing;
    // A class that already exists is accepted as it is. This matters when the runtime starts again
    // in the same process, since ExitInstance does not unregister the classes.
    if (!window::GetClassInfo(c.name, existing) && window::RegisterClass(wc) == 0) return false;
  }

  // The classes the runtime subclasses. A class the window layer does not offer yet is left
  // out; one it offers whose window cannot be made stops the start.
  for (const char* name : kSubclassed) {
    window::WNDCLASS info;
    if (!window::GetClassInfo(name, info)) continue;
    std::string key = name;
    // Keys are stored in lower case, "ComboBox" as "combobox", so lookups must use lower case too.
    // The cast to unsigned char is needed because tolower is undefined for negative char values.
    for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    classProcedures[key] = info.lpfnWndProc;
    // Created without the visible style, so it is never seen, and destroyed at once: it only
    // proves that the class can make a window.
    HWND probe = window::CreateWindowEx(0, name, " ", 0, 100, 100, 10, 10, 0, 0, nullptr);
    if (probe == 0) {
      ReportError("CreateWindow failed in SubClass");
      return false;
    }
    window::DestroyWindow(probe);
  }

  for (int p = 0; p < kPropertyCount; ++p) {
    atoms[p] = window::GlobalAddAtom(kPropertyNames[p]);
    if (atoms[p] == 0) {
      FatalError("CobolKaz atom registration failed");
      return false;
    }
  }

  // The ANSI/OEM tables with the euro pair of the settings (-1: the code page's own).
  charsets.SetupEuro(settings.euroSupport, settings.euroCodePointAnsi, settings.euroCodePointOem);

  // The numeric characters of the library's locale.
  if (const struct lconv* lc = std::localeconv()) {
    // Only the first byte of each locale string is used, so a currency symbol "kr" becomes 'k'. In
    // the plain C locale the separator and currency strings are empty, and those two members keep
    // the values they had.
    if (lc->decimal_point != nullptr && *lc->decimal_point != '\0') decimalPoint = *lc->decimal_point;
    if (lc->thousands_sep != nullptr && *lc->thousands_sep != '\0') thousandsSeparator = *lc->thousands_sep;
    if (lc->currency_symbol != nullptr && *lc->currency_symbol != '\0') currencyChar = *lc->currency_symbol;
  }
  if (settings.validNumericChars.empty()) {
    // Has to follow the locale lookup. With ',', '.' and '$' the set becomes ",.$0123456789+-",
    // fifteen characters, which is also the limit ReadSettings puts on the key.
    settings.validNumericChars = std::string{thousandsSeparator, decimalPoint, currencyChar} + "0123456789+-";
  }
  // The names are only noted here, not applied, so the characters taken above are those of the
  // locale in force at this moment.
  if (!settings.localeNumeric.empty()) pendingNumericLocale = settings.localeNumeric;
  if (!settings.localeMonetary.empty()) pendingMonetaryLocale = settings.localeMonetary;

  // Refused keys.
  platform::ProfileFile f = platform::ProfileFile::Load(settingsPath);
  // Each key is compared with the character now in use, and only a difference is reported: with
  // '.' current, DecChar=. passes silently and DecChar=, raises the message. It appears in
  // development mode only and does not stop the start.
  struct Refused {
    const char* key;
    char current;
    const char* text;
  } refused[] = {
      {"DecChar", decimalPoint,
       "DecChar option is no longer allowed.\nSet your locale to change the Decimal Point character"},
      {"EditChar", thousandsSeparator,
       "EditChar option is no longer allowed.\nSet your locale to change the Thousands Seperator character"},
      {"CurrencyChar", currencyChar,
       "CurrencyChar option is no longer allowed.\nSet your locale to change the Currency Symbol character"},
  };
  for (const Refused& r : refused) {
    std::string value = Text(f, "KAZRT", r.key, 1);
    if (!value.empty() && value[0] != r.current) DeveloperError(r.text);
  }

  // Needs both a file name and a level above 0; otherwise log stays null, which ExitInstance
  // checks for.
  if (!settings.logFile.empty() && settings.logLevel > 0) {
    log = std::make_unique<CKazRuntimeLog>(settings.logFile, settings.logLevel);
  }
  initialised = true;
  return true;
}

uint32_t CKazRuntimeApp::ConvertKeyCharToProgram(uint32_t packed) {
  // Only the low byte is translated; the upper 24 bits pass through. If the table maps 0xE4 to
  // 0x84, 0x001E00E4 becomes 0x001E0084.
  const uint8_t character = charsets.AnsiToOemTable()[packed & 0xFF];
  return (packed & ~0xFFu) | character;
}

int CKazRuntimeApp::ExitInstance() {
  // The hook goes first, so that no message reaches it while the state below is being emptied.
  // Zeroing the handle keeps a second call from unhooking again.
  if (getMessageHook != 0) window::UnhookWindowsHookEx(getMessageHook);
  getMessageHook = 0;
  if (log) log->Close();
  log.reset();
  DeleteFocusBrushes();
  pendingCalls.clear();
  parkedCalls.clear();
  heldMessages.clear();
  queue.DiscardAll();
  records.Clear();
  openForms.clear();
  createdWindows.clear();
  for (const FormClass& c : formClasses) {
    // An icon of 0 marks a file that could not be loaded. Its class uses the shared application
    // icon, which is not ours to destroy.
    if (c.icon != 0) window::DestroyIcon(c.icon);
  }
  formClasses.clear();
  modalStack.clear();
  charsets = engine::CharsetConversion{};
  initialised = false;
  return 0;
}

// Adds the full stop itself, so texts are passed without one. The method name is included only
// while the current entry is DoMethod. The last known form and control names come from members
// that must be up to date before an error is raised.
int CKazRuntimeApp::ShowErrorBox(const std::string& level, uint32_t style, const std::string& text) {
  std::string body;
  if (entryDescription == "ActiveX function DoMethod") {
    body = text + ".\n\nDetected in " + entryDescription + "\n\nMethod - \"" + methodName +
           "\"\nLast known Form/Control name - " + lastFormName + "/" + lastControlName + ".";
  } else {
    body = text + ".\n\nDetected in " + entryDescription + "\nLast known Form/Control name - " + lastFormName + "/" +
           lastControlName + ".";
  }
  return window::MessageBox(0, body, "KAZ Runtime " + level + " Error", style);
}

void CKazRuntimeApp::DeveloperError(const std::string& text) {
  if (settings.developmentMode) ShowErrorBox("Developer", platform::MB_ICONWARNING, text);
}

void CKazRuntimeApp::ReportError(const std::string& text) { ShowErrorBox("", platform::MB_ICONWARNING, text); }

void CKazRuntimeApp::FatalError(const std::string& text) { ShowErrorBox("Fatal", platform::MB_ICONERROR, text); }

uint32_t CKazRuntimeApp::AttachRecord(HWND window, Property kind, std::unique_ptr<Record> record) {
  uint32_t id = records.Add(std::move(record));
  window::SetProp(window, kPropertyNames[kind], id);
  bool standard = kind != kWindowData && kind != kActiveXData && kind != kInputBoxData;
  // Filed under a second, common name as well, so that code handling any standard control can
  // reach the data without knowing its kind.
  if (standard) window::SetProp(window, kPropertyNames[kStandardControlData], id);
  if (kind != kWindowData) {
    // The search starts at the parent because the window is a control, not the form itself. What
    // is copied is the identity of the form's record, so the form must have its record attached
    // before its controls. Once that record is removed, the copied number finds nothing.
    HWND form = GetFormWindow(window::GetParent(window));
    if (form != 0) {
      window::SetProp(window, kPropertyNames[kControlToFormData],
                      window::GetProp(form, kPropertyNames[kWindowData]));
    }
  }
  return id;
}

Record* CKazRuntimeApp::FindRecord(HWND window, Property kind) const {
  if (window == 0) return nullptr;
  // A window without the property yields 0, which Add never gives to a record, so the lookup
  // returns null.
  return records.Find(window::GetProp(window, kPropertyNames[kind]));
}

void CKazRuntimeApp::DetachControlData(HWND window, Property kind) {
  // The identity is read as the property is removed, because the record can be found only through
  // it. The record is destroyed last, when the window no longer refers to it; pointers obtained
  // earlier from FindRecord are then invalid.
  uint32_t id = window::RemoveProp(window, kPropertyNames[kind]);
  window::RemoveProp(window, kPropertyNames[kStandardControlData]);
  window::RemoveProp(window, kPropertyNames[kControlToFormData]);
  records.Remove(id);
}

CKazFormWnd* CKazRuntimeApp::FormObject(HWND formWindow) const {
  // The cast gives null both for a window without a record and for a record of another type, so
  // callers have one case to test.
  return dynamic_cast<CKazFormWnd*>(FindRecord(formWindow, kWindowData));
}

CKazFormWnd* CKazRuntimeApp::FormOfWindow(HWND window) const { return FormObject(GetFormWindow(window)); }

// Forms that share an icon file share a window class, because the icon belongs to the class. The
// position in formClasses, found without regard to case, is the number in the name: the third
// distinct file gives KazForm2. Entries are only appended while the runtime runs, so a number
// keeps its meaning until ExitInstance.
bool CKazRuntimeApp::RegisterFormClass(std::string& className, const std::string& iconFile) {
  constexpr size_t kFormClassCount = 100;
  size_t n = 0;
  while (n < formClasses.size() && strcasecmp(formClasses[n].iconFile.c_str(), iconFile.c_str()) != 0) ++n;
  // True only when the list is full and no entry matches; a known icon file still gets its own
  // class. The caller receives the plain KazForm class name along with false.
  if (n == kFormClassCount) {
    className = "KazForm";
    return false;
  }
  className = "KazForm" + std::to_string(n);
  if (n < formClasses.size()) return true;
  // An icon that cannot be loaded gives the application icon.
  window::HICON icon = LoadIconFile(iconFile);
  // The list owns the icon until ExitInstance. A failed load is stored too, as 0, so the same file
  // is not tried again.
  formClasses.push_back(FormClass{iconFile, icon});
  window::WNDCLASS wc;
  wc.style = window::CS_CLASSDC;
  wc.lpfnWndProc = &FormWndProc;
  wc.hIcon = icon != 0 ? icon : window::IDI_APPLICATION;
  wc.hCursor = window::LoadCursor(0, window::IDC_ARROW);
  wc.hbrBackground = window::COLOR_WINDOW + 1;
  wc.lpszClassName = className;
  window::WNDCLASS existing;
  return window::GetClassInfo(className, existing) || window::RegisterClass(wc) != 0;
}

// Returns false only when the system refuses a timer. A window without timer data, or an interval
// of 0, counts as success with nothing started.
bool CKazRuntimeApp::EnableTimer(HWND timerWindow, bool enable) {
  auto* t = Find<CKazTimerData>(timerWindow, kTimerData);
  if (t == nullptr) return true;
  if (enable) {
    // A running timer is left alone, so a changed interval takes effect only after the timer has
    // been disabled and enabled again.
    if (t->interval != 0 && t->runningTimer == 0) {
      uint64_t r = window::SetTimer(timerWindow, t->timerId, static_cast<UINT>(t->interval), nullptr);
      if (r == 0) {
        ReportError("Unable to start timer in EnableTimer");
        return false;
      }
      t->runningTimer = r;
    }
    return true;
  }
  // The timer is identified by its window and timerId, the pair given to SetTimer; runningTimer
  // only records that it runs. Resetting it allows the next enable to start the timer.
  if (t->runningTimer != 0) window::KillTimer(timerWindow, t->timerId);
  t->runningTimer = 0;
  return true;
}

}  // namespace zep::kaz
