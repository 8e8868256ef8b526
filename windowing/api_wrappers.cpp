// The Windows API wrappers: each takes the COBOL arguments of one window-layer call, reads
// them by their class (a window, form or control that must exist, a menu, a number, a text),
// makes the call and stores its value by its result class. Most members are one row of the
// table below; those with output texts or records have functions of their own.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/window/controls.h"
#include "platform/window/dialog.h"
#include "platform/window/gdi.h"
#include "platform/window/menu.h"
#include "platform/window/narrow.h"
#include "platform/window/window.h"
#include "windowing/function_support.h"
#include "windowing/window_functions.h"

namespace zep::kaz {

namespace {

// How a member reads an argument.
enum class In : uint8_t {
  kWindow,         // must be a window ("Invalid window handle")
  kWindowOrNull,   // reported when it is no window, then passed as null
  kForm,           // read without the form test, then CheckWindow
  kFormUnchecked,  // read without any check; the call is made for any non-zero value
  kControl,        // must be a window ("Invalid control handle")
  kControlOrNull,  // passed as read, null when it is no window
  kMenu,           // CheckMenu ("Invalid menu handle")
  // Read by the same case as kUint; the separate name only tells the reader of a row that the
  // number is a handle. A bad handle reaches the call unchecked, and the call's own answer reports
  // it.
  kHandle,         // a number, no check
  kInt,
  kUint,
  kWord,
  kText,     // no code-page conversion
  kTextOem,  // converted when the OEM conversion is on
};

// How a member stores its value in argument 1.
enum class Out : uint8_t { kNone, kSigned, kUnsigned, kLow16, kSigned16 };

// The slot index is the input's position in the row's list, shared by both arrays: a number goes
// to n[i] and a text to text[i], while the other array's slot i keeps its empty value. So KF07D,
// with a window and a text, uses n[0] and text[1], not text[0].
struct Values {
  std::array<uint32_t, 8> n{};
  std::array<std::string, 8> text;  // in the window layer's encoding
  // Gives the same 32 bits as a signed number. ReadArguments stores -1 as 0xFFFFFFFF, and this
  // turns it back into -1, so a row must use Int for values that may be negative, such as
  // coordinates and long indexes.
  int32_t Int(size_t i) const { return static_cast<int32_t>(n[i]); }
};

// One table row. kinds describes the arguments as OpenFrame counts them, the result argument
// included, while in lists the inputs alone. KF017 therefore has three kinds (0, 1, 3) but two
// inputs. Both arrays are padded, so the loops must go by kindCount and inCount and not by the
// array sizes.
struct Member {
  const char* entry;
  std::array<uint16_t, 8> kinds;
  uint8_t kindCount;
  Out out;
  std::array<In, 7> in;
  uint8_t inCount;
  // A plain function pointer, so a row's lambda cannot capture anything and gets its inputs
  // through Values. The value is 64 bits wide so that signed and unsigned 32-bit answers both fit;
  // StoreResult narrows it by the row's Out.
  int64_t (*call)(const Values& v);
};

// Reads the member's arguments by their classes; false when a handle check fails (the call is
// then not made).
bool ReadArguments(const Member& m, uint16_t argc, Descriptor* args, int first, Values& v) {
  // A failed check is remembered and the loop goes on, so later arguments are still read.
  // CheckWindow and CheckMenu stand after "ok &&" and are skipped once something has failed,
  // whereas the handle readers are called before the test.
  bool ok = true;
  for (int i = 0; i < m.inCount; ++i) {
    const int at = first + i;
    // first is 1 when argument 0 takes the result, otherwise 0. With three inputs, first 1 and
    // argc 3, indexes 1 and 2 are read and the loop ends at 3, leaving n[2] at its initial 0. The
    // test must come before any read of args[at].
    if (at >= argc) break;  // an optional argument left out reads as 0
    uint32_t& n = v.n[static_cast<size_t>(i)];
    switch (m.in[static_cast<size_t>(i)]) {
      case In::kWindow:
        n = GetWindowHandleArg(args, at, true);
        ok = ok && n != 0;
        break;
      // ok is left alone here, so the call is made with 0. That is how KF05C can answer 0 for a
      // window that no longer exists instead of having its call skipped.
      case In::kWindowOrNull:
        n = GetWindowHandleArg(args, at, true);
        break;
      case In::kForm:
        n = GetFormHandleArg(args, at, false);
        ok = ok && CheckWindow(n);
        break;
      case In::kFormUnchecked:
        n = GetFormHandleArg(args, at, false);
        ok = ok && n != 0;
        break;
      case In::kControl:
        n = GetControlHandleArg(args, at);
        ok = ok && n != 0;
        break;
      // Neither reports nor fails: KF037 and KF038 then make their call with 0 as the control to
      // start from.
      case In::kControlOrNull:
        n = ArgToUnsigned(args, at, 0);
        if (!window::IsWindow(n)) n = 0;
        break;
      case In::kMenu:
        n = ArgToUnsigned(args, at, 0);
        ok = ok && CheckMenu(n);
        break;
      case In::kHandle:
      case In::kUint:
        n = ArgToUnsigned(args, at, 0);
        break;
      case In::kInt:
        n = static_cast<uint32_t>(ArgToInteger(args, at, 0));
        break;
      // Keeps the low 16 bits, so 65537 is passed as 1 and an argument read as 0xFFFFFFFF as
      // 65535.
      case In::kWord:
        n = ArgToUnsigned(args, at, 0) & 0xFFFF;
        break;
      // Both text classes share one read; the comparison passes true for kTextOem alone, which is
      // what lets the OEM setting apply to window titles and item texts but not to class names.
      case In::kText:
      case In::kTextOem:
        v.text[static_cast<size_t>(i)] = LayerText(args, at, m.in[static_cast<size_t>(i)] == In::kTextOem);
        break;
    }
  }
  // On false, v may be partly filled and hold handles that failed their check, so the caller must
  // not pass it to the row's call.
  return ok;
}

// The result goes to index 0, the argument that the comments count as argument 1. For kNone
// nothing may be written, because index 0 is then the member's first input, such as the window
// handle of KF084.
void StoreResult(Out out, int64_t value, Descriptor* args) {
  switch (out) {
    case Out::kNone:
      break;
    case Out::kSigned:
      IntegerToArg(static_cast<int32_t>(value), 0, -1, args, 0);
      break;
    case Out::kUnsigned:
      // Handles go this way so that one with its top bit set stays positive: 0x80000001 is stored
      // as 2147483649, where kSigned would store -2147483647.
      UnsignedToArg(static_cast<uint32_t>(value), 0, -1, args, 0);
      break;
    // Cuts to a word and stores it without a sign, so a call value of -1 becomes 65535.
    case Out::kLow16:
      IntegerToArg(static_cast<int32_t>(static_cast<uint32_t>(value) & 0xFFFF), 0, -1, args, 0);
      break;
    // Cuts to a word but keeps its sign: 0x8000 is stored as -32768, so a program can test the top
    // bit of a key state as a negative number.
    case Out::kSigned16:
      IntegerToArg(static_cast<int16_t>(static_cast<uint16_t>(value)), 0, -1, args, 0);
      break;
  }
}

// The window and class procedure indexes: a program never sets them, and reading one gives an
// opaque 32-bit identity of the procedure, not its address.
bool IsProcedureIndex(int32_t index, bool classIndex) {
  // Window and class indexes are separate sets of numbers, so the caller has to say which one the
  // index comes from. GetLong and SetLong both decide through this test and so treat the same
  // indexes as procedures.
  return classIndex ? index == window::GCL_WNDPROC : index == window::GWL_WNDPROC;
}

// The identity is the address's position in the list plus one: the first address seen gives 1, a
// different one gives 2, and the first one again gives 1. Entries must not be removed or
// reordered, since programs may hold and compare identities given earlier. The numbers depend on
// the order of the calls and mean nothing outside this process.
uint32_t ProcedureIdentity(int64_t address) {
  static std::vector<int64_t> seen;
  auto it = std::find(seen.begin(), seen.end(), address);
  // insert returns an iterator into the vector as it is after any reallocation, so the subtraction
  // below works for a new entry as well as for a found one.
  if (it == seen.end()) it = seen.insert(seen.end(), address);
  return static_cast<uint32_t>(it - seen.begin()) + 1;
}

// The value stays 64 bits wide until the procedure test is done. Narrowing an address first could
// make two procedures look alike; the identity is small enough to come through StoreResult
// unchanged, unless a word row cuts one above 65535.
int64_t GetLong(HWND hwnd, int32_t index, bool classIndex) {
  int64_t value = classIndex ? static_cast<int64_t>(window::GetClassLong(hwnd, index)) : window::GetWindowLong(hwnd, index);
  return IsProcedureIndex(index, classIndex) ? ProcedureIdentity(value) : value;
}

// Serves the long and the word members. A procedure index is turned down before anything is
// changed, and the program gets 0 as the previous value along with the developer error.
int64_t SetLong(HWND hwnd, int32_t index, uint32_t value, bool classIndex) {
  if (IsProcedureIndex(index, classIndex)) {
    App().DeveloperError(classIndex ? "SetClassLong cannot set the class procedure"
                                    : "SetWindowLong cannot set the window procedure");
    return 0;
  }
  // A window long is passed as signed and a class long as unsigned, with the same bits: 0xFFFFFFFF
  // goes to SetWindowLong as -1. Both calls answer with the value that was there before.
  return classIndex ? static_cast<int64_t>(window::SetClassLong(hwnd, index, value))
                    : window::SetWindowLong(hwnd, index, static_cast<int32_t>(value));
}

// A timer object's timer follows its window's state.
int64_t EnableWindowMember(const Values& v) {
  // The window is switched first and its answer kept, which in the Windows API is nonzero when the
  // window was disabled before. The timer step runs for windows of class KazTmr only; if
  // EnableTimer returns false the answer is 1 whatever the earlier state was, otherwise the
  // earlier state is returned.
  const bool enable = v.n[1] != 0;
  int64_t previous = window::EnableWindow(v.n[0], enable) ? 1 : 0;
  if (ClassNameIs(v.n[0], "KazTmr") && !App().EnableTimer(v.n[0], enable)) return 1;
  return previous;
}

// When the form cannot be made active, it is brought to the foreground: the window that was
// there, or 0 when that fails too.
int64_t SetActiveWindowMember(const Values& v) {
  // A 0 here means either failure or that no window was active before, and both lead to the
  // foreground attempt.
  HWND previous = window::SetActiveWindow(v.n[0]);
  if (previous != 0) return previous;
  // Must be read before SetForegroundWindow: afterwards the foreground window would be the form
  // itself and the program could not learn which window it replaced.
  HWND foreground = window::GetForegroundWindow();
  return window::SetForegroundWindow(v.n[0]) ? foreground : 0;
}

using In::kControl;
using In::kControlOrNull;
using In::kForm;
using In::kFormUnchecked;
using In::kHandle;
using In::kInt;
using In::kMenu;
using In::kText;
using In::kTextOem;
using In::kUint;
using In::kWindow;
using In::kWindowOrNull;
using In::kWord;

// Expands to two initializers, the padded array and the number of values given, which must fall on
// the neighbouring members kinds and kindCount. K(0, 1, 3) gives {0, 1, 3, 0, 0, 0, 0, 0} and 3.
// Since 0 is also a real kind, the count is the only way to tell padding from content. More than
// eight values do not compile.
#define K(...) std::array<uint16_t, 8>{__VA_ARGS__}, static_cast<uint8_t>(std::initializer_list<int>{__VA_ARGS__}.size())
// Works like K for the members in and inCount. The unused slots are zero, which is kWindow, so a
// loop that ran past inCount would demand window handles that the member does not take.
#define A(...) std::array<In, 7>{__VA_ARGS__}, static_cast<uint8_t>(std::initializer_list<In>{__VA_ARGS__}.size())
// For rows whose only argument is the result: ReadArguments then has nothing to read or reject,
// and the call is made.
#define NOARGS std::array<In, 7>{}, 0

// When adding a row, keep its parts in step. A row with a result starts its kinds with 0 for the
// result argument and has one kind more than inputs; a row with Out::kNone has exactly as many
// kinds as inputs, and its call's value is dropped. The index of an input in Values is its
// position in A(...), not its argument number, so with a result argument 2 of the call is slot 1.
const Member kMembers[] = {
    // Windows.
    {"KF017", K(0, 1, 3), Out::kSigned, A(kWindow, kInt), &EnableWindowMember},
    {"KF01D", K(0, 1, 3), Out::kSigned, A(kWindow, kInt),
     [](const Values& v) { return GetLong(v.n[0], v.Int(1), true); }},
    {"KF04C", K(0, 1, 3), Out::kSigned, A(kWindow, kInt),
     [](const Values& v) { return GetLong(v.n[0], v.Int(1), false); }},
    {"KF081", K(0, 1, 3), Out::kSigned, A(kWindow, kInt),
     [](const Values& v) -> int64_t { return window::ShowWindow(v.n[0], v.Int(1)) ? 1 : 0; }},
    {"KF01F", K(0, 1, 3), Out::kLow16, A(kWindow, kInt),
     [](const Values& v) { return GetLong(v.n[0], v.Int(1), true); }},
    {"KF051", K(0, 1, 3), Out::kLow16, A(kWindow, kInt),
     [](const Values& v) { return GetLong(v.n[0], v.Int(1), false); }},
    {"KF070", K(0, 1, 3, 3), Out::kSigned, A(kWindow, kInt, kUint),
     [](const Values& v) { return SetLong(v.n[0], v.Int(1), v.n[2], true); }},
    {"KF07C", K(0, 1, 3, 3), Out::kSigned, A(kWindow, kInt, kUint),
     [](const Values& v) { return SetLong(v.n[0], v.Int(1), v.n[2], false); }},
    {"KF071", K(0, 1, 3, 3), Out::kLow16, A(kWindow, kInt, kWord),
     [](const Values& v) { return SetLong(v.n[0], v.Int(1), v.n[2], true); }},
    {"KF07E", K(0, 1, 3, 3), Out::kLow16, A(kWindow, kInt, kWord),
     [](const Values& v) { return SetLong(v.n[0], v.Int(1), v.n[2], false); }},
    {"KF04B", K(0, 1, 3), Out::kUnsigned, A(kWindow, kUint),
     [](const Values& v) -> int64_t { return window::GetWindow(v.n[0], v.n[1]); }},
    {"KF039", K(0, 1), Out::kUnsigned, A(kWindow), [](const Values& v) -> int64_t { return window::GetParent(v.n[0]); }},
    {"KF049", K(0, 1), Out::kUnsigned, A(kWindow),
     [](const Values& v) -> int64_t { return window::GetWindow(v.n[0], window::GW_CHILD); }},
    {"KF06F", K(0, 1), Out::kUnsigned, A(kWindow), [](const Values& v) -> int64_t { return window::SetCapture(v.n[0]); }},
    {"KF050", K(0, 1), Out::kSigned, A(kWindow),
     [](const Values& v) -> int64_t { return window::GetWindowTextLength32(v.n[0]); }},
    {"KF05D", K(0, 1), Out::kSigned, A(kWindow),
     [](const Values& v) -> int64_t { return window::IsWindowEnabled(v.n[0]) ? 1 : 0; }},
    {"KF05E", K(0, 1), Out::kSigned, A(kWindow),
     [](const Values& v) -> int64_t { return window::IsWindowVisible(v.n[0]) ? 1 : 0; }},
    {"KF05C", K(0, 1), Out::kSigned, A(kWindowOrNull),
     [](const Values& v) -> int64_t { return window::IsWindow(v.n[0]) ? 1 : 0; }},
    {"KF060", K(0, 1, 3), Out::kSigned, A(kWindowOrNull, kUint),
     [](const Values& v) -> int64_t { return window::KillTimer(v.n[0], v.n[1]) ? 1 : 0; }},
    {"KF07B", K(0, 1, 3, 3), Out::kSigned, A(kWindowOrNull, kUint, kUint),
     [](const Values& v) -> int64_t { return static_cast<int64_t>(window::SetTimer(v.n[0], v.n[1], v.n[2], nullptr)); }},
    {"KF058", K(0, 1, 1), Out::kSigned, A(kWindow, kWindow),
     [](const Values& v) -> int64_t { return window::IsChild(v.n[0], v.n[1]) ? 1 : 0; }},
    {"KF078", K(0, 1, 1), Out::kUnsigned, A(kWindow, kWindow),
     [](const Values& v) -> int64_t { return window::SetParent(v.n[0], v.n[1]); }},
    {"KF065", K(0, 1, 3, 3, 3, 3, 3), Out::kSigned, A(kWindow, kInt, kInt, kInt, kInt, kInt),
     [](const Values& v) -> int64_t {
       // Position and size go through Int, so a window can be moved to negative coordinates. The
       // last input is a yes-or-no value, and any number other than 0 asks for the repaint.
       return window::MoveWindow(v.n[0], v.Int(1), v.Int(2), v.Int(3), v.Int(4), v.n[5] != 0) ? 1 : 0;
     }},
    {"KF084", K(1), Out::kNone, A(kWindow), [](const Values& v) -> int64_t { return window::UpdateWindow(v.n[0]); }},
    {"KF07D", K(1, 6), Out::kNone, A(kWindow, kTextOem),
     [](const Values& v) -> int64_t { return window::SetWindowText(v.n[0], v.text[1]); }},
    {"KF019", K(0), Out::kUnsigned, NOARGS, [](const Values&) -> int64_t { return window::GetActiveWindow(); }},
    {"KF018", K(0, 1, 3), Out::kSigned, A(kWindow, kInt),
     [](const Values& v) -> int64_t { return window::FlashWindow(v.n[0], v.n[1] != 0) ? 1 : 0; }},
    {"KF061", K(0, 1), Out::kSigned, A(kWindowOrNull),
     [](const Values& v) -> int64_t { return window::LockWindowUpdate(v.n[0]) ? 1 : 0; }},
    {"KF07F", K(1, 3), Out::kNone, A(kWindow, kInt),
     [](const Values& v) -> int64_t { return window::ShowOwnedPopups(v.n[0], v.n[1] != 0); }},
    {"KF080", K(1, 3, 3), Out::kNone, A(kWindow, kInt, kInt),
     [](const Values& v) -> int64_t { return window::ShowScrollBar(v.n[0], v.Int(1), v.n[2] != 0); }},
    // Forms and dialog items.
    {"KF004", K(1), Out::kNone, A(kFormUnchecked),
     [](const Values& v) -> int64_t { return window::ShowWindow(v.n[0], window::SW_MINIMIZE); }},
    {"KF015", K(1), Out::kNone, A(kFormUnchecked), [](const Values& v) -> int64_t { return window::DrawMenuBar(v.n[0]); }},
    {"KF05A", K(0, 1), Out::kSigned, A(kForm), [](const Values& v) -> int64_t { return window::IsIconic(v.n[0]) ? 1 : 0; }},
    {"KF05F", K(0, 1), Out::kSigned, A(kForm), [](const Values& v) -> int64_t { return window::IsZoomed(v.n[0]) ? 1 : 0; }},
    {"KF068", K(0, 1), Out::kSigned, A(kForm),
     [](const Values& v) -> int64_t {
       // ShowWindow's answer tells whether the window was visible before, not whether the restore
       // worked, so it is dropped and a valid form is answered with 1.
       window::ShowWindow(v.n[0], window::SW_RESTORE);
       return 1;
     }},
    {"KF06E", K(0, 1), Out::kUnsigned, A(kForm), &SetActiveWindowMember},
    {"KF031", K(0, 1), Out::kUnsigned, A(kForm), [](const Values& v) -> int64_t { return window::GetMenu(v.n[0]); }},
    {"KF0E9", K(0, 1), Out::kUnsigned, A(kForm),
     [](const Values& v) -> int64_t { return window::SetForegroundWindow(v.n[0]) ? 1 : 0; }},
    {"KF026", K(0, 1, 3), Out::kUnsigned, A(kForm, kInt),
     [](const Values& v) -> int64_t { return window::GetDlgItem(v.n[0], v.Int(1)); }},
    {"KF072", K(1, 3, 3, 3), Out::kNone, A(kForm, kInt, kUint, kInt),
     [](const Values& v) -> int64_t {
       // Slot 2 was read as unsigned and the fourth input picks the view of its bits: 0xFFFFFFFF
       // is shown as -1 when signed and as 4294967295 when not. The 64-bit type holds both, and
       // both branches need it to get a common type that keeps the sign.
       bool isSigned = v.n[3] != 0;
       return window::SetDlgItemInt(v.n[0], v.Int(1), isSigned ? int64_t{v.Int(2)} : int64_t{v.n[2]}, isSigned);
     }},
    {"KF073", K(1, 3, 6), Out::kNone, A(kForm, kInt, kTextOem),
     [](const Values& v) -> int64_t { return window::SetDlgItemText(v.n[0], v.Int(1), v.text[2]); }},
    {"KF037", K(0, 1, 1, 3), Out::kUnsigned, A(kForm, kControlOrNull, kInt),
     [](const Values& v) -> int64_t { return window::GetNextDlgGroupItem(v.n[0], v.n[1], v.n[2] != 0); }},
    {"KF038", K(0, 1, 1, 3), Out::kUnsigned, A(kForm, kControlOrNull, kInt),
     [](const Values& v) -> int64_t { return window::GetNextDlgTabItem(v.n[0], v.n[1], v.n[2] != 0); }},
    // Controls.
    {"KF001", K(1, 3, 3), Out::kNone, A(kControl, kInt, kUint),
     [](const Values& v) -> int64_t { return window::CheckDlgButton(v.n[0], v.Int(1), v.n[2]); }},
    {"KF003", K(1, 3, 3, 3), Out::kNone, A(kControl, kInt, kInt, kInt),
     [](const Values& v) -> int64_t { return window::CheckRadioButton(v.n[0], v.Int(1), v.Int(2), v.Int(3)); }},
    {"KF059", K(0, 1, 3), Out::kSigned, A(kControl, kInt),
     [](const Values& v) -> int64_t { return window::IsDlgButtonChecked(v.n[0], v.Int(1)); }},
    {"KF025", K(0, 1), Out::kSigned, A(kControl), [](const Values& v) -> int64_t { return window::GetDlgCtrlID(v.n[0]); }},
    {"KF03E", K(0, 1, 3), Out::kSigned, A(kControl, kInt),
     [](const Values& v) -> int64_t { return window::GetScrollPos(v.n[0], v.Int(1)); }},
    {"KF079", K(0, 1, 3, 3, 3), Out::kSigned, A(kControl, kInt, kInt, kInt),
     [](const Values& v) -> int64_t { return window::SetScrollPos(v.n[0], v.Int(1), v.Int(2), v.n[3] != 0); }},
    {"KF07A", K(1, 3, 3, 3, 3), Out::kNone, A(kControl, kInt, kInt, kInt, kInt),
     [](const Values& v) -> int64_t { return window::SetScrollRange(v.n[0], v.Int(1), v.Int(2), v.Int(3), v.n[4] != 0); }},
    // Menus.
    {"KF007", K(0), Out::kUnsigned, NOARGS, [](const Values&) -> int64_t { return window::CreateMenu(); }},
    {"KF008", K(0), Out::kUnsigned, NOARGS, [](const Values&) -> int64_t { return window::CreatePopupMenu(); }},
    {"KF00D", K(0, 1), Out::kSigned, A(kMenu), [](const Values& v) -> int64_t { return window::DestroyMenu(v.n[0]) ? 1 : 0; }},
    {"KF05B", K(0, 1), Out::kSigned, A(kMenu), [](const Values& v) -> int64_t { return window::IsMenu(v.n[0]) ? 1 : 0; }},
    {"KF032", K(0, 1), Out::kLow16, A(kMenu), [](const Values& v) -> int64_t { return window::GetMenuItemCount(v.n[0]); }},
    {"KF033", K(0, 1, 3), Out::kLow16, A(kMenu, kInt),
     [](const Values& v) -> int64_t { return window::GetMenuItemID(v.n[0], v.Int(1)); }},
    {"KF041", K(0, 1, 3), Out::kUnsigned, A(kMenu, kInt),
     [](const Values& v) -> int64_t { return window::GetSubMenu(v.n[0], v.Int(1)); }},
    // Drawing objects.
    {"KF0A6", K(0, 1), Out::kSigned, A(kHandle), [](const Values& v) -> int64_t { return window::DeleteDC(v.n[0]) ? 1 : 0; }},
    {"KF00C", K(0, 1), Out::kSigned, A(kHandle),
     [](const Values& v) -> int64_t { return window::DeleteObject(v.n[0]) ? 1 : 0; }},
    {"KF0DE", K(0, 1), Out::kSigned, A(kHandle),
     [](const Values& v) -> int64_t { return window::DestroyIcon(v.n[0]) ? 1 : 0; }},
    {"KF023", K(0, 1, 3), Out::kSigned, A(kHandle, kInt),
     [](const Values& v) -> int64_t { return window::GetDeviceCaps(v.n[0], v.Int(1)); }},
    {"KF040", K(0, 3), Out::kUnsigned, A(kInt), [](const Values& v) -> int64_t { return window::GetStockObject(v.Int(0)); }},
    {"KF042", K(0, 3), Out::kSigned, A(kInt), [](const Values& v) -> int64_t { return window::GetSysColor(v.Int(0)); }},
    {"KF045", K(0, 3), Out::kSigned, A(kInt),
     [](const Values& v) -> int64_t { return window::GetSystemMetrics(v.Int(0)); }},
    {"KF036", K(0, 1, 3), Out::kSigned, A(kHandle, kUint),
     [](const Values& v) -> int64_t { return window::GetNearestColor(v.n[0], v.n[1]); }},
    {"KF024", K(0), Out::kSigned, NOARGS, [](const Values&) -> int64_t { return window::GetDialogBaseUnits(); }},
    // The device names are not used: the layer has one display.
    {"KF006", K(0, 6, 6, 6), Out::kUnsigned, A(kText, kText, kText),
     [](const Values&) -> int64_t { return window::CreateIC(); }},
    // Window classes belong to the process: the instance handle is not used.
    {"KF083", K(0, 6, 1), Out::kSigned, A(kText, kHandle),
     [](const Values& v) -> int64_t { return window::UnregisterClass(v.text[0]) ? 1 : 0; }},
    // Keyboard and cursor.
    {"KF01A", K(0, 3), Out::kSigned16, A(kInt),
     [](const Values& v) -> int64_t { return window::GetAsyncKeyState(v.Int(0)); }},
    {"KF0D3", K(0, 3, 3), Out::kSigned, A(kInt, kInt),
     [](const Values& v) -> int64_t { return window::SetCursorPos(v.Int(0), v.Int(1)) ? 1 : 0; }},
};

#undef K
#undef A
#undef NOARGS

// Compares the characters of the names, not the pointers, and scans from the top, so the first of
// two rows with the same entry would win. The result is null for a name outside the table.
const Member* FindMember(const char* entry) {
  for (const Member& m : kMembers) {
    if (std::strcmp(m.entry, entry) == 0) return &m;
  }
  return nullptr;
}

// One function stands behind every table row and finds its row again from the name it was called
// by. Register it only for names in kMembers, as Rows does, because m is used without a null test.
ZEP_KAZ_ENTRY(TableMember) {
  const Member* m = FindMember(name);
  // Only the first kindCount kinds are handed on. With the padding included, OpenFrame would be
  // given eight kinds for every member, the extra ones being 0.
  std::vector<uint16_t> kinds(m->kinds.begin(), m->kinds.begin() + m->kindCount);
  int32_t result = 0;
  // When the frame does not open, the entry leaves at once with the result set by OpenFrame and
  // does not call EndFunctionCall. Once it is open, each way out has to pass EndFunctionCall; the
  // other entries that use OpenFrame follow the same pattern.
  if (!OpenFrame(name, argc, args, initial, kinds, result)) return result;
  const bool hasResult = m->out != Out::kNone;
  Values v;
  if (ReadArguments(*m, argc, args, hasResult ? 1 : 0, v)) {
    StoreResult(m->out, m->call(v), args);
  } else {
    // A failed handle check still writes 0 to the result argument, so the program does not go on
    // with a value left from an earlier call. The entry itself returns 0, as after a successful
    // call.
    StoreResult(m->out, 0, args);
  }
  EndFunctionCall();
  return 0;
}

// The out-text members: count 0 (or left out) is the out-text's length; the buffer holds
// count characters (GetWindowText) or count + 1; its text is stored up to its first NUL.
size_t OutCount(Descriptor* args, uint16_t argc, int countIndex, int textIndex) {
  // The index is compared with argc before the argument is read, because the count may be left
  // out. For an out-text of 20 bytes, a count of 5 gives 5, while 0, -3 or no count gives 20. The
  // count is not limited to the out-text's length here.
  int32_t count = countIndex < argc ? ArgToInteger(args, countIndex, 0) : 0;
  return count > 0 ? static_cast<size_t>(count) : args[textIndex].length;
}

ZEP_KAZ_ENTRY(GetWindowTextEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 6, 0x8003}, result)) return result;
  HWND hwnd = GetWindowHandleArg(args, 1, true);
  int32_t answer = 0;
  if (hwnd != 0) {
    // At least one byte is needed even for an out-text of length 0, as the terminator takes a
    // place in the buffer. In the Windows API the count includes that terminator, so a count of 10
    // leaves room for nine characters.
    size_t count = std::max<size_t>(OutCount(args, argc, 3, 2), 1);
    std::vector<char> buffer(count, '\0');
    // The count can come from the out-text's length, which is held in a size_t, so it is capped
    // before the cast; a larger one would turn negative.
    answer = window::GetWindowText32(hwnd, buffer.data(), static_cast<int32_t>(std::min<size_t>(count, INT32_MAX)));
    // strnlen keeps the search for the NUL inside the buffer. The out-text is written only for a
    // valid window and otherwise keeps its content, while the answer below becomes 0.
    StringToArg(std::string(buffer.data(), strnlen(buffer.data(), count)), -1, args, 2, true, 0);
  }
  IntegerToArg(answer, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(GetClassNameEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 6, 3}, result)) return result;
  HWND hwnd = GetWindowHandleArg(args, 1, true);
  int32_t answer = 0;
  if (hwnd != 0) {
    size_t count = OutCount(args, argc, 3, 2);
    std::string cls;
    window::GetClassName(hwnd, cls);
    // Cut only when longer, because resize to a larger size would add NUL characters. Class KazTmr
    // with a count of 3 gives the text Kaz and the answer 3, the length after the cut.
    if (cls.size() > count) cls.resize(count);  // a buffer of count + 1 with its terminator
    answer = static_cast<int32_t>(cls.size());
    StringToArg(cls, -1, args, 2, false, 0);
  }
  IntegerToArg(answer, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(GetDlgItemTextEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 3, 6, 3}, result)) return result;
  HWND form = GetFormHandleArg(args, 1, false);
  int32_t answer = 0;
  if (CheckWindow(form)) {
    size_t count = OutCount(args, argc, 4, 3);
    // The text is converted before it is cut, so the count applies to the program's one-byte
    // characters. Cutting the UTF-8 text first could split a character: an e with acute takes two
    // bytes there and one in Windows-1252.
    std::string text = window::Windows1252FromUtf8(window::GetDlgItemText(form, ArgToInteger(args, 2, 0)));
    if (text.size() > count) text.resize(count);
    answer = static_cast<int32_t>(text.size());
    StringToArg(text, -1, args, 3, true, 0);
  }
  IntegerToArg(answer, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// Argument 3 is an output, telling whether the item's text could be read as a number, and argument
// 4 chooses signed reading. The program needs argument 3 to tell a real 0 from a failure. For an
// invalid form argument 3 is not written and the answer is 0.
ZEP_KAZ_ENTRY(GetDlgItemIntEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 3, 3, 3}, result)) return result;
  HWND form = GetFormHandleArg(args, 1, false);
  int32_t answer = 0;
  if (CheckWindow(form)) {
    bool translated = false;
    int64_t value = window::GetDlgItemInt(form, ArgToInteger(args, 2, 0), &translated, ArgToInteger(args, 4, 0) != 0);
    IntegerToArg(translated ? 1 : 0, 0, -1, args, 3);
    // The answer is cut to a word without a sign, also when signed reading was asked for: an item
    // holding 70000 gives 4464, and one holding -1 gives 65535.
    answer = static_cast<int32_t>(static_cast<uint64_t>(value) & 0xFFFF);
  }
  IntegerToArg(answer, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// Has no result argument, so the control is argument 0 and the limits go to arguments 2 and 3.
// With an invalid control both keep their old values, and the entry still returns 0.
ZEP_KAZ_ENTRY(GetScrollRangeEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {1, 3, 3, 3}, result)) return result;
  HWND control = GetControlHandleArg(args, 0);
  if (control != 0) {
    int minPos = 0, maxPos = 0;
    window::GetScrollRange(control, ArgToInteger(args, 1, 0), &minPos, &maxPos);
    IntegerToArg(minPos, 0, -1, args, 2);
    IntegerToArg(maxPos, 0, -1, args, 3);
  }
  EndFunctionCall();
  return 0;
}

