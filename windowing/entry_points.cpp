// The entry-point table and the entry functions of the runtime's core: Version, NoOp,
// SetStripTrailing and the event functions GetMessage, PeekMessage and DiscardEvents. Every
// other row answers with a Fatal box that names it as not available yet, until the form and
// function layers that serve it are built.
#include <cstring>
#include <iterator>

#include "windowing/activex.h"
#include "windowing/big_endian.h"
#include "windowing/entry_registry.h"
#include "windowing/frame.h"
#include "windowing/kazmfcrt.h"
#include "windowing/runtime_app.h"

namespace zep::kaz {

namespace {

using EntryKind::kActiveX;
using EntryKind::kKaz;
using EntryKind::kWindowsApi;

// The entry code is the key, since function names repeat: CreateWindow is both KF009 and KF090,
// and NoOp has two codes. The codes also have gaps, so a row's position cannot be worked out from
// its code. The row count must match KAZ_ENTRY_COUNT; a missing row would leave a null code for
// the string comparison in FindEntryName.
const EntryName kNames[KAZ_ENTRY_COUNT] = {
    {"KAZTAVCOM", "TavCom", kKaz},
    {"KF000", "AppendMenu", kWindowsApi},
    {"KF001", "CheckDlgButton", kWindowsApi},
    {"KF002", "CheckMenuItem", kWindowsApi},
    {"KF003", "CheckRadioButton", kWindowsApi},
    {"KF004", "CloseWindow", kWindowsApi},
    {"KF005", "CreateFontIndirect", kWindowsApi},
    {"KF006", "CreateIC", kWindowsApi},
    {"KF007", "CreateMenu", kWindowsApi},
    {"KF008", "CreatePopupMenu", kWindowsApi},
    {"KF009", "CreateWindow", kWindowsApi},
    {"KF00A", "CreateWindowEx", kWindowsApi},
    {"KF00B", "DeleteMenu", kWindowsApi},
    {"KF00C", "DeleteObject", kWindowsApi},
    {"KF00D", "DestroyMenu", kWindowsApi},
    {"KF00E", "DestroyWindow", kWindowsApi},
    {"KF00F", "DlgDirList", kWindowsApi},
    {"KF010", "DlgDirListComboBox", kWindowsApi},
    {"KF011", "DlgDirSelect", kWindowsApi},
    {"KF012", "DlgDirSelectComboBox", kWindowsApi},
    {"KF013", "DlgDirSelectComboBoxEx", kWindowsApi},
    {"KF014", "DlgDirSelectEx", kWindowsApi},
    {"KF015", "DrawMenuBar", kWindowsApi},
    {"KF016", "EnableMenuItem", kWindowsApi},
    {"KF017", "EnableWindow", kWindowsApi},
    {"KF018", "FlashWindow", kWindowsApi},
    {"KF019", "GetActiveWindow", kWindowsApi},
    {"KF01A", "GetAsyncKeyState", kWindowsApi},
    {"KF01B", "GetCharWidth", kWindowsApi},
    {"KF01C", "GetClassInfo", kWindowsApi},
    {"KF01D", "GetClassLong", kWindowsApi},
    {"KF01E", "GetClassName", kWindowsApi},
    {"KF01F", "GetClassWord", kWindowsApi},
    {"KF020", "GetClientRect", kWindowsApi},
    {"KF021", "GetCurrentTask", kWindowsApi},
    {"KF022", "GetCurrentTime", kWindowsApi},
    {"KF023", "GetDeviceCaps", kWindowsApi},
    {"KF024", "GetDialogBaseUnits", kWindowsApi},
    {"KF025", "GetDlgCtrlID", kWindowsApi},
    {"KF026", "GetDlgItem", kWindowsApi},
    {"KF027", "GetDlgItemInt", kWindowsApi},
    {"KF028", "GetDlgItemText", kWindowsApi},
    {"KF029", "GetDriveType", kWindowsApi},
    {"KF02A", "GetDOSEnvironment", kWindowsApi},
    {"KF02B", "GetFocus", kWindowsApi},
    {"KF02C", "GetInputState", kWindowsApi},
    {"KF02D", "GetKeyboardState", kWindowsApi},
    {"KF02E", "GetKeyboardType", kWindowsApi},
    {"KF02F", "GetKeynameText", kWindowsApi},
    {"KF030", "GetKeyState", kWindowsApi},
    {"KF031", "GetMenu", kWindowsApi},
    {"KF032", "GetMenuItemCount", kWindowsApi},
    {"KF033", "GetMenuItemID", kWindowsApi},
    {"KF034", "GetMenuState", kWindowsApi},
    {"KF035", "GetMenuString", kWindowsApi},
    {"KF036", "GetNearestColor", kWindowsApi},
    {"KF037", "GetNextDlgGroupItem", kWindowsApi},
    {"KF038", "GetNextDlgTabItem", kWindowsApi},
    {"KF039", "GetParent", kWindowsApi},
    {"KF03A", "GetPrivateProfileInt", kWindowsApi},
    {"KF03B", "GetPrivateProfileString", kWindowsApi},
    {"KF03C", "GetProfileInt", kWindowsApi},
    {"KF03D", "GetProfileString", kWindowsApi},
    {"KF03E", "GetScrollPos", kWindowsApi},
    {"KF03F", "GetScrollRange", kWindowsApi},
    {"KF040", "GetStockObject", kWindowsApi},
    {"KF041", "GetSubMenu", kWindowsApi},
    {"KF042", "GetSysColor", kWindowsApi},
    {"KF043", "GetSystemDirectory", kWindowsApi},
    {"KF044", "GetSystemMenu", kWindowsApi},
    {"KF045", "GetSystemMetrics", kWindowsApi},
    {"KF047", "GetTempFileName", kWindowsApi},
    {"KF048", "GetTextMetrics", kWindowsApi},
    {"KF049", "GetTopWindow", kWindowsApi},
    {"KF04A", "GetVersion", kWindowsApi},
    {"KF04B", "GetWindow", kWindowsApi},
    {"KF04C", "GetWindowLong", kWindowsApi},
    {"KF04D", "GetWindowRect", kWindowsApi},
    {"KF04E", "GetWindowsDirectory", kWindowsApi},
    {"KF04F", "GetWindowText", kWindowsApi},
    {"KF050", "GetWindowTextLength", kWindowsApi},
    {"KF051", "GetWindowWord", kWindowsApi},
    {"KF052", "HiliteMenuItem", kWindowsApi},
    {"KF053", "InsertMenu", kWindowsApi},
    {"KF054", "IsCharAlpha", kWindowsApi},
    {"KF055", "IsCharAlphaNumeric", kWindowsApi},
    {"KF056", "IsCharLower", kWindowsApi},
    {"KF057", "IsCharUpper", kWindowsApi},
    {"KF058", "IsChild", kWindowsApi},
    {"KF059", "IsDlgButtonChecked", kWindowsApi},
    {"KF05A", "IsIconic", kWindowsApi},
    {"KF05B", "IsMenu", kWindowsApi},
    {"KF05C", "IsWindow", kWindowsApi},
    {"KF05D", "IsWindowEnabled", kWindowsApi},
    {"KF05E", "IsWindowVisible", kWindowsApi},
    {"KF05F", "IsZoomed", kWindowsApi},
    {"KF060", "KillTimer", kWindowsApi},
    {"KF061", "LockWindowUpdate", kWindowsApi},
    {"KF062", "MessageBeep", kWindowsApi},
    {"KF063", "MessageBox", kWindowsApi},
    {"KF064", "ModifyMenu", kWindowsApi},
    {"KF065", "MoveWindow", kWindowsApi},
    {"KF066", "OemToAnsi", kWindowsApi},
    {"KF067", "OemToAnsiBuff", kWindowsApi},
    {"KF068", "OpenIcon", kWindowsApi},
    {"KF069", "RegisterClass", kWindowsApi},
    {"KF06A", "ReleaseCapture", kWindowsApi},
    {"KF06B", "RemoveMenu", kWindowsApi},
    {"KF06C", "ScreenToClient", kWindowsApi},
    {"KF06D", "SendMessage", kWindowsApi},
    {"KF06E", "SetActiveWindow", kWindowsApi},
    {"KF06F", "SetCapture", kWindowsApi},
    {"KF070", "SetClassLong", kWindowsApi},
    {"KF071", "SetClassWord", kWindowsApi},
    {"KF072", "SetDlgItemInt", kWindowsApi},
    {"KF073", "SetDlgItemText", kWindowsApi},
    {"KF074", "SetFocus", kWindowsApi},
    {"KF075", "SetKeyboardState", kWindowsApi},
    {"KF076", "SetMenu", kWindowsApi},
    {"KF077", "SetMenuItemBitmaps", kWindowsApi},
    {"KF078", "SetParent", kWindowsApi},
    {"KF079", "SetScrollPos", kWindowsApi},
    {"KF07A", "SetScrollRange", kWindowsApi},
    {"KF07B", "SetTimer", kWindowsApi},
    {"KF07C", "SetWindowLong", kWindowsApi},
    {"KF07D", "SetWindowText", kWindowsApi},
    {"KF07E", "SetWindowWord", kWindowsApi},
    {"KF07F", "ShowOwnedPopups", kWindowsApi},
    {"KF080", "ShowScrollBar", kWindowsApi},
    {"KF081", "ShowWindow", kWindowsApi},
    {"KF082", "TrackPopupMenu", kWindowsApi},
    {"KF083", "UnregisterClass", kWindowsApi},
    {"KF084", "UpdateWindow", kWindowsApi},
    {"KF090", "CreateWindow", kKaz},
    {"KF091", "DiscardEvents", kKaz},
    {"KF092", "GetFonts", kKaz},
    {"KF093", "GetMessage", kKaz},
    {"KF094", "LoadBitmap", kKaz},
    {"KF095", "VkKeyScan", kWindowsApi},
    {"KF096", "WinExec", kWindowsApi},
    {"KF097", "WinHelp", kWindowsApi},
    {"KF098", "WritePrivateProfileString", kWindowsApi},
    {"KF099", "WriteProfileString", kWindowsApi},
    {"KF09A", "GetProp", kKaz},
    {"KF09B", "SetProp", kKaz},
    {"KF09C", "GetNum", kKaz},
    {"KF09D", "SetNum", kKaz},
    {"KF0A4", "StartModal", kKaz},
    {"KF0A5", "EndModal", kKaz},
    {"KF0A6", "DeleteDC", kWindowsApi},
    {"KF0A7", "Version", kKaz},
    {"KF0AA", "Refresh", kKaz},
    {"KF0AB", "AddItem", kKaz},
    {"KF0AC", "RemoveItem", kKaz},
    {"KF0AD", "PeekMessage", kKaz},
    {"KF0AE", "Clear", kKaz},
    {"KF0AF", "Move", kKaz},
    {"KF0B2", "FindWindow", kWindowsApi},
    {"KF0B3", "PostMessage", kWindowsApi},
    {"KF0B4", "DestroyWindow", kWindowsApi},
    {"KF0B5", "MessageBox", kWindowsApi},
    {"KF0B6", "SetFocus", kKaz},
    {"KF0B7", "GetFocus", kKaz},
    {"KF0B8", "NoOp", kKaz},
    {"KF0B9", "GlobalMemoryStatus", kKaz},
    {"KF0BA", "DoMethod", kActiveX},
    {"KF0BB", "GetCobolhWnd", kKaz},
    {"KF0BC", "SetNextCtrl", kKaz},
    {"KF0BD", "SetPrevCtrl", kKaz},
    {"KF0BE", "GetIndexProp", kActiveX},
    {"KF0BF", "SetIndexProp", kActiveX},
    {"KF0C0", "ClientToScreen", kWindowsApi},
    {"KF0C1", "AddControl", kKaz},
    {"KF0C2", "DeleteControl", kKaz},
    {"KF0C3", "DrawLine", kKaz},
    {"KF0C4", "DeleteLines", kKaz},
    {"KF0C5", "GetHWnd", kActiveX},
    {"KF0C6", "SetWaitCursor", kKaz},
    {"KF0C7", "ClearWaitCursor", kKaz},
    {"KF0C8", "ResetWaitCursor", kKaz},
    {"KF0C9", "AnsiToOem", kWindowsApi},
    {"KF0CA", "AnsiToOemBuff", kWindowsApi},
    {"KF0CB", "BindEventArgs", kActiveX},
    {"KF0CC", "UnBindEventArgs", kActiveX},
    {"KF0CD", "InitControl", kKaz},
    {"KF0CE", "InitAllControls", kKaz},
    {"KF0CF", "MultiControlGetProp", kKaz},
    {"KF0D0", "MultiControlSetProp", kKaz},
    {"KF0D1", "AddMultipleStrings", kKaz},
    {"KF0D2", "GetCursorPos", kWindowsApi},
    {"KF0D3", "SetCursorPos", kWindowsApi},
    {"KF0D4", "HtmlHelp", kWindowsApi},
    {"KF0D5", "GetAXHandle", kActiveX},
    {"KF0D6", "GetTempPath", kWindowsApi},
    {"KF0D7", "InputBox", kKaz},
    {"KF0D8", "SetStripTrailing", kKaz},
    {"KF0D9", "GetVersionEx", kWindowsApi},
    {"KF0DA", "AddEventTableEntry", kKaz},
    {"KF0DB", "ModifyEventTableEntry", kKaz},
    {"KF0DC", "DeleteEventTableEntry", kKaz},
    {"KF0DD", "LoadIcon", kKaz},
    {"KF0DE", "DestroyIcon", kWindowsApi},
    {"KF0DF", "GetProfileSection", kWindowsApi},
    {"KF0E0", "GetPrivateProfileSection", kWindowsApi},
    {"KF0E1", "WriteProfileSection", kWindowsApi},
    {"KF0E2", "WritePrivateProfileSection", kWindowsApi},
    {"KF0E3", "GetEnvironmentVariable", kWindowsApi},
    {"KF0E4", "SetEnvironmentVariable", kWindowsApi},
    {"KF0E5", "FormToKazVersion", kKaz},
    {"KF0E6", "GetIndexProp", kKaz},
    {"KF0E7", "SetIndexProp", kKaz},
    {"KF0E8", "GetWindowType", kKaz},
    {"KF0E9", "SetForegroundWindow", kWindowsApi},
    {"KF0EA", "GetClassId", kActiveX},
    {"KF0EB", "GetGUID", kActiveX},
    {"KF0EC", "SetLocaleNumeric", kWindowsApi},
    {"KF0ED", "SetLocaleMonetary", kWindowsApi},
    {"KFTC0", "NoOp", kKaz},
};

// The step through a signed 32-bit value copies the top bit upwards: 0xFFFFFFFF becomes 64 bits of
// ones, read as -1, while 5 stays 5.
uint64_t SignExtended(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }

// Writes the wParam field (32-byte record) or fields (40-byte record) of WIN-MSG-WS.
void PutWParam(uint8_t* record, uint32_t length, uint32_t wParam) {
  // The short record has a single 64-bit field for the value, at offset 8.
  if (length == 32) {
    PutBig64(record + 8, SignExtended(wParam));
    return;
  }
  // The long record splits the value into two 64-bit fields, the high half at offset 8 and the low
  // half at 16.
  uint64_t high = wParam >> 16;
  uint64_t low = wParam & 0xFFFF;
  // The sign of the whole value fills both halves, not just the upper one. 0xFFFFFFFE gives high
  // -1 and low -2; 0x00010002 gives 1 and 2.
  if (wParam & 0x80000000u) {
    high |= 0xFFFFFFFFFFFF0000ull;
    low |= 0xFFFFFFFFFFFF0000ull;
  }
  PutBig64(record + 8, high);
  PutBig64(record + 16, low);
}

// Serves the rows that no area table claims. It opens no frame, so there is none to close, and it
// answers with 1, the same result as a call with unfitting arguments.
int32_t NotYet(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t, const RtCallBackTable*) {
  const EntryName& n = Named(name, argc, args, initial, {});
  App().FatalError(std::string(n.function) + " is not available in this runtime yet");
  return 1;
}

// Does no more than name and log the call. No frame is opened and the arguments are not checked,
// so it succeeds with whatever it is given.
int32_t NoOp(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t, const RtCallBackTable*) {
  Named(name, argc, args, initial, {});
  return 0;
}

// Has two separate results: the 0 returned to the caller says that the call ran, while the 0 put
// into argument 0 is the function's own return value. The version text goes into argument 1.
int32_t Version(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t, const RtCallBackTable*) {
  const std::vector<uint16_t> kinds{0, 6};
  int32_t result = 0;
  // On false OpenFrame has already closed the frame, so the result is passed on without
  // EndFunctionCall. After true, each way out must call it once; the other entries that open a
  // frame follow the same rule.
  if (!OpenFrame(name, argc, args, initial, kinds, result)) return result;
  StringToArg(KAZ_RUNTIME_VERSION, -1, args, 1, false, 0);
  IntegerToArg(0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// The setting is kept in the application, so it holds for later calls until it is set again. Any
// non-zero number turns it on. The function has no return value argument, so argument 0 is the
// input.
int32_t SetStripTrailing(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                         const RtCallBackTable*) {
  const std::vector<uint16_t> kinds{3};
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, kinds, result)) return result;
  App().stripTrailing = ArgToInteger(args, 0, 0) != 0;
  EndFunctionCall();
  return 0;
}

// Takes one event from the queue and lays it out in the caller's two areas. It returns 0 when an
// event was delivered, 1 for an area of the wrong size, and -1 when the queue had nothing to give.
// The layout of the record depends on its length, 32 or 40 bytes.
int32_t GetMessage(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                   const RtCallBackTable*) {
  // The form with four arguments has its payload area last, at index 3 instead of 2. The argument
  // in between is checked with the others but not used here.
  const std::vector<uint16_t> kinds = argc == 4 ? std::vector<uint16_t>{0, 5, 5, 5} : std::vector<uint16_t>{0, 5, 5};
  const int payloadIndex = argc == 4 ? 3 : 2;
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, kinds, result)) return result;
  CKazRuntimeApp& app = App();
  Descriptor& record = args[1];
  // Both areas are checked before the queue is read, so a call with a wrong size does not cost the
  // program an event.
  if (record.length != 32 && record.length != 40) {
    app.FatalError("GetMessage WIN-MSG-WS has wrong size");
    EndFunctionCall();
    return 1;
  }
  Descriptor& area = args[payloadIndex];
  if (!CheckArgSize(area.length, payloadIndex, 309)) {
    EndFunctionCall();
    return 1;
  }
  BeforeGetMessage();  // a hand-off delivered before and not bound ends here
  KazStdMsg event;
  // Nothing has been written to the caller's areas at this point, so the call can be repeated with
  // the same arguments.
  if (!app.queue.GetEvent(event)) {
    EndFunctionCall();
    return -1;  // parked: run again when an event is queued
  }
  auto* r = static_cast<uint8_t*>(record.address);
  // Clears the record first, so no bytes of an earlier event remain in it.
  std::memset(r, 0, record.length);
  PutBig64(r, event.window);
  PutWParam(r, record.length, event.wParam);
  // The long record's extra wParam field pushes the rest back by 8 bytes. lParam and message lie
  // at 16 and 24 in the short record, and at 24 and 32 in the long one.
  uint32_t tail = record.length == 32 ? 16 : 24;
  PutBig64(r + tail, event.lParam);
  PutBig64(r + tail + 8, event.message);
  // Only these messages touch the payload area; for the rest it keeps what the caller had in it.
  bool carries = event.message == 78 || event.message == WM_APP_KAZ_MOUSE_EVENT ||
                 event.message == WM_APP_KAZ_ACTIVEX_EVENT || event.message == WM_KAZ_OLD_ACTIVEX_EVENT;
  if (carries) {
    auto* p = static_cast<uint8_t*>(area.address);
    if (!event.hasPayload) {
      // The area is blanked so that the program cannot take an earlier event's data for this
      // one's.
      std::memset(p, 0, area.length);
    } else {
      if ((event.message == WM_APP_KAZ_ACTIVEX_EVENT || event.message == WM_KAZ_OLD_ACTIVEX_EVENT) &&
          event.payload.size() >= 28) {
        const uint8_t* b = event.payload.data() + 24;
        // Replaces the wParam written above with the number held in the payload, high byte first:
        // bytes 0, 0, 1 and 2 give 258. It goes through PutWParam again so that both record
        // lengths stay right.
        PutWParam(r, record.length, (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]);
      }
      // A payload longer than the caller's area is cut to fit.
      std::memcpy(p, event.payload.data(), std::min<size_t>(event.payload.size(), area.length));
    }
  }
  // Runs once the caller's areas are filled, as the counterpart of BeforeGetMessage. A call that
  // ends early, by error or by parking, does not reach it.
  AfterGetMessage(event);
  // The program's own return value is 1 for a delivered event; the 0 below is the status of the
  // call.
  IntegerToArg(1, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// Looks only at the number of queued events and removes none, so a following GetMessage can still
// fetch the event. Where GetMessage parks on an empty queue, this puts 0 into argument 0 and
// returns at once.
int32_t PeekMessage(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                    const RtCallBackTable*) {
  const std::vector<uint16_t> kinds{0};
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, kinds, result)) return result;
  IntegerToArg(App().queue.Count() != 0 ? 1 : 0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// Empties the queue without opening a frame, so the arguments are named for the log but not
// checked.
int32_t DiscardEvents(const char* name, uint16_t argc, Descriptor* args, int32_t initial, uint32_t,
                      const RtCallBackTable*) {
  Named(name, argc, args, initial, {});
  App().queue.DiscardAll();
  return 0;
}

// The entries served in this file. Both NoOp codes lead to the same function. FunctionOf searches
// this table first, so a row here wins over the same code in another area.
const BuiltEntry kCoreEntries[] = {{"KF0A7", &Version},    {"KF0B8", &NoOp},        {"KFTC0", &NoOp},
                                    {"KF0D8", &SetStripTrailing}, {"KF093", &GetMessage}, {"KF0AD", &PeekMessage},
                                    {"KF091", &DiscardEvents}};

// The function of an entry: the first area table that serves it, else the not-yet box.
KV_EntryFunction FunctionOf(const char* entry) {
  // The order sets the priority between areas. The list is put together while the table builder
  // below runs, during static initialisation, so the area functions must not depend on objects
  // that are set up later.
  const BuiltEntries areas[] = {{kCoreEntries, std::size(kCoreEntries)}, FormEntries(), InputEntries(),
                                FunctionEntries(), ActiveXEntries()};
  for (const BuiltEntries& area : areas) {
    for (size_t i = 0; i < area.count; ++i) {
      if (std::strcmp(area.rows[i].entry, entry) == 0) return area.rows[i].function;
    }
  }
  // Falling back to a real function means that an unserved code still gets something callable in
  // the table.
  return &NotYet;
}

}  // namespace

// Looks up the row for a code and passes its names on with the call's arguments. It returns a
// usable reference even for an unknown or null code: a static row with empty names, so callers
// need no null check.
const EntryName& Named(const char* entry, uint16_t argumentCount, Descriptor* arguments, int32_t initial,
                       const std::vector<uint16_t>& kinds) {
  const EntryName* row = FindEntryName(entry);
  static const EntryName kUnknown{"", "", kKaz};
  const EntryName& n = row != nullptr ? *row : kUnknown;
  NameEntry(KindText(n.kind), n.function, entry, argumentCount, arguments, initial, kinds);
  return n;
}

// Opens an entry's frame: its names and log lines, BeginFunctionCall and the argument check.
// False when the call ends there, with the frame's result (0 when no context could be opened,
// 1 when the arguments do not fit).
bool OpenFrame(const char* entry, uint16_t argc, Descriptor* args, int32_t initial, const std::vector<uint16_t>& kinds,
               int32_t& result) {
  // Naming comes before the frame is opened, so a call that is refused below has been named as
  // well.
  const EntryName& n = Named(entry, argc, args, initial, kinds);
  if (!BeginFunctionCall(n.function, argc)) {
    // The frame is closed here even though opening it failed, which is why callers must not close
    // it again after false.
    EndFunctionCall();
    result = 0;
    return false;
  }
  if (!CheckArguments(argc, args, kinds)) {
    EndFunctionCall();
    // A refused argument list gives 1, while a context that could not be opened gives 0. The
    // caller hands either on unchanged.
    result = 1;
    return false;
  }
  return true;
}

// The array has no end marker, so a reader must stop at KAZ_ENTRY_COUNT. EntryPoints differs in
// this: it closes with an empty row.
const EntryName* EntryNames() { return kNames; }

// Compares the codes exactly, case included, one after the other. Null in or no match gives null;
// otherwise the pointer leads into the static table and stays valid.
const EntryName* FindEntryName(const char* entry) {
  if (entry == nullptr) return nullptr;
  for (const EntryName& n : kNames) {
    if (std::strcmp(n.entry, entry) == 0) return &n;
  }
  return nullptr;
}

// Returns fixed literals that the caller must not free. A kind without a case of its own is shown
// as KAZ.
const char* KindText(EntryKind kind) {
  switch (kind) {
    case kWindowsApi:
      return "Windows API";
    case kActiveX:
      return "ActiveX";
    default:
      return "KAZ";
  }
}

}  // namespace zep::kaz

