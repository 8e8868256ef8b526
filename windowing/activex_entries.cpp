// The entries served by the ActiveX controls: methods, indexed properties, event arguments,
// the identity functions (window, class identifier, user-type name, handle of a control
// window), and GetProp and SetProp for an ActiveX handle.
#include <cstring>
#include <iterator>

#include "platform/window/window.h"
#include "windowing/activex_functions.h"
#include "windowing/activex_site.h"
#include "windowing/function_support.h"

namespace zep::kaz {

namespace {

// Answers questions about a control's identity and lists the functions the ActiveX part serves.
// Each entry here opens a frame with the argument kinds it expects, resolves its control or
// window, writes the answer into the caller's items and leaves through Done, which closes the
// frame. When OpenFrame refuses, the entry returns that result directly, without Done. The
// functions that call into a control are defined elsewhere and are just listed in the table.
int32_t Done(int32_t result) {
  EndFunctionCall();
  return result;
}

// Item 0 carries the window itself here, not a status, so a bad handle shows as 0.
ZEP_KAZ_ENTRY(GetHWnd) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {1, 7}, result)) return result;
  CKazActiveXWnd* c = DecodeActiveXHandle(args, 1, true);
  UnsignedToArg(c != nullptr ? c->hwnd : 0, 0, -1, args, 0);
  return Done(0);
}

ZEP_KAZ_ENTRY(GetGUID) {
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 7, 6}, result)) return result;
  CKazActiveXWnd* c = DecodeActiveXHandle(args, 1, true);
  if (c == nullptr) {
    IntegerToArg(1, 0, -1, args, 0);
    return Done(0);
  }
  StringToArg(c->classId, -1, args, 2, false, 0);
  IntegerToArg(0, 0, -1, args, 0);
  return Done(0);
}

// Goes from the stored identifier text to a CLSID and on to the user-type name. Item 2 is written
// once both steps have succeeded; otherwise item 0 gets 1.
ZEP_KAZ_ENTRY(GetClassId) {
  CKazRuntimeApp& app = App();
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 7, 6}, result)) return result;
  CKazActiveXWnd* c = DecodeActiveXHandle(args, 1, true);
  if (c == nullptr) {
    IntegerToArg(1, 0, -1, args, 0);
    return Done(0);
  }
  platform::CLSID clsid;
  if (platform::Failed(platform::CLSIDFromString(c->classId, &clsid))) {
    app.DeveloperError("The KAZ Runtime could not create a class id for one of the ActiveX controls required by this form");
    IntegerToArg(1, 0, -1, args, 0);
    return Done(0);
  }
  std::string type = UserTypeName(clsid);
  if (type.empty()) {
    app.DeveloperError("Cannot open clsid key in registry");
    IntegerToArg(1, 0, -1, args, 0);
    return Done(0);
  }
  StringToArg(type, -1, args, 2, false, 0);
  IntegerToArg(0, 0, -1, args, 0);
  return Done(0);
}

ZEP_KAZ_ENTRY(GetAXHandle) {
  CKazRuntimeApp& app = App();
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {7, 1}, result)) return result;
  HWND window = GetControlHandleArg(args, 1);
  uint32_t identity = 0;
  if (window != 0) {
    // The cast yields null when the property names no record or one that is not a form, and the
    // answer is then identity 0.
    auto* form = dynamic_cast<CKazFormWnd*>(app.records.Find(window::GetProp(window, PropertyName(kControlToFormData))));
    if (form != nullptr) {
      for (CKazActiveXWnd* c : ActiveXControlsOf(form->hwnd)) {
        // Compares the control's outer window, so an inner window finds no match.
        if (c->hwnd == window) {
          identity = c->Identity();
          break;
        }
      }
    }
  }
  ActiveXHandleToArg(identity, args, 0);
  return Done(0);
}

const BuiltEntry kRows[] = {
    {"KF0BA", &AXDoMethod},    {"KF0BE", &AXGetIndexProp},  {"KF0BF", &AXSetIndexProp}, {"KF0CB", &BindEventArgs},
    {"KF0CC", &UnBindEventArgs}, {"KF0C5", &GetHWnd},       {"KF0EB", &GetGUID},        {"KF0EA", &GetClassId},
    {"KF0D5", &GetAXHandle},
};

}  // namespace

BuiltEntries ActiveXEntries() { return {kRows, std::size(kRows)}; }

}  // namespace zep::kaz