// GetClientRect, GetWindowRect, ScreenToClient, ClientToScreen: no result argument; an invalid
// window ends the call with 1.
ZEP_KAZ_ENTRY(RectOrPointEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {1, 5}, result)) return result;
  // The name decides twice: here for a point or a rectangle record, and below for the direction or
  // the kind of rectangle. A new name sent to this entry without a comparison of its own would be
  // handled as GetWindowRect.
  const bool point = std::strcmp(name, "KF06C") == 0 || std::strcmp(name, "KF0C0") == 0;
  HWND hwnd = GetWindowHandleArg(args, 0, true);
  // The record's length is checked against the form this name needs before Data is touched, since
  // the code below reads and writes the whole record. When the window is already invalid, the
  // length check is skipped.
  if (hwnd == 0 || !CheckArgSize(args[1].length, 1, point ? kPointRecordLength : kRectRecordLength)) {
    EndFunctionCall();
    return 1;
  }
  uint8_t* r = Data(args[1]);
  // A point record is input and output at once: it is read, converted and written back in place.
  // The rectangle record below is output only, so its old content does not matter.
  if (point) {
    window::POINT p = RecordToPoint(r);
    if (std::strcmp(name, "KF06C") == 0) {
      window::ScreenToClient(hwnd, p);
    } else {
      window::ClientToScreen(hwnd, p);
    }
    PointToRecord(p, r);
  } else {
    window::RECT rect{};
    if (std::strcmp(name, "KF020") == 0) {
      window::GetClientRect(hwnd, rect);
    } else {
      window::GetWindowRect(hwnd, rect);
    }
    RectToRecord(rect, r);
  }
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(GetCursorPosEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 3, 3}, result)) return result;
  // Starts at zero so that the coordinates stored below are 0 and 0, and not random values, should
  // the call fail without filling them. They are written in either case; argument 0 tells whether
  // they count.
  window::POINT p{};
  bool ok = window::GetCursorPos(p);
  IntegerToArg(p.x, 0, -1, args, 1);
  IntegerToArg(p.y, 0, -1, args, 2);
  IntegerToArg(ok ? 1 : 0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// The menu members with a menu flag record.
constexpr uint32_t kMfBitmap = 0x0004;
// Joined to the flags of each new item when the setting rightJustifyMenus is on, whatever the
// program's own flag record says.
constexpr uint32_t kMfRightJustify = 0x4000;

// The flags of a new item and its text or bitmap (argument index item).
struct NewItem {
  uint32_t flags = 0;
  uint32_t bitmap = 0;
  std::string text;
};
// Reads the whole flag record, so the caller must have checked its length first. The flags have to
// be converted before the item argument is read, because they decide whether that argument is a
// number or a text.
NewItem ReadNewItem(Descriptor* args, int flagsIndex, int itemIndex) {
  NewItem n;
  n.flags = MenuFlagsToFlagBits(Data(args[flagsIndex]));
  if (App().settings.rightJustifyMenus) n.flags |= kMfRightJustify;
  if ((n.flags & kMfBitmap) != 0) {
    n.bitmap = ArgToUnsigned(args, itemIndex, 0);
  } else {
    n.text = LayerText(args, itemIndex, true);
  }
  return n;
}

// AppendMenu (menu, flags, id, item) and InsertMenu (menu, position, flags, id, item).
ZEP_KAZ_ENTRY(AppendOrInsertMenuEntry) {
  // InsertMenu has the position as an extra argument 2, which moves the rest up by one: flags, id
  // and item are at 3, 4 and 5 instead of 2, 3 and 4. The code below therefore counts from
  // flagsAt, and the kinds must list the arguments in the same order.
  const bool insert = std::strcmp(name, "KF053") == 0;
  const std::vector<uint16_t> kinds = insert ? std::vector<uint16_t>{0, 1, 3, 2, 3, 4} : std::vector<uint16_t>{0, 1, 2, 3, 4};
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, kinds, result)) return result;
  const int flagsAt = insert ? 3 : 2;
  uint32_t menu = ArgToUnsigned(args, 1, 0);
  uint32_t position = insert ? ArgToUnsigned(args, 2, 0) : 0;
  // A record of the wrong size ends the call with 1 before the menu is looked at and leaves
  // argument 0 as it was. An invalid menu is milder: it gives the answer 0 and the normal return
  // value.
  if (!CheckArgSize(args[flagsAt].length, flagsAt, kMenuFlagRecordLength)) {
    EndFunctionCall();
    return 1;
  }
  NewItem item = ReadNewItem(args, flagsAt, flagsAt + 2);
  uint32_t id = ArgToUnsigned(args, flagsAt + 1, 0);
  int32_t answer = 0;
  if (CheckMenu(menu)) {
    answer = insert ? window::InsertMenu(menu, position, item.flags, id, item.text)
                    : window::AppendMenu(menu, item.flags, id, item.text);
  }
  IntegerToArg(answer, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// CheckMenuItem, DeleteMenu, EnableMenuItem, RemoveMenu: (menu, item, flags).
ZEP_KAZ_ENTRY(MenuItemEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 3, 2}, result)) return result;
  uint32_t menu = ArgToUnsigned(args, 1, 0);
  uint32_t item = ArgToUnsigned(args, 2, 0);
  if (!CheckArgSize(args[3].length, 3, kMenuFlagRecordLength)) {
    EndFunctionCall();
    return 1;
  }
  uint32_t flags = MenuFlagsToFlagBits(Data(args[3]));
  int64_t answer = 0;
  if (CheckMenu(menu)) {
    if (std::strcmp(name, "KF002") == 0) {
      // The Windows API returns the item's previous state, or -1 when there is no such item. The
      // cast to a signed 32-bit number keeps that as -1 in the 64-bit answer instead of
      // 4294967295.
      answer = static_cast<int32_t>(window::CheckMenuItem(menu, item, flags));
    } else if (std::strcmp(name, "KF00B") == 0) {
      answer = window::DeleteMenu(menu, item, flags) ? 1 : 0;
    } else if (std::strcmp(name, "KF016") == 0) {
      answer = static_cast<int32_t>(window::EnableMenuItem(menu, item, flags));
    } else {
      // What remains is KF06B, and any further name registered for this entry would land here too.
      // In the Windows API, RemoveMenu detaches a submenu and leaves it alive for reuse, while
      // DeleteMenu above destroys it.
      answer = window::RemoveMenu(menu, item, flags) ? 1 : 0;
    }
  }
  IntegerToArg(static_cast<int32_t>(answer), 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(GetMenuStateEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 3, 2}, result)) return result;
  uint32_t menu = ArgToUnsigned(args, 1, 0);
  // Item and flags are taken as words, so an item given as 0x10005 is looked up as 5.
  uint32_t item = ArgToUnsigned(args, 2, 0) & 0xFFFF;
  if (!CheckArgSize(args[3].length, 3, kMenuFlagRecordLength)) {
    EndFunctionCall();
    return 1;
  }
  // The flag record is both the question and the answer. The flags must be taken from it here,
  // before the code below overwrites it with the item's state.
  uint32_t flags = MenuFlagsToFlagBits(Data(args[3])) & 0xFFFF;
  int32_t answer = 0;
  if (CheckMenu(menu)) {
    uint32_t state = window::GetMenuState(menu, item, flags);
    uint8_t* record = Data(args[3]);
    // Clears what the program had set to ask the question. Without it, a flag that
    // MenuStateToMenuFlags does not write would still show the program's own request as if it were
    // the item's state.
    std::memset(record, 'N', kMenuFlagRecordLength);
    MenuStateToMenuFlags(state, record);
    // The answer is the state's low word without a sign, so a state of 0xFFFFFFFF is stored as
    // 65535 and not as -1.
    answer = static_cast<int32_t>(state & 0xFFFF);
  }
  IntegerToArg(answer, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// The flag record is the last argument, after the out-text and its count. A wrong size returns 1
// and leaves both the out-text and the answer untouched; an invalid menu leaves the out-text as it
// was and answers 0.
ZEP_KAZ_ENTRY(GetMenuStringEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 3, 6, 3, 2}, result)) return result;
  uint32_t menu = ArgToUnsigned(args, 1, 0);
  uint32_t item = ArgToUnsigned(args, 2, 0);
  size_t count = OutCount(args, argc, 4, 3);
  if (!CheckArgSize(args[5].length, 5, kMenuFlagRecordLength)) {
    EndFunctionCall();
    return 1;
  }
  uint32_t flags = MenuFlagsToFlagBits(Data(args[5]));
  int32_t answer = 0;
  if (CheckMenu(menu)) {
    std::string text;
    window::GetMenuString(menu, item, text, flags);
    // As with dialog item texts, the conversion comes before the cut, so that both the count and
    // the answer are in the program's one-byte characters.
    text = window::Windows1252FromUtf8(text);
    if (text.size() > count) text.resize(count);
    answer = static_cast<int32_t>(text.size());
    StringToArg(text, -1, args, 3, true, 0);
  }
  IntegerToArg(answer, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// SetMenu: menu 0 takes the form's menu away without a menu check.
ZEP_KAZ_ENTRY(SetMenuEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 3}, result)) return result;
  HWND form = GetFormHandleArg(args, 1, false);
  uint32_t menu = ArgToUnsigned(args, 2, 0);
  int32_t answer = 0;
  // The order matters: the menu is looked at only when the form is valid, and CheckMenu is not
  // called for 0, which it would have to judge as a handle. A failed test leaves the answer at 0
  // without calling SetMenu.
  if (CheckWindow(form) && (menu == 0 || CheckMenu(menu))) answer = window::SetMenu(form, menu) ? 1 : 0;
  IntegerToArg(answer, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// The character classes of the program's code page, Windows-1252, by byte: letters are
// upper or lower case; digits are alphanumeric only.
enum CharClass : uint8_t { kOther, kUpper, kLower, kDigit };
// Works on fixed byte values, so the answer does not change with the C library's locale. The
// letters between 0x80 and 0xBF are scattered and listed one by one; from 0xC0 on the code page
// has solid blocks of upper and lower case, which the two range tests cover.
CharClass ClassOf(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return kUpper;
  if (c >= 'a' && c <= 'z') return kLower;
  if (c >= '0' && c <= '9') return kDigit;
  switch (c) {
    case 0x8A: case 0x8C: case 0x8E: case 0x9F:  // S, OE and Z with caron, Y with diaeresis
      return kUpper;
    // The florin sign, the small s with caron, oe and z with caron, the two ordinal indicators and
    // the micro sign: they count as lower-case letters although some have no upper-case partner in
    // the code page.
    case 0x83: case 0x9A: case 0x9C: case 0x9E: case 0xAA: case 0xB5: case 0xBA:
      return kLower;
    default:
      break;
  }
  // 0xD7 is the multiplication sign and, in the next test, 0xF7 the division sign. They sit in the
  // middle of the letter blocks and must fall through to kOther.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return kUpper;
  if (c >= 0xDF && c != 0xF7) return kLower;
  return kOther;
}

// IsCharAlpha, IsCharAlphaNumeric, IsCharLower, IsCharUpper: the first byte of argument 2 as
// the program holds it.
ZEP_KAZ_ENTRY(IsCharEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 6}, result)) return result;
  std::string_view bytes = Bytes(args[1]);
  // An empty argument counts as kOther, which makes all four members answer 0 and avoids reading a
  // first byte that is not there.
  CharClass c = bytes.empty() ? kOther : ClassOf(static_cast<uint8_t>(bytes[0]));
  // The last branch is KF057, the upper-case test. Byte 0xE9, a small e with acute, gives 1 for
  // alphabetic, alphanumeric and lower but 0 for upper; the digit 5 gives 1 for alphanumeric only.
  bool answer = std::strcmp(name, "KF054") == 0   ? (c == kUpper || c == kLower)
                : std::strcmp(name, "KF055") == 0 ? c != kOther
                : std::strcmp(name, "KF056") == 0 ? c == kLower
                                                  : c == kUpper;
  IntegerToArg(answer ? 1 : 0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// GetKeyState: a one-byte key is its character's code, any other a number; sign-extended.
ZEP_KAZ_ENTRY(GetKeyStateEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 4}, result)) return result;
  // The length alone decides, not the argument's type: a one-byte argument holding the character 5
  // asks for key 53. The cast to an unsigned byte keeps characters above 0x7F positive, so 0xE9 is
  // key 233 and not -23 where char is signed.
  int key = args[1].length == 1 ? static_cast<uint8_t>(Bytes(args[1])[0]) : ArgToInteger(args, 1, 0);
  IntegerToArg(window::GetKeyState(key), 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// VkKeyScan: a one-byte argument is the character, anything else its code as uint.
ZEP_KAZ_ENTRY(VkKeyScanEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 4}, result)) return result;
  // A number is cut to its low byte before it becomes a character, so 0x141 is looked up like
  // 0x41, the letter A.
  const auto c = static_cast<char>(args[1].length == 1 ? Bytes(args[1])[0] : ArgToUnsigned(args, 1, 0) & 0xFF);
  IntegerToArg(window::VkKeyScan(c), 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// The members with a structure record: a record shorter than its minimum ends the call with 1.
ZEP_KAZ_ENTRY(CreateFontIndirectEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 5}, result)) return result;
  // RecordToLogFont gets only the address of the record, not its length, so this check has to come
  // first. When it fails, argument 0 is not written and the program sees the return value 1.
  if (!CheckArgSize(args[1].length, 1, kLogFontRecordLength)) {
    EndFunctionCall();
    return 1;
  }
  UnsignedToArg(window::CreateFontIndirect(RecordToLogFont(Data(args[1]))), 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// The device context is not checked here; one that the window layer does not accept shows as ok
// being false. The record then keeps its old content and the answer is 0.
ZEP_KAZ_ENTRY(GetTextMetricsEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 5}, result)) return result;
  const uint32_t dc = ArgToUnsigned(args, 1, 0);
  if (!CheckArgSize(args[2].length, 2, kTextMetricRecordLength)) {
    EndFunctionCall();
    return 1;
  }
  window::TEXTMETRIC tm;
  const bool ok = window::GetTextMetrics(dc, tm);
  if (ok) {
    // The metrics take a detour through TextMetric because TextMetricToRecord lays out the
    // program's record from that type and not from the window layer's. A field left out here would
    // reach the program with TextMetric's initial value.
    TextMetric m;
    m.height = tm.tmHeight, m.ascent = tm.tmAscent, m.descent = tm.tmDescent;
    m.internalLeading = tm.tmInternalLeading, m.externalLeading = tm.tmExternalLeading;
    m.aveCharWidth = tm.tmAveCharWidth, m.maxCharWidth = tm.tmMaxCharWidth, m.weight = tm.tmWeight;
    m.italic = tm.tmItalic, m.underlined = tm.tmUnderlined, m.struckOut = tm.tmStruckOut;
    m.firstChar = tm.tmFirstChar, m.lastChar = tm.tmLastChar, m.defaultChar = tm.tmDefaultChar;
    m.breakChar = tm.tmBreakChar, m.pitchAndFamily = tm.tmPitchAndFamily;
    TextMetricToRecord(m, Data(args[2]));
  }
  IntegerToArg(ok ? 1 : 0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// GetClassInfo writes the record only when the class is known; the instance handle given is
// written back as the class's (classes belong to the process).
ZEP_KAZ_ENTRY(GetClassInfoEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 6, 5}, result)) return result;
  const uint32_t instance = ArgToUnsigned(args, 1, 0);
  // Read without code-page conversion, as in KF083, so that the same argument names the same class
  // in both calls.
  const std::string cls = LayerText(args, 2, false);
  if (!CheckArgSize(args[3].length, 3, kWndClassRecordLength)) {
    EndFunctionCall();
    return 1;
  }
  window::WNDCLASS wc;
  const bool ok = window::GetClassInfo(cls, wc);
  if (ok) WndClassToRecord(wc, instance, Data(args[3]));
  IntegerToArg(ok ? 1 : 0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// RegisterClass: the class's windows are forms (the runtime's form window procedure).
ZEP_KAZ_ENTRY(RegisterClassEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 5}, result)) return result;
  if (!CheckArgSize(args[1].length, 1, kWndClassRecordLength)) {
    EndFunctionCall();
    return 1;
  }
  uint32_t instance = 0;
  const window::ATOM atom = window::RegisterClass(RecordToWndClass(Data(args[1]), instance));
  // The atom is stored as a plain positive word: 0xC001 becomes 49153. In the Windows API, 0 means
  // that the class was not registered.
  IntegerToArg(static_cast<int32_t>(atom & 0xFFFF), 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// GetKeyboardState copies the 256 key states, as many as fit; SetKeyboardState takes 256.
ZEP_KAZ_ENTRY(KeyboardStateEntry) {
  const bool set = std::strcmp(name, "KF075") == 0;
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {5}, result)) return result;
  uint8_t state[256] = {};
  if (set) {
    // Setting needs the full record, because the copy below takes 256 bytes whatever the
    // argument's length is. kKeyStateRecordLength must therefore not be smaller than the state
    // array.
    if (!CheckArgSize(args[0].length, 0, kKeyStateRecordLength)) {
      EndFunctionCall();
      return 1;
    }
    std::memcpy(state, Data(args[0]), sizeof state);
    window::SetKeyboardState(state);
  } else {
    window::GetKeyboardState(state);
    // Reading accepts a shorter argument: one of 100 bytes receives the states of keys 0 to 99. In
    // a longer one, the bytes after the first 256 are left as they were.
    std::memcpy(Data(args[0]), state, std::min<size_t>(sizeof state, args[0].length));
  }
  EndFunctionCall();
  return 0;
}

