// The items and the layout of controls: Move and Refresh (of standard windows; an ActiveX
// handle names no hosted control), SetNum and GetNum, the initial texts (InitControl,
// InitAllControls), and the items of list boxes, combo boxes and tab pages (AddItem,
// RemoveItem, Clear, AddMultipleStrings).
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform/window/controls.h"
#include "platform/window/narrow.h"
#include "platform/window/window.h"
#include "windowing/function_support.h"
#include "windowing/window_functions.h"

namespace zep::kaz {

namespace {

constexpr const char* kNotListOrCombo = "Argument 1 must a handle of a Combo box or a List box";

bool Failed(LRESULT result) { return result == -1 || result == -2; }  // LB_ERR/CB_ERR, LB_ERRSPACE/CB_ERRSPACE

// The frame of an internal function: named for its boxes as "Internal function NAME", run
// under the outer entry's name (a nested call BeginFunctionCall admits).
bool OpenInternalFrame(const char* internalName, const char* frameName, uint16_t argc, Descriptor* args,
                       int32_t initial, const std::vector<uint16_t>& kinds, int32_t& result) {
  // On true the frame is open and the caller must close it with EndFunctionCall. On false it is
  // already closed, and result holds what the caller has to return: 0 when the call is not
  // admitted, 1 when an argument fails its check.
  NameEntry("Internal", internalName, nullptr, argc, args, initial, kinds);
  if (!BeginFunctionCall(frameName, argc)) {
    EndFunctionCall();
    result = 0;
    return false;
  }
  if (!CheckArguments(argc, args, kinds)) {
    EndFunctionCall();
    result = 1;
    return false;
  }
  return true;
}

// StdMove, AXMove, StdRefresh and AXRefresh: argument 2 a window handle (ax false) or an
// ActiveX handle; move with arguments 3 to 6, else redraw.
int32_t MoveOrRefresh(bool move, bool ax, uint16_t argc, Descriptor* args, int32_t initial) {
  const char* internalName = move ? (ax ? "AXMove" : "StdMove") : (ax ? "AXRefresh" : "StdRefresh");
  // The kinds line up with args, slot 0 being where the status is stored. Moving a standard window
  // gives {0, 1, 3, 3, 3, 3}; refreshing an ActiveX handle gives {0, 7}.
  std::vector<uint16_t> kinds{0, static_cast<uint16_t>(ax ? 7 : 1)};
  if (move) kinds.insert(kinds.end(), {3, 3, 3, 3});
  int32_t result = 0;
  if (!OpenInternalFrame(internalName, move ? "Move" : "Refresh", argc, args, initial, kinds, result)) return result;
  HWND hwnd = 0;
  if (ax) {
    // No hosted ActiveX control is built: every ActiveX handle names none.
    App().lastControlName = "<Unknown>";
    App().DeveloperError("Invalid ActiveX handle");
  } else {
    hwnd = GetWindowHandleArg(args, 1, true);
  }
  bool done = false;
  if (hwnd != 0 && move) {
    const uint16_t left = ArgToWord(args, 2, 0), top = ArgToWord(args, 3, 0);
    const uint16_t width = ArgToWord(args, 4, 0), height = ArgToWord(args, 5, 0);
    done = window::MoveWindow(hwnd, left, top, width, height, true);
  } else if (hwnd != 0) {
    window::RedrawWindow(hwnd, nullptr,
                         window::RDW_INVALIDATE | window::RDW_ERASE | window::RDW_ALLCHILDREN | window::RDW_UPDATENOW);
    done = true;
  }
  // The program learns the outcome from args[0], 0 for done and 1 for not. The returned 0 says
  // only that the call ran, even when the handle was bad.
  IntegerToArg(done ? 0 : 1, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(MoveOrRefreshEntry) {
  // Two rows of kRows share this function, so the entry name alone tells Move from Refresh.
  const bool move = std::string_view(name) == "KF0AF";
  int32_t result = 0;
  // Only the first two kinds are listed here: the full list depends on the type of args[1], so the
  // nested frame opened by MoveOrRefresh checks the rest.
  if (!OpenFrame(name, argc, args, initial, {0, 4}, result)) return result;
  const bool ax = args[1].type == 16;
  // A 1 from the nested frame, meaning refused arguments, is passed on. A failed move comes back
  // as 0, since its status is already in args[0].
  result = MoveOrRefresh(move, ax, argc, args, initial) == 1 ? 1 : 0;
  EndFunctionCall();
  return result;
}

ZEP_KAZ_ENTRY(SetNumEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 3}, result)) return result;
  HWND hwnd = GetWindowHandleArg(args, 1, true);
  if (hwnd != 0) window::SetWindowText(hwnd, ArgToNumericString(args, 2, 0));
  // The status tells whether the handle was good; the result of SetWindowText is not looked at.
  IntegerToArg(hwnd != 0 ? 0 : 1, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(GetNumEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 3}, result)) return result;
  HWND hwnd = GetWindowHandleArg(args, 1, true);
  if (hwnd == 0) {
    IntegerToArg(1, 0, -1, args, 0);
    EndFunctionCall();
    return 0;
  }
  // In Windows-1252 each character is one byte, which lets the test below go through the text byte
  // by byte.
  const std::string text = window::Windows1252FromUtf8(window::GetWindowText(hwnd));
  const std::string& valid = App().settings.validNumericChars;
  const bool invalid =
      std::any_of(text.begin(), text.end(), [&](char c) { return valid.find(c) == std::string::npos; });
  // The number is stored even when the text holds a character outside validNumericChars; the
  // status of 1 then warns the program. An empty text has no such character and passes that test.
  NumericStringToArg(text, -1, args, 2, 0);
  // Read ahead of the IntegerToArg call below, so that the flag speaks of the number's conversion.
  const bool stored = !TheCallState().conversionFailed;
  IntegerToArg(invalid || !stored ? 1 : 0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

void RestoreInitialText(HWND control) {
  auto* record = App().Find<CKazStdCtlData>(control, kStandardControlData);
  // A control without a record has its text emptied.
  window::SetWindowText(control, record != nullptr ? record->initialText : std::string());
}

ZEP_KAZ_ENTRY(InitControlEntry) {
  int32_t result = 0;
  // This function stores no status: args[0] is the control itself, not a result slot.
  if (!OpenFrame(name, argc, args, initial, {1}, result)) return result;
  HWND control = GetControlHandleArg(args, 0);
  if (control != 0) RestoreInitialText(control);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(InitAllControlsEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {1}, result)) return result;
  HWND formWindow = GetFormHandleArg(args, 0, true);
  CKazFormWnd* form = formWindow != 0 ? App().FormObject(formWindow) : nullptr;
  if (form != nullptr) {
    // AddControl counts an object without a table entry: the walk stops at the table's end.
    const size_t n = std::min(static_cast<size_t>(std::max(form->objectCounter, 0)), form->children.size());
    for (size_t i = 0; i < n; ++i) {
      if (window::IsWindow(form->children[i])) RestoreInitialText(form->children[i]);
    }
  }
  EndFunctionCall();
  return 0;
}

// The list-box or combo-box message of a pair, by the control's class; 0 for another class.
UINT ListOrComboMessage(HWND hwnd, UINT listMessage, UINT comboMessage, bool& sorted) {
  // For another class sorted keeps the caller's value, and the answer 0 is what callers test to
  // report the wrong class.
  auto style = static_cast<uint32_t>(window::GetWindowLong(hwnd, window::GWL_STYLE));
  if (ClassNameIs(hwnd, "ListBox")) {
    sorted = (style & window::LBS_SORT) != 0;
    return listMessage;
  }
  if (ClassNameIs(hwnd, "ComboBox")) {
    sorted = (style & window::CBS_SORT) != 0;
    return comboMessage;
  }
  return 0;
}

ZEP_KAZ_ENTRY(AddItemEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 6, 0x8003}, result)) return result;
  HWND hwnd = GetControlHandleArg(args, 1);
  bool failed = true;
  bool sorted = false;
  // This call only learns the class and the sort style; the 1s stand for "some message" and are
  // not sent. The sort style must be known before the text is converted below.
  if (hwnd != 0 && ListOrComboMessage(hwnd, 1, 1, sorted) == 0) {
    App().DeveloperError(kNotListOrCombo);
  } else if (hwnd != 0) {
    const std::string text = window::Utf8FromWindows1252(ArgToString(args, 2, true, sorted ? 0 : 0x100));
    // With a position the item is inserted there, and the control does not sort it in; without one
    // the add message lets a sorted control choose the place.
    UINT message = argc >= 4 ? ListOrComboMessage(hwnd, window::LB_INSERTSTRING, window::CB_INSERTSTRING, sorted)
                             : ListOrComboMessage(hwnd, window::LB_ADDSTRING, window::CB_ADDSTRING, sorted);
    WPARAM position = argc >= 4 ? static_cast<WPARAM>(ArgToInteger(args, 3, 0)) : 0;
    failed = Failed(window::SendMessage(hwnd, message, position, reinterpret_cast<LPARAM>(text.c_str())));
  }
  IntegerToArg(failed ? 1 : 0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// Removes page `page` of a tab control with its placements; false when refused.
bool RemoveTabPage(HWND tabControl, uint16_t page) {
  CKazRuntimeApp& app = App();
  auto* tab = app.Find<CKazTabData>(tabControl, kTabControlData);
  // The page on show cannot be removed, nor can the last one left, so the controls now visible
  // keep their page.
  if (tab == nullptr || page >= tab->tabCount || page == tab->currentTab || tab->tabCount < 2) return false;
  std::vector<std::pair<HWND, int32_t>> kept;
  for (const auto& [control, on] : tab->placements) {
    if (on == page) continue;  // the control stays where it is, on no page
    // Pages above the removed one move down by one: with page 1 removed, a control on page 2 is
    // then on page 1.
    kept.emplace_back(control, on > page ? on - 1 : on);
  }
  tab->placements = std::move(kept);
  // The flags may cover fewer pages than there are; ShowTabPage takes a page without a flag as
  // enabled.
  if (page < tab->pageEnabled.size()) tab->pageEnabled.erase(tab->pageEnabled.begin() + page);
  --tab->tabCount;
  // Keeps the same page current under its new number: page 3 becomes 2 when page 1 goes.
  if (tab->currentTab > page) --tab->currentTab;
  LRESULT r = window::SendMessage(tabControl, window::TCM_DELETEITEM, page, 0);
  app.InvalidateControl(tabControl);
  return !Failed(r);
}

ZEP_KAZ_ENTRY(RemoveItemEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 3}, result)) return result;
  HWND hwnd = GetControlHandleArg(args, 1);
  bool failed = true;
  if (hwnd != 0) {
    const uint16_t number = ArgToWord(args, 2, 0);
    if (ClassNameIs(hwnd, "ListBox")) {
      // The control answers with the count of items left, so 0 after the last one is a success and
      // only the error codes count as failure.
      failed = Failed(window::SendMessage(hwnd, window::LB_DELETESTRING, number, 0));
    } else if (ClassNameIs(hwnd, "ComboBox")) {
      failed = Failed(window::SendMessage(hwnd, window::CB_DELETESTRING, number, 0));
    } else if (ClassNameIs(hwnd, "SysTabControl32")) {
      failed = !RemoveTabPage(hwnd, number);
    } else {
      App().DeveloperError("Argument 1 must a handle of a Combo box, List box, or a Tab Control");
    }
  }
  IntegerToArg(failed ? 1 : 0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(ClearEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1}, result)) return result;
  HWND hwnd = GetControlHandleArg(args, 1);
  bool failed = true;
  bool sorted = false;
  if (hwnd != 0) {
    if (UINT message = ListOrComboMessage(hwnd, window::LB_RESETCONTENT, window::CB_RESETCONTENT, sorted)) {
      window::SendMessage(hwnd, message, 0, 0);
      // Emptying a list has no failure answer to test, so sending the message is enough.
      failed = false;
    } else {
      App().DeveloperError(kNotListOrCombo);
    }
  }
  IntegerToArg(failed ? 1 : 0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

// A 4-byte big-endian binary item of 9 digits (signed), as the nested SendMessage reads and
// stores its numbers.
Descriptor BinaryItem(uint8_t* bytes) { return Descriptor{bytes, 4, 11, 9, 0, nullptr}; }

ZEP_KAZ_ENTRY(AddMultipleStringsEntry) {
  int32_t result = 0;
  // After the status come the control, the count, the table of texts and the table that receives
  // one answer for each text.
  if (!OpenFrame(name, argc, args, initial, {0, 1, 3, 6, 3}, result)) return result;
  const uint32_t count = ArgToUnsigned(args, 2, 0);
  HWND hwnd = GetControlHandleArg(args, 1);
  bool sorted = false;
  const UINT message = hwnd != 0 ? ListOrComboMessage(hwnd, window::LB_ADDSTRING, window::CB_ADDSTRING, sorted) : 0;
  if (hwnd != 0 && message == 0) App().DeveloperError(kNotListOrCombo);
  // The tables must lie, whole, inside the program's data.
  if (message == 0 || !CheckArrayInProgramData(args, 3, count) || !CheckArrayInProgramData(args, 4, count)) {
    // Unlike the single-item functions, a wrong control is told by returning 1, with args[0] left
    // alone. Checking the tables here also keeps a count too large for them from sizing the
    // vectors below.
    EndFunctionCall();
    return 1;
  }
  // The texts are copied out: the nested calls reuse the conversion context's buffers.
  const std::vector<std::string> texts = ArgToStringArray(args, 3, count, true, sorted ? 0 : 0x100);
  const uint32_t length = args[3].length;
  std::vector<uint32_t> answers(count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    std::string element = i < texts.size() ? texts[i] : std::string();
    // The descriptor below claims length bytes, so a shorter text is filled out with spaces: "Red"
    // in a 10-byte item gets seven. Without this the nested call would read past its end.
    element.resize(std::max<size_t>(length, element.size()), ' ');
    // Slot 0 receives the answer, slot 1 carries the message and slot 2 stays 0 as the wParam.
    uint8_t numbers[3][4] = {};
    PutBig32(numbers[1], message);
    Descriptor nested[5] = {
        BinaryItem(numbers[0]), args[1], BinaryItem(numbers[1]), BinaryItem(numbers[2]),
        Descriptor{element.data(), length, args[3].type, args[3].digits, args[3].scale, args[3].picture}};
    // A refusal stops the run midway: the items added so far stay in the control, and the answers
    // are not stored.
    if (SendMessageEntry("KF06D", 5, nested, initial, 0, nullptr) == 1) {
      EndFunctionCall();
      return 1;
    }
    answers[i] = static_cast<uint32_t>(GetBig32(numbers[0]));
  }
  // The answers are stored together after the last call; with a count of 0 there is nothing to
  // store.
  if (count > 0) UnsignedArrayToArg(answers.data(), 0, -1, args, 4, static_cast<int>(count));
  // The status is 0 even when the control turned an item down; its error code is then in that
  // item's answer.
  IntegerToArg(0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

const BuiltEntry kRows[] = {{"KF0AF", &MoveOrRefreshEntry}, {"KF0AA", &MoveOrRefreshEntry},
                            {"KF09D", &SetNumEntry},        {"KF09C", &GetNumEntry},
                            {"KF0CD", &InitControlEntry},   {"KF0CE", &InitAllControlsEntry},
                            {"KF0AB", &AddItemEntry},       {"KF0AC", &RemoveItemEntry},
                            {"KF0AE", &ClearEntry},         {"KF0D1", &AddMultipleStringsEntry}};

}  // namespace

// The rows have static storage, so the pointer stays valid after the return, and the count follows
// the table when a row is added.
BuiltEntries ItemFunctionEntries() { return {kRows, std::size(kRows)}; }

}  // namespace zep::kaz
