// The entries served by the API wrappers, the window and control functions and the standard
// properties: the tables of the area's files, one after the other.
#include <vector>

#include "windowing/entry_registry.h"
#include "windowing/window_functions.h"

namespace zep::kaz {

BuiltEntries FunctionEntries() {
  static const std::vector<BuiltEntry> rows = [] {
    std::vector<BuiltEntry> all;
    for (BuiltEntries part : {WindowFunctionEntries(), MessageFunctionEntries(), FocusFunctionEntries(),
                               ApiWrapperEntries(), SystemFunctionEntries(), ItemFunctionEntries(),
                               PropertyFunctionEntries(), CodePageFunctionEntries()}) {
      all.insert(all.end(), part.rows, part.rows + part.count);
    }
    return all;
  }();
  return {rows.data(), rows.size()};
}

}  // namespace zep::kaz