// GetKeynameText: the count is a word; 0 is the low 16 bits of the out-text's length.
ZEP_KAZ_ENTRY(GetKeynameTextEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 3, 6, 3}, result)) return result;
  uint32_t lParam = ArgToUnsigned(args, 1, 0);
  // OutCount is not used here because the word rule differs: a count of 65541 is cut to 5, and
  // 65536 is cut to 0 and so means the out-text's length. That length is cut too, so one of
  // exactly 65536 bytes allows no text at all.
  size_t count = ArgToUnsigned(args, 3, 0) & 0xFFFF;
  if (count == 0) count = args[2].length & 0xFFFF;
  std::string text;
  window::GetKeyNameText(static_cast<int32_t>(lParam), text);
  text = window::Windows1252FromUtf8(text);
  if (text.size() > count) text.resize(count);
  StringToArg(text, -1, args, 2, false, 0);
  IntegerToArg(static_cast<int32_t>(text.size()), 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// GetKeyboardType: an enhanced keyboard of 101 or 102 keys (type 4, no subtype) with 12
// function keys.
ZEP_KAZ_ENTRY(GetKeyboardTypeEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 3}, result)) return result;
  static const int32_t answers[] = {4, 0, 12};
  int32_t which = ArgToInteger(args, 1, 0);
  // The range test protects the array index. Asking for 0, 1 or 2 gives 4, 0 or 12; any other
  // number, negative ones included, gives 0, which looks the same as the answer for the subtype.
  IntegerToArg(which >= 0 && which <= 2 ? answers[which] : 0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(GetInputStateEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0}, result)) return result;
  // In the Windows API, the high word of the queue status names the kinds of input waiting now,
  // while the low word names those that arrived since the last query. The shift drops the low
  // word, so input that has already been handled does not count.
  IntegerToArg((window::GetQueueStatus(window::QS_INPUT) >> 16) != 0 ? 1 : 0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// FindWindow: a class name only from an alphanumeric argument 2, a window name only from an
// alphanumeric argument 3; an empty text passes none either.
ZEP_KAZ_ENTRY(FindWindowEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 6, 6}, result)) return result;
  std::string cls, title;
  // The assignment runs only when the type test passes, and the pointer to cls is used only when
  // hasClass is true. A numeric argument, such as 0, thus becomes a null pointer, which in the
  // Windows API matches any class; an empty string passed on would match no ordinary window.
  bool hasClass = args[1].type >= 16 && !(cls = ArgToString(args, 1, false, 0x100)).empty();
  // The title is read with OEM conversion, just as KF07D reads the title it sets, so a window can
  // be found by the same text the program gave it.
  bool hasTitle = args[2].type >= 16 && !(title = LayerText(args, 2, true)).empty();
  UnsignedToArg(window::FindWindow(hasClass ? &cls : nullptr, hasTitle ? &title : nullptr), 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// MessageBeep: a number is the beep type, else a message-box flag record gives it. The
// argument kinds are not checked. The window layer has no sound: the beep is not heard.
ZEP_KAZ_ENTRY(MessageBeepEntry) {
  // Takes the steps one by one instead of calling OpenFrame, since the argument may be a number or
  // a record. On this path EndFunctionCall is called even when BeginFunctionCall returns false.
  const EntryName& n = Named(name, argc, args, initial, {4});
  if (!BeginFunctionCall(n.function, argc)) {
    EndFunctionCall();
    return 0;
  }
  if (argc >= 1 && args[0].type >= 16) {
    // The length is checked for an alphanumeric argument only; a number is not a record and has no
    // minimum size. Too short a record is reported with the return value 1, as in the other
    // entries that take records.
    if (!CheckArgSize(args[0].length, 0, kMessageBoxFlagRecordLength)) {
      EndFunctionCall();
      return 1;
    }
    (void)MessageBoxFlagsToStyle(Data(args[0]));
  } else if (argc >= 1) {
    (void)ArgToUnsigned(args, 0, 0);
  }
  EndFunctionCall();
  return 0;
}

// ReleaseCapture: no frame checks, any arguments ignored.
ZEP_KAZ_ENTRY(ReleaseCaptureEntry) {
  // Since BeginFunctionCall is not called here, EndFunctionCall must not be either; the capture is
  // released and the entry returns 0 in every case.
  Named(name, argc, args, initial, {8});
  window::ReleaseCapture();
  return 0;
}

// Joins two sources into one list: each table row under its own name with the common TableMember,
// then the entries with functions of their own. A new table member needs no change here, whereas a
// new function must be added to the list below. Keep a name in one source only.
std::vector<BuiltEntry> Rows() {
  std::vector<BuiltEntry> rows;
  for (const Member& m : kMembers) rows.push_back({m.entry, &TableMember});
  // Several names may point to one function, which then tells them apart by comparing name. A name
  // listed here must match the text in those comparisons exactly, or the call falls into the
  // function's last branch.
  const BuiltEntry own[] = {{"KF04F", &GetWindowTextEntry}, {"KF01E", &GetClassNameEntry},
                            {"KF028", &GetDlgItemTextEntry}, {"KF027", &GetDlgItemIntEntry},
                            {"KF03F", &GetScrollRangeEntry}, {"KF020", &RectOrPointEntry},
                            {"KF04D", &RectOrPointEntry},    {"KF06C", &RectOrPointEntry},
                            {"KF0C0", &RectOrPointEntry},    {"KF0D2", &GetCursorPosEntry},
                            {"KF06A", &ReleaseCaptureEntry}, {"KF000", &AppendOrInsertMenuEntry},
                            {"KF053", &AppendOrInsertMenuEntry}, {"KF002", &MenuItemEntry},
                            {"KF00B", &MenuItemEntry},           {"KF016", &MenuItemEntry},
                            {"KF06B", &MenuItemEntry},           {"KF034", &GetMenuStateEntry},
                            {"KF035", &GetMenuStringEntry},      {"KF076", &SetMenuEntry},
                            {"KF054", &IsCharEntry},             {"KF055", &IsCharEntry},
                            {"KF056", &IsCharEntry},             {"KF057", &IsCharEntry},
                            {"KF030", &GetKeyStateEntry},        {"KF02D", &KeyboardStateEntry},
                            {"KF075", &KeyboardStateEntry},      {"KF02F", &GetKeynameTextEntry},
                            {"KF02E", &GetKeyboardTypeEntry},    {"KF02C", &GetInputStateEntry},
                            {"KF0B2", &FindWindowEntry},         {"KF062", &MessageBeepEntry},
                            {"KF095", &VkKeyScanEntry},          {"KF005", &CreateFontIndirectEntry},
                            {"KF048", &GetTextMetricsEntry},     {"KF01C", &GetClassInfoEntry},
                            {"KF069", &RegisterClassEntry}};
  rows.insert(rows.end(), std::begin(own), std::end(own));
  return rows;
}

}  // namespace

// The list is built on the first call and kept in a constant static vector. The caller gets a bare
// pointer and a size, which stay valid while the program runs because the vector is not changed
// again; a local vector would leave the pointer dangling.
BuiltEntries ApiWrapperEntries() {
  static const std::vector<BuiltEntry> rows = Rows();
  return {rows.data(), rows.size()};
}

}  // namespace zep::kaz