namespace {

// Fills the exported table from its constructor, which runs during static initialisation, before
// the program can call an entry. For each name it joins the code with the function FunctionOf
// finds, in the order of kNames.
struct TableBuilder {
  TableBuilder() {
    for (int i = 0; i < KAZ_ENTRY_COUNT; ++i) {
      const zep::kaz::EntryName& n = zep::kaz::EntryNames()[i];
      // The code's text is not copied: the row points at the literal in kNames, which lives as
      // long as the program.
      EntryPoints[i] = KV_EntryPointRow{n.entry, zep::kaz::FunctionOf(n.entry), nullptr};
    }
    // The closing row of nulls lets a reader walk the table without knowing its length. The array
    // is one longer than the name table to make room for it.
    EntryPoints[KAZ_ENTRY_COUNT] = KV_EntryPointRow{nullptr, nullptr, nullptr};
  }
};

}  // namespace

extern "C" {
// C linkage and default visibility keep the plain symbol name EntryPoints visible, so a loader can
// find the table by name. Until the builder has run the rows are zero, which reads as an empty
// table.
__attribute__((visibility("default"))) KV_EntryPointRow EntryPoints[KAZ_ENTRY_COUNT + 1] = {};
}
// Exists for its constructor alone. Nothing refers to it, but without it EntryPoints would stay
// empty.
static TableBuilder theTableBuilder;
