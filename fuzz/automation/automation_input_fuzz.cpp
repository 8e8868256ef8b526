// The same bytes as a control manifest, as a control's persisted state, and as a text that a
// program hands a control (converted to every value type): refusals are clean, accepted
// manifests hold what their checks promise, and every value read converts back to text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/automation/control.h"
#include "platform/automation/control_loader.h"
#include "platform/automation/persist.h"

using namespace zep::platform::automation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  ControlManifest manifest;
  std::string error;
  if (ParseControlManifest(text, &manifest, &error)) {
    if (manifest.name.empty() || manifest.name.size() > 255 || manifest.library.empty() ||
        manifest.library.find('/') != std::string::npos || manifest.library.find("..") != std::string::npos) {
      std::abort();
    }
  } else if (error.empty()) {
    std::abort();  // a refusal gives its reason
  }

  ComPtr<IStream> stream;
  if (Succeeded(CreateStreamOnBytes(std::vector<uint8_t>(data, data + size), stream.Put()))) {
    PropertyReader reader;
    reader.ReadFrom(stream.get());
  }

  Variant source = Variant::Utf8(text.substr(0, 256));
  static constexpr VARTYPE kTypes[] = {VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_I8, VT_UI8, VT_R4,
                                       VT_R8, VT_CY,  VT_DATE, VT_BOOL, VT_DECIMAL, VT_INT, VT_UINT};
  for (VARTYPE type : kTypes) {
    Variant value;
    if (Succeeded(VariantChangeType(&value, &source, 0, type))) {
      Variant back;
      if (Failed(VariantChangeType(&back, &value, 0, VT_BSTR))) std::abort();
    }
  }
  return 0;
}
