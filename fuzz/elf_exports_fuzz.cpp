// A file in the place of a library of native routines: its exported function names read from
// the ELF dynamic symbol table, every offset, size and count checked against the file. A name
// taken is never empty nor longer than the reader takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/elf_exports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> names;
  std::string why;
  if (!zep::platform::ParseElfFunctionExports(data, size, &names, &why)) {
    if (why.empty()) std::abort();  // a refusal says why
    return 0;
  }
  for (const std::string& name : names)
    if (name.empty() || name.size() > zep::platform::kElfExportNameMax) std::abort();
  return 0;
}
