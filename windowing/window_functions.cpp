// The window functions: CreateWindow(Ex), DestroyWindow, GetWindowType, the event-table
// operations and GetCobolhWnd, with the runtime's DestroyWindowOrForm.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

#include "platform/window/control_codes.h"
#include "platform/window/narrow.h"
#include "platform/window/window.h"
#include "windowing/function_support.h"
#include "windowing/window_functions.h"

namespace zep::kaz {

// Program text is Windows-1252 and the window layer takes UTF-8; StoreLayerText is the way back.
std::string LayerText(Descriptor* args, int index, bool convert) {
  return window::Utf8FromWindows1252(ArgToString(args, index, convert, 0x100));
}

void StoreLayerText(std::string_view layerText, Descriptor* args, int index, bool convert) {
  // Converted before it is cut, because the argument's length counts Windows-1252 bytes. "Grün" is
  // five bytes in UTF-8 but four here, so it fits a four-byte argument whole, and no UTF-8
  // sequence can be split.
  std::string text = window::Windows1252FromUtf8(layerText);
  if (text.size() > args[index].length) text.resize(args[index].length);
  StringToArg(text, -1, args, index, convert, 0);
}

namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts are needed because tolower is undefined for negative values, which char can
           // hold for letters above 127.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool ClassNameIs(HWND window, std::string_view name) {
  std::string cls;
  window::GetClassName(window, cls);
  return SameName(cls, name);
}

namespace {

struct WindowType {
  const char* key;
  const char* text;
};
// The position in this table is the type code handed to programs, counted from 1: Form is 1, Edit
// Box 3, ActiveX 27. New rows belong at the end, as a row put in between shifts the codes after
// it.
constexpr WindowType kWindowTypes[] = {
    {"KazForm", "Form"},
    {"Static", "Static Text"},
    {"Edit", "Edit Box"},
    {"CommandButton", "Command Button"},
    {"CheckBox", "Check Box"},
    {"OptionButton", "Option Button"},
    {"GroupBox", "Group Box"},
    {"ListBox", "List Box"},
    {"ComboBox", "Combo Box"},
    {"VerticalScroll", "Vertical Scroll"},
    {"HorizontalScroll", "Horizontal Scroll"},
    {"SysTabControl32", "Tab Control"},
    {"msctls_statusbar32", "Status Bar"},
    {"msctls_progress32", "Progress Bar"},
    {"msctls_trackbar32", "Track Bar"},
    {"ToolbarWindow32", "Toolbar"},
    {"SysAnimate32", "Animation Control"},
    {"SysDateTimePick32", "Date Time Picker"},
    {"SysMonthCal32", "Month Calendar"},
    {"msctls_updown32", "UpDown Control"},
    {"KazBmp", "Bitmap"},
    {"KazTmr", "Timer"},
    {"Rect", "Rectangle"},
    {"RRect", "Rounded Rectangle"},
    {"Ellip", "Ellipse"},
    {"Line", "Line"},
    {"ActiveX", "ActiveX"},
};

}  // namespace

// "edit" in any case gives 3; a name not in the table, the empty one included, gives 0, which
// WindowTypeText turns into "UnknownType".
int32_t WindowTypeCode(std::string_view name) {
  for (size_t i = 0; i < std::size(kWindowTypes); ++i) {
    if (SameName(name, kWindowTypes[i].key)) return static_cast<int32_t>(i + 1);
  }
  return 0;
}

const char* WindowTypeText(int32_t code) {
  return code >= 1 && code <= static_cast<int32_t>(std::size(kWindowTypes)) ? kWindowTypes[code - 1].text
                                                                             : "UnknownType";
}

std::string DerivedWindowName(HWND hwnd, size_t bufferSize) {
  std::string cls;
  window::GetClassName(hwnd, cls);
  if (bufferSize == 0) return std::string();
  // Leaves one byte of the caller's buffer for the terminator. The cut comes before the
  // comparisons below, so a small buffer changes the outcome: with 5, "Button" becomes "Butt",
  // matches nothing and is returned as it is.
  if (cls.size() > bufferSize - 1) cls.resize(bufferSize - 1);
  auto style = static_cast<uint32_t>(window::GetWindowLong(hwnd, window::GWL_STYLE));
  if (SameName(cls, "Button")) {
    // The order of the tests carries the meaning, since the button types are numbers and not
    // separate bits. 7 would pass the tests for 6 and 5, so the group box comes first; 5 and 6
    // contain bit 4, so the three-state boxes come before the option button. Then 4 and 9 give
    // OptionButton, 2 and 3 CheckBox, 0 and 1 CommandButton.
    if ((style & 7) == 7) return "GroupBox";
    if ((style & 6) == 6 || (style & 5) == 5) return "CheckBox";
    if ((style & 4) != 0 || (style & 9) == 9) return "OptionButton";
    if ((style & 3) == 3 || (style & 2) != 0) return "CheckBox";
    return "CommandButton";
  }
  if (SameName(cls, "ScrollBar")) return (style & window::SBS_VERT) != 0 ? "VerticalScroll" : "HorizontalScroll";
  if (SameName(cls, "KazRaw")) {
    static const char* const shapes[] = {"Rect", "RRect", "Ellip", "Line"};
    // Without its data record, or with a shape outside the list, the window keeps its class name
    // "KazRaw", for which the type table has no code.
    if (auto* raw = App().Find<CKazRawObjData>(hwnd, kRawObjectData); raw != nullptr && raw->shape < 4) {
      return shapes[raw->shape];
    }
  }
  return cls;
}

