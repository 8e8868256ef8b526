// A form definition as a .kfd file or as program data (the first input byte chooses): normalised
// and read within its size; a refusal names its reason, and a definition read whole holds no
// more objects than its header counts and parents only among them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "windowing/form_definition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool fromFile = (data[0] & 1) != 0;
  std::vector<uint8_t> normal = zep::kaz::NormaliseFormDefinition(data + 1, size - 1, fromFile);
  zep::kaz::FormDefinition form;
  std::string error;
  if (!zep::kaz::ReadFormDefinition(normal, form, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (form.objects.size() > form.header.objectCount) std::abort();
  for (const zep::kaz::FormObject& o : form.objects) {
    if (o.parent < -1 || o.parent >= static_cast<int32_t>(form.objects.size())) std::abort();
  }
  return 0;
}
