/*
 * Makes controls by class id, drives them by member name, and plays the container's part towards
 * them with an event sink and a site. A call by name first resolves the name to a DISPID and then
 * goes through CallMember, so a name that is not found returns its error before a member runs.
 * Sink and Site append what reaches them to vectors of strings, which a test compares afterwards.
 * Control lookup depends on the manifest directory in the environment, so a global test
 * environment sets that first.
 */
#include "tests/platform/automation/control_fixture.h"

#include <cstdlib>

#include "platform/automation/picture.h"
#include "platform/window/window.h"

namespace zep::platform::automation::testing {

namespace {

// The manifest directory of the build tree, set before any test runs (and before threads).
class ControlsDirectory : public ::testing::Environment {
 public:
  void SetUp() override { setenv("ZEP_CONTROLS_DIR", ZEP_TEST_CONTROLS_DIR, 1); }
};
// The variable exists for its initializer, which registers the environment during static
// initialization; gtest then owns the object and runs SetUp ahead of the first test.
const auto* const kControlsDirectory = ::testing::AddGlobalTestEnvironment(new ControlsDirectory);

}  // namespace

ComPtr<IDispatch> MakeControl(const CLSID& clsid) {
  ComPtr<IDispatch> control;
  EXPECT_EQ(CreateControl(clsid, nullptr, IDispatch::kIid, control.PutVoid()), S_OK) << FormatGuid(clsid);
  return control;
}

HRESULT Get(IDispatch* control, std::string_view name, Variant* value) {
  DISPID id;
  HRESULT found = MemberId(control, name, &id);
  if (Failed(found)) return found;
  return CallMember(control, id, DISPATCH_PROPERTYGET, {}, value);
}

HRESULT Put(IDispatch* control, std::string_view name, const VARIANT& value, EXCEPINFO* exception) {
  DISPID id;
  HRESULT found = MemberId(control, name, &id);
  if (Failed(found)) return found;
  return CallMember(control, id, DISPATCH_PROPERTYPUT, {&value}, nullptr, exception);
}

HRESULT CallMethod(IDispatch* control, std::string_view name, std::initializer_list<const VARIANT*> arguments, Variant* result,
            EXCEPINFO* exception, uint32_t* argumentError) {
  DISPID id;
  HRESULT found = MemberId(control, name, &id);
  if (Failed(found)) return found;
  return CallMember(control, id, DISPATCH_METHOD, arguments, result, exception, argumentError);
}

HRESULT Sink::QueryInterface(const IID& iid, void** object) {
  // A control may ask its sink for the outgoing interface by that interface's own id, so this id
  // is answered with the dispatch pointer as well.
  if (iid == events_) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  return ComObject<IDispatch>::QueryInterface(iid, object);
}

HRESULT Sink::GetTypeInfoCount(uint32_t* count) {
  *count = 0;
  return S_OK;
}

HRESULT Sink::Invoke(DISPID member, const IID&, LCID, uint16_t flags, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*,
                     uint32_t*) {
  std::string line = std::to_string(member) + "(";
  // Dispatch arguments are stored last first, so the walk goes from the highest index down: member
  // 5 with args {2, 1} is recorded as "5(1,2)".
  for (uint32_t i = parameters->argCount; i-- > 0;) {
    Variant value(parameters->args[i]);
    Variant plain;
    // By-reference arguments are followed to their value here, so the record shows what the
    // control sent, before the handler can change it.
    VariantCopyInd(&plain, &value);
    line += plain.Text() + (i ? "," : "");
  }
  seen.push_back(line + ")");
  if (handler) handler(member, *parameters);
  return S_OK;
}

uint32_t Connect(IDispatch* control, const IID& events, Sink* sink) {
  ComPtr<IConnectionPointContainer> container;
  EXPECT_EQ(control->QueryInterface(IConnectionPointContainer::kIid, container.PutVoid()), S_OK);
  // EXPECT_EQ does not leave the function, so a missing container or connection point ends here
  // with cookie 0 instead of a null call.
  if (!container) return 0;
  ComPtr<IConnectionPoint> point;
  EXPECT_EQ(container->FindConnectionPoint(events, point.Put()), S_OK);
  if (!point) return 0;
  uint32_t cookie = 0;
  EXPECT_EQ(point->Advise(static_cast<IDispatch*>(sink), &cookie), S_OK);
  return cookie;
}

HRESULT Site::GetWindow(HWND* window) {
  *window = parent_;
  return S_OK;
}

HRESULT Site::OnInPlaceActivate() {
  calls.push_back("OnInPlaceActivate");
  return S_OK;
}

HRESULT Site::GetWindowContext(RECT* position, RECT* clip) {
  *position = place_;
  *clip = place_;
  return S_OK;
}

HRESULT Site::OnInPlaceDeactivate() {
  calls.push_back("OnInPlaceDeactivate");
  return S_OK;
}

HRESULT Site::OnInPlaceActivateEx(bool* noRedraw, uint32_t) {
  if (noRedraw) *noRedraw = false;
  return OnInPlaceActivate();
}

HRESULT Site::CanWindowlessActivate() {
  calls.push_back("CanWindowlessActivate");
  // S_FALSE declines windowless activation, so the control has to activate with a window of its
  // own.
  return S_FALSE;
}

HRESULT Site::TransformCoords(POINTL* himetric, POINTF* container, uint32_t flags) {
  // With both direction flags set, this direction wins; with neither, the call ends in
  // E_INVALIDARG and writes nothing.
  if (flags & XFORMCOORDS_HIMETRICTOCONTAINER) {
    container->x = static_cast<float>(PixelsFromHimetric(himetric->x));
    container->y = static_cast<float>(PixelsFromHimetric(himetric->y));
    return S_OK;
  }
  if (flags & XFORMCOORDS_CONTAINERTOHIMETRIC) {
    // The cast drops the fraction, so 10.9 is converted as 10 pixels.
    himetric->x = HimetricFromPixels(static_cast<int32_t>(container->x));
    himetric->y = HimetricFromPixels(static_cast<int32_t>(container->y));
    return S_OK;
  }
  return E_INVALIDARG;
}

HRESULT Site::TranslateAccelerator(MSG* message, uint32_t) {
  calls.push_back("TranslateAccelerator " + std::to_string(message->wParam));
  return takeKeys ? S_OK : E_NOTIMPL;
}

HRESULT Site::PreMessageFilter(HWND window, UINT message, WPARAM wParam, LPARAM, LRESULT* result, uint32_t*) {
  // The notification code sits in the high word of wParam, so 5 << 16 is logged as 5. Messages are
  // logged even when the filter then declines them.
  calls.push_back("PreMessageFilter " + std::to_string(message) + " " + std::to_string(wParam >> 16));
  if (message != zep::window::WM_COMMAND) return E_NOTIMPL;
  *result = frameAnswer;
  return S_OK;
}

HRESULT Site::GetTypeInfoCount(uint32_t* count) {
  *count = 0;
  return S_OK;
}

HRESULT Site::Invoke(DISPID member, const IID&, LCID, uint16_t flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                     uint32_t*) {
  if (member != DISPID_AMBIENT_USERMODE || !(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
  result->vt = VT_BOOL;
  result->boolVal = userMode ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HWND MakeContainerWindow() {
  static const char* kClass = "ZepAutomationTestContainer";
  zep::window::WNDCLASS wc;
  // Window classes are registered by name, so later calls find the class of the first one and skip
  // the registration.
  if (!zep::window::GetClassInfo(kClass, wc)) {
    wc.lpfnWndProc = &zep::window::DefWindowProc;
    wc.lpszClassName = kClass;
    zep::window::RegisterClass(wc);
  }
  return zep::window::CreateWindowEx(0, kClass, "container", zep::window::WS_OVERLAPPED | zep::window::WS_VISIBLE, 0, 0,
                                     400, 300, 0, 0);
}

}  // namespace zep::platform::automation::testing
