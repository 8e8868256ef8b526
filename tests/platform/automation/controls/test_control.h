#pragma once
// What the test controls share: their window class (the control object in the window's extra
// bytes), the result of a member, and the class-object entry each library exports.
#include <functional>
#include <string>

#include "platform/automation/control.h"
#include "platform/automation/control_loader.h"
#include "platform/window/window.h"
#include "tests/platform/automation/controls/test_control_ids.h"

namespace zep::testcontrols {

using namespace zep::platform::automation;

// Registers the class once; the window's extra bytes hold its control object.
inline void RegisterWindowClass(const std::string& name, zep::window::WNDPROC proc) {
  zep::window::WNDCLASS wc;
  if (zep::window::GetClassInfo(name, wc)) return;
  wc.lpfnWndProc = proc;
  wc.cbWndExtra = sizeof(void*);
  wc.lpszClassName = name;
  zep::window::RegisterClass(wc);
}

// The extra bytes hold 32-bit values: the pointer goes in two.
template <typename Control>
Control* ControlOf(HWND window) {
  auto low = static_cast<uint32_t>(zep::window::GetWindowLong(window, 0));
  auto high = static_cast<uint32_t>(zep::window::GetWindowLong(window, 4));
  return reinterpret_cast<Control*>(static_cast<uintptr_t>(uint64_t{high} << 32 | low));
}

inline void Attach(HWND window, void* control) {
  auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(control));
  zep::window::SetWindowLong(window, 0, static_cast<int32_t>(static_cast<uint32_t>(bits)));
  zep::window::SetWindowLong(window, 4, static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
}

// Sets a member's result to a copy of value.
inline HRESULT Answer(Call& call, const VARIANT& value) { return VariantCopy(call.Result(), &value); }

// The class object of one class of the library.
inline HRESULT ClassObject(const CLSID& asked, const CLSID& mine, std::function<IUnknown*()> create, const IID& iid,
                           void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (asked != mine) return CLASS_E_CLASSNOTAVAILABLE;
  ComPtr<IClassFactory> factory(MakeClassFactory(std::move(create)));
  return factory->QueryInterface(iid, object);
}

}  // namespace zep::testcontrols
