// The focus functions (GetFocus and SetFocus, in their Windows API and KAZ forms), the
// message box and the InputBox.
#include <cstring>
#include <iterator>

#include "platform/window/message_box.h"
#include "platform/window/narrow.h"
#include "platform/window/window.h"
#include "windowing/function_support.h"
#include "windowing/input_box.h"
#include "windowing/window_functions.h"

namespace zep::kaz {

namespace {

// Serves the calls that read or move the keyboard focus and those that show the message box and
// the input box. Each entry first has OpenFrame check the arguments against a list of kinds and
// returns its result if that fails. Past that point each path calls EndFunctionCall before it
// returns, and the result goes to args[0]. Two names lead to each of the focus entries, which
// compare the name they were called by to pick the behaviour.
ZEP_KAZ_ENTRY(GetFocusEntry) {
  const bool kaz = std::strcmp(name, "KF0B7") == 0;
  const std::vector<uint16_t> kinds = kaz ? std::vector<uint16_t>{1, 0x8001, 0x8007} : std::vector<uint16_t>{1};
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, kinds, result)) return result;
  // Slots 1 and 2 come as a pair for KF0B7: slot 1 alone, argc 2, is a count error and gives a
  // zero handle.
  if (kaz && argc == 2) {
    ArgCountError(2, 1);
    UnsignedToArg(0, 0, -1, args, 0);
    EndFunctionCall();
    return 0;
  }
  HWND focus = window::GetFocus();
  if (kaz && argc >= 3) {
    // No hosted ActiveX control is built: the focus is never inside one.
    UnsignedToArg(0, 0, -1, args, 1);
    if (args[2].address != nullptr) std::memset(args[2].address, 0, args[2].length);
  }
  UnsignedToArg(focus, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(SetFocusEntry) {
  const bool kaz = std::strcmp(name, "KF0B6") == 0;
  int32_t result = 0;
  // The cast is needed because the conditional is an int, which would narrow inside the braces.
  if (!OpenFrame(name, argc, args, initial, {0, static_cast<uint16_t>(kaz ? 4 : 1)}, result)) return result;
  HWND target = 0;
  const Descriptor& handle = args[1];
  // KF0B6 admits more than a window handle, so a handle that fits kind 1 goes the way of KF074 and
  // the rest are sorted below.
  if (!kaz || DescriptorFitsKind(handle, 1)) {
    target = GetWindowHandleArg(args, 1, true);
  } else if (handle.type == 16 && handle.length == 8) {
    // No hosted ActiveX control is built: every ActiveX handle names none.
    App().DeveloperError("Invalid ActiveX handle");
  } else {
    ArgTypeError(2, handle.type == 16 ? 7 : 1);
  }
  // A refused handle leaves target at 0, and the focus then stays where it was.
  HWND previous = target != 0 ? window::SetFocus(target) : 0;
  UnsignedToArg(previous, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(MessageBoxEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 3, 6, 6, 5}, result)) return result;
  HWND owner = GetFormHandleArg(args, 1, false);
  if (owner != 0 && !CheckWindow(owner)) {
    App().DeveloperError("Invalid form handle");
    IntegerToArg(0, 0, -1, args, 0);
    EndFunctionCall();
    return 0;
  }
  std::string text = LayerText(args, 2, true);
  std::string caption = LayerText(args, 3, true);
  // The record's size is checked before its bytes are read for the style. This exit returns 1 and
  // leaves args[0] unwritten.
  if (!CheckArgSize(args[4].length, 4, kMessageBoxFlagRecordLength)) {
    EndFunctionCall();
    return 1;
  }
  uint32_t style = MessageBoxFlagsToStyle(Data(args[4]));
  IntegerToArg(window::MessageBox(owner, text, caption, style), 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

ZEP_KAZ_ENTRY(InputBoxEntry) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 1, 6, 6, 6, 0x8003, 0x8003, 0x8003, 0x8003, 0x8006, 0x8006}, result)) {
    return result;
  }
  HWND owner = GetFormHandleArg(args, 1, true);
  // Unlike the message box, the input box does not open without an owner.
  if (owner == 0) {
    IntegerToArg(0, 0, -1, args, 0);
    EndFunctionCall();
    return 0;
  }
  const std::string prompt = LayerText(args, 2, true);
  const std::string caption = LayerText(args, 3, true);
  const std::string initialText = LayerText(args, 4, true);
  int32_t place[4];
  for (int i = 0; i < 4; ++i) place[i] = ArgToIntegerOrDefault(-1, args, 5 + i, 0);
  const std::string okText = window::Utf8FromWindows1252(ArgToStringOrDefault("", args, 9, false, 0));
  const std::string cancelText = window::Utf8FromWindows1252(ArgToStringOrDefault("", args, 10, false, 0));
  CKazInputBox box(owner);
  // An empty button text is passed as null, so an omitted text and an empty one are the same to
  // the box.
  const int accepted = box.DoModal(caption, prompt, initialText, okText.empty() ? nullptr : &okText,
                                   cancelText.empty() ? nullptr : &cancelText, place[0], place[1], place[2], place[3]);
  // Slot 4 is both the initial text and the answer; a cancelled box leaves the caller's text
  // unchanged.
  if (accepted != 0) StoreLayerText(box.result(), args, 4, true);
  IntegerToArg(accepted != 0 ? 1 : 0, 0, -1, args, 0);
  EndFunctionCall();
  return 0;
}

const BuiltEntry kRows[] = {{"KF0D7", &InputBoxEntry},{"KF02B", &GetFocusEntry}, {"KF0B7", &GetFocusEntry},   {"KF074", &SetFocusEntry},
                            {"KF0B6", &SetFocusEntry}, {"KF063", &MessageBoxEntry}, {"KF0B5", &MessageBoxEntry}};

}  // namespace

BuiltEntries FocusFunctionEntries() { return {kRows, std::size(kRows)}; }

}  // namespace zep::kaz
