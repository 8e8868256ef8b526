// The exports of libkvcbl12r.so: the class object of KVCobolApplication (one object per
// process), registration in its report form, and the elevation test.

#include <cstdio>
#include <mutex>

#include "hosting/kvcbl12r/application.h"
#include "platform/process.h"
#include "platform/visibility.h"

namespace zep::hosting {
namespace {

// Every creation in a process answers the same object; it lives until the process ends or
// its last reference is released.
std::mutex singletonLock;
Application* singleton = nullptr;

class SingletonFactory final : public platform::ComObject<platform::IClassFactory> {
 public:
  HRESULT CreateInstance(platform::IUnknown* outer, const platform::IID& iid, void** object) override {
    if (object == nullptr) return platform::E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return platform::CLASS_E_NOAGGREGATION;
    std::lock_guard lock(singletonLock);
    if (singleton == nullptr) {
      singleton = new Application();
      HRESULT hr = singleton->QueryInterface(iid, object);
      singleton->Release();  // the object lives by its clients' references
      if (platform::Failed(hr)) singleton = nullptr;
      return hr;
    }
    return singleton->QueryInterface(iid, object);
  }
  HRESULT LockServer(int32_t) override { return platform::S_OK; }
};

}  // namespace

void ForgetSingleton(Application* object) {
  std::lock_guard lock(singletonLock);
  if (singleton == object) singleton = nullptr;
}

}  // namespace zep::hosting

using namespace zep;

ZEP_EXPORT_C platform::HRESULT DllGetClassObject(const platform::CLSID& clsid, const platform::IID& iid,
                                                 void** object) {
  if (object == nullptr) return platform::E_POINTER;
  *object = nullptr;
  if (clsid != hosting::kClsidKVCobolApplication) return platform::CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new hosting::SingletonFactory();
  platform::HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

// 0 when the process runs with root's rights, 1 otherwise.
ZEP_EXPORT_C platform::HRESULT IsProcessElevated() {
  const bool elevated = platform::ProcessRunsElevated();
  std::fprintf(stderr, elevated ? "Current process IS elevated.\n" : "Current process is NOT elevated.\n");
  return elevated ? 0 : 1;
}

// Registration is the install layout: the library sits beside zephost and libzepengine.so.
// These report what a registration would cover and change nothing.
ZEP_EXPORT_C platform::HRESULT DllRegisterServer() {
  std::string self = platform::ImagePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
  std::printf("KVCobolApplication %s is served from %s (nothing to register)\n",
              platform::FormatGuid(hosting::kClsidKVCobolApplication).c_str(), self.c_str());
  return platform::S_OK;
}

ZEP_EXPORT_C platform::HRESULT DllUnregisterServer() {
  std::printf("KVCobolApplication: nothing to unregister\n");
  return platform::S_OK;
}