// Closes a form with all it holds, or a single plain window. With keepPlainWindow a window that is
// no form is left alone and still reported as 1; a form always gives 1, a plain window whether its
// destruction succeeded.
int32_t DestroyWindowOrForm(HWND hwnd, bool keepPlainWindow) {
  CKazRuntimeApp& app = App();
  if (CKazRuntimeApp::IsFormWindow(hwnd) && app.FormObject(hwnd) != nullptr) {
    std::erase(app.modalStack, hwnd);
    // The form's children and the windows of this thread it owns, each destroyed as it is found.
    std::vector<HWND> owned;
    // The enumeration visits descendants at every depth; the parent test keeps the direct
    // children, as deeper ones go with their parents.
    window::EnumChildWindows(hwnd, [&](HWND child) {
      if (window::GetParent(child) == hwnd) owned.push_back(child);
      return true;
    });
    // For an owned popup GetParent gives the owner. The thread test is needed because a window can
    // be destroyed only by the thread that created it.
    window::EnumWindows([&](HWND top) {
      if (window::GetParent(top) == hwnd && window::GetWindowThreadProcessId(top) == platform::CurrentThreadId()) {
        owned.push_back(top);
      }
      return true;
    });
    // The handles were gathered first so that no window disappears during an enumeration.
    // Destroying one can take others of the list with it, hence the IsWindow test. The recursion
    // gives owned forms this same treatment and passes false, so plain windows really go.
    for (HWND w : owned) {
      if (window::IsWindow(w)) DestroyWindowOrForm(w, false);
    }
    DestroyForm(hwnd);
    return 1;
  }
  if (keepPlainWindow) return 1;
  // Takes back the entry CreateWindowEntry made, so the list doesn't keep a handle that Windows
  // may give to another window.
  std::erase(app.createdWindows, hwnd);
  return window::DestroyWindow(hwnd) ? 1 : 0;
}

