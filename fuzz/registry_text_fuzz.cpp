// Registry text as a store file or an import holds it: parsed, the actions applied to the
// trees of both scopes, and each tree written out again, which must parse as it was written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry_format.h"

using namespace zep::platform;
namespace format = zep::platform::registry_format;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  auto actions = format::ParseText(text, "fuzz", &error);
  if (!actions) {
    if (error.rfind("fuzz:", 0) != 0) std::abort();  // a refusal names its line
    return 0;
  }
  for (RegistryScope scope : {RegistryScope::kMachine, RegistryScope::kUser}) {
    format::RegNode root;
    format::ApplyActions(*actions, scope, root);
    if (!format::ParseText(format::WriteText(root, scope, ""), "written", &error)) std::abort();
  }
  return 0;
}
