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

int32_t Done(int32_t result) {
  EndFunctionCall();
  return result;
}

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
    auto* form = dynamic_cast<CKazFormWnd*>(app.records.Find(window::GetProp(window, PropertyName(kControlToFormData))));
    if (form != nullptr) {
      for (CKazActiveXWnd* c : ActiveXControlsOf(form->hwnd)) {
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

// GetProp and SetProp of an ActiveX handle: each {name, value} pair through the internal
// function. A window handle is the standard properties' (not served here).
int32_t PropertyPairs(const char* name, uint16_t argc, Descriptor* args, int32_t initial, bool get) {
  CKazRuntimeApp& app = App();
  int32_t result = 0;
  if (!OpenFrame(name, argc, args, initial, {0, 4, 6, 4}, result)) return result;
  const Descriptor& handle = args[1];
  if (handle.type != 16 || handle.length != 8) {
    if (DescriptorFitsKind(handle, 1)) {
      app.FatalError(std::string(get ? "GetProp" : "SetProp") + " is not available in this runtime yet");
    } else {
      ArgTypeError(2, handle.type == 16 ? 7 : 1);
    }
    return Done(1);
  }
  int k = (argc - 2) / 2;
  if (argc != 2 * k + 2) {
    ArgCountError(argc, 2 * k + 4);
    return Done(1);
  }
  for (int i = 1; i <= k; ++i) {
    // The giving slot before the block comes along: conversions look there for the status item.
    Descriptor block[5] = {args[-1], args[0], args[1], args[2 * i], args[2 * i + 1]};
    if ((get ? AXGetProp(4, block + 1) : AXSetProp(4, block + 1)) == 1) return Done(1);
  }
  return Done(0);
}

ZEP_KAZ_ENTRY(GetPropEntry) { return PropertyPairs(name, argc, args, initial, true); }
ZEP_KAZ_ENTRY(SetPropEntry) { return PropertyPairs(name, argc, args, initial, false); }

const BuiltEntry kRows[] = {
    {"KF0BA", &AXDoMethod},    {"KF0BE", &AXGetIndexProp},  {"KF0BF", &AXSetIndexProp}, {"KF0CB", &BindEventArgs},
    {"KF0CC", &UnBindEventArgs}, {"KF0C5", &GetHWnd},       {"KF0EB", &GetGUID},        {"KF0EA", &GetClassId},
    {"KF0D5", &GetAXHandle},   {"KF09A", &GetPropEntry},    {"KF09B", &SetPropEntry},
};

}  // namespace

BuiltEntries ActiveXEntries() { return {kRows, std::size(kRows)}; }

}  // namespace zep::kaz