namespace {

ZEP_KAZ_ENTRY(CreateWindowEntry) {
  // One body serves both functions, told apart by the entry name. The extended form has one more
  // argument, the extended style in front, so its list of kinds is one longer.
  const bool ex = std::strcmp(name, "KF00A") == 0;
  const std::vector<uint16_t> kinds = ex ? std::vector<uint16_t>{0, 6, 6, 6, 2, 3, 3, 3, 3, 3, 3}
                                         : std::vector<uint16_t>{0, 6, 6, 2, 3, 3, 3, 3, 3, 3};
  int32_t result = 0;
  // When the frame doesn't open, the function returns at once; after it has opened, every way out
  // goes through EndFunctionCall.
  if (!OpenFrame(name, argc, args, initial, kinds, result)) return result;
  const int at = ex ? 1 : 0;  // CreateWindowEx's arguments come one place later
  std::string cls = ArgToString(args, at + 1, false, 0x100);
  std::string title = LayerText(args, at + 2, true);
  uint32_t exStyle = 0;
  if (ex) {
    // The length is checked before the record is read, as the conversion works on the raw bytes. A
    // wrong size returns 1 and leaves the result argument unset, whereas a bad parent or menu
    // further down returns 0 with a handle of 0.
    if (!CheckArgSize(args[1].length, 1, kExStyleFlagRecordLength)) {
      EndFunctionCall();
      return 1;
    }
    exStyle = ExStyleFlagsToWindowExStyle(Data(args[1]));
  }
  if (!CheckArgSize(args[at + 3].length, at + 3, kStyleFlagRecordLength)) {
    EndFunctionCall();
    return 1;
  }
  uint32_t style = StyleFlagsToWindowStyle(Data(args[at + 3]));
  int32_t x = ArgToInteger(args, at + 4, 0);
  int32_t y = ArgToInteger(args, at + 5, 0);
  int32_t width = ArgToInteger(args, at + 6, 0);
  int32_t height = ArgToInteger(args, at + 7, 0);
  HWND parent = GetFormHandleArg(args, at + 8, false);
  uint32_t menu = ArgToUnsigned(args, at + 9, 0);
  // 0 stands for no parent or no menu and passes; only a given handle is checked.
  if ((parent != 0 && !CheckWindow(parent)) || (menu != 0 && !CheckMenu(menu))) {
    UnsignedToArg(0, 0, -1, args, 0);
    EndFunctionCall();
    return 0;
  }
  HWND hwnd = window::CreateWindowEx(exStyle, cls, title, style, x, y, width, height, parent, menu);
  if (hwnd == 0) {
    App().ReportError(ex ? "CreateWindowEx failed" : "CreateWindow failed");
  } else {
    // Remembered until DestroyWindowOrForm removes it again. A failed creation is reported, and
    // the program gets 0 as the handle.
    App().createdWindows.push_back(hwnd);
  }
  UnsignedToArg(hwnd, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(DestroyWindowEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1}, result)) return result;
  HWND hwnd = GetWindowHandleArg(args, 1, false);
  // A handle of 0 gives the result 0 without trying to destroy anything.
  IntegerToArg(hwnd != 0 ? DestroyWindowOrForm(hwnd, false) : 0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// Argument 1 is the handle, 2 receives the type's text, 3 is the buffer size and 4 receives the
// code; the result is the text's length. An edit control gives "Edit Box", 3 and 8.
ZEP_KAZ_ENTRY(GetWindowType) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 4, 6, 3, 3}, result)) return result;
  const Descriptor& handle = args[1];
  std::string derived;
  if (DescriptorFitsKind(handle, 1)) {
    HWND hwnd = GetWindowHandleArg(args, 1, true);
    int32_t size = ArgToInteger(args, 3, 0);
    // A size of 0 or less means the length of the text argument itself.
    size_t bufferSize = size > 0 ? static_cast<size_t>(size) : args[2].length;
    // If the check fails, the name stays empty, and the program still gets code 0, "UnknownType"
    // and 11.
    if (CheckWindow(hwnd)) derived = DerivedWindowName(hwnd, bufferSize);
  } else if (handle.type == 16 && handle.length == 8) {
    // No hosted ActiveX control is built: every ActiveX handle names none.
    App().DeveloperError("Invalid ActiveX handle");
    ArgTypeError(2, 7);
    IntegerToArg(0, 0, -1, args, 0);
    EndFunctionCall();
    return 0;
  } else {
    ArgTypeError(2, handle.type == 16 ? 7 : 1);
    IntegerToArg(0, 0, -1, args, 0);
    EndFunctionCall();
    return 0;
  }
  int32_t code = WindowTypeCode(derived);
  std::string text = WindowTypeText(code);
  StringToArg(text, -1, args, 2, false, 0);
  IntegerToArg(code, 0, -1, args, 4);
  IntegerToArg(static_cast<int32_t>(text.size()), 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// The form object of an event-table call's form argument; null (with the box) when none.
CKazFormWnd* EventTableForm(Descriptor* args) {
  HWND form = GetFormHandleArg(args, 1, true);
  return form != 0 ? App().FormObject(form) : nullptr;
}

// Reads five arguments in a row beginning at first. The id is not among them, so the caller has to
// set it. The values are read as unsigned and keep their bits: 4294967295 is stored as -1.
EventTableEntry EntryFrom(Descriptor* args, int first) {
  EventTableEntry e;
  e.message = ArgToUnsigned(args, first, 0);
  e.kind1 = static_cast<int32_t>(ArgToUnsigned(args, first + 1, 0));
  e.value1 = static_cast<int32_t>(ArgToUnsigned(args, first + 2, 0));
  e.kind2 = static_cast<int32_t>(ArgToUnsigned(args, first + 3, 0));
  e.value2 = static_cast<int32_t>(ArgToUnsigned(args, first + 4, 0));
  return e;
}

ZEP_KAZ_ENTRY(AddEventTableEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 3, 3, 3, 3, 3}, result)) return result;
  CKazFormWnd* form = EventTableForm(args);
  uint32_t id = 0;
  // Without a form, or with its event table off, nothing is added and the program gets 0 as the
  // id.
  if (form != nullptr && form->eventFiltering != 0) {
    EventTableEntry e = EntryFrom(args, 2);
    // The counter belongs to the application and not to the form, so entries of different forms
    // don't share a number, and a deleted entry's number isn't handed out again by the next call.
    e.id = App().nextEventEntryId++;
    form->eventTable.push_back(e);
    id = e.id;
  }
  UnsignedToArg(id, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// Modify and Delete: 1 no form, 2 the table is off, 3 no entry of the Id, else the entry.
int32_t FindEventEntry(Descriptor* args, CKazFormWnd*& form, std::vector<EventTableEntry>::iterator& entry) {
  // The checks run in this order and the first that fails decides the answer. The entry may be
  // used only after 0, and only until the table changes.
  form = EventTableForm(args);
  if (form == nullptr) return 1;
  if (form->eventFiltering == 0) return 2;
  uint32_t id = ArgToUnsigned(args, 2, 0);
  entry = std::find_if(form->eventTable.begin(), form->eventTable.end(),
                       [id](const EventTableEntry& e) { return e.id == id; });
  return entry == form->eventTable.end() ? 3 : 0;
}

ZEP_KAZ_ENTRY(ModifyEventTableEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 3, 3, 3, 3, 3, 3}, result)) return result;
  CKazFormWnd* form = nullptr;
  std::vector<EventTableEntry>::iterator entry;
  int32_t answer = FindEventEntry(args, form, entry);
  if (answer == 0) {
    // EntryFrom returns a fresh entry without the id, so the old one is carried over; the program
    // can go on using it, and the entry keeps its place in the table. The new values start at
    // argument 3, after the id.
    uint32_t id = entry->id;
    *entry = EntryFrom(args, 3);
    entry->id = id;
  }
  IntegerToArg(answer, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(DeleteEventTableEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 3}, result)) return result;
  CKazFormWnd* form = nullptr;
  std::vector<EventTableEntry>::iterator entry;
  int32_t answer = FindEventEntry(args, form, entry);
  if (answer == 0) {
    form->eventTable.erase(entry);
    form->eventTable.shrink_to_fit();
  }
  IntegerToArg(answer, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(GetCobolhWnd) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0}, result)) return result;
  const RtCallBackTable* table = App().table;
  // The callback table, or this function in it, may be absent; the program then gets 0. Narrowing
  // to 32 bits loses nothing, as Windows window handles have only 32 significant bits.
  uintptr_t hwnd = table != nullptr && table->GuifeDllGetWindowHandle != nullptr ? table->GuifeDllGetWindowHandle() : 0;
  UnsignedToArg(static_cast<uint32_t>(hwnd), 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// SetNextCtrl and SetPrevCtrl: the focus moves to the next (previous) tab stop of the focus
// window's form, the edit box of a combo box counting as the combo box.
ZEP_KAZ_ENTRY(SetNextOrPrevCtrl) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0}, result)) return result;
  CKazRuntimeApp& app = App();
  HWND focus = window::GetFocus();
  if (focus != 0) {
    HWND formWindow = CKazRuntimeApp::GetFormWindow(focus);
    // The focus can be in a window outside any form; the active window then serves, provided it is
    // a form itself.
    if (formWindow == 0 && CKazRuntimeApp::IsFormWindow(window::GetActiveWindow())) {
      formWindow = window::GetActiveWindow();
    }
    if (formWindow != 0) {
      // The edit box inside a combo box carries a property marking it; the search then starts from
      // its parent, the combo box.
      HWND from = window::GetProp(focus, PropertyName(kComboBoxEditBoxFlag)) != 0 ? window::GetParent(focus) : focus;
      if (std::strcmp(name, "KF0BC") == 0) app.TabToNextControl(formWindow, from);
      else app.TabToPrevControl(formWindow, from);
    }
  }
  IntegerToArg(0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// CreateWindowEntry and SetNextOrPrevCtrl choose their behaviour by comparing the name they are
// called under, so a name changed here must change there too: any name but "KF00A" creates without
// an extended style, and any but "KF0BC" moves backwards.
const BuiltEntry kRows[] = {
    {"KF0BC", &SetNextOrPrevCtrl},     {"KF0BD", &SetNextOrPrevCtrl},
    {"KF009", &CreateWindowEntry},     {"KF00A", &CreateWindowEntry},         {"KF00E", &DestroyWindowEntry},
    {"KF0B4", &DestroyWindowEntry},    {"KF0E8", &GetWindowType},             {"KF0DA", &AddEventTableEntry},
    {"KF0DB", &ModifyEventTableEntry}, {"KF0DC", &DeleteEventTableEntry},     {"KF0BB", &GetCobolhWnd},
};

}  // namespace

BuiltEntries WindowFunctionEntries() { return {kRows, std::size(kRows)}; }

}  // namespace zep::kaz
