// Binding the record manager's call (see record_manager_binding.h).
#include "access/recordmgr/record_manager_binding.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/dynlib.h"
#include "platform/process.h"

namespace zep::access {

namespace {

// Loads the record manager's library at the first call that succeeds, looks up its two exports by
// ordinal through this table, and gives each caller a copy of the pointers kept in function
// statics.
constexpr platform::OrdinalName kOrdinals[] = {{1, RM_EXPORT_CALL}, {6, RM_EXPORT_STOP}};

}  // namespace

bool BindRecordManager(const void* anchor, RecordManagerBinding* binding, std::string* error) {
  static std::unique_ptr<platform::DynamicLibrary> library;
  static RecordManagerBinding bound;
  // bound.call stays null after a failed attempt, so the next call tries again, reading the
  // environment variable afresh.
  if (bound.call == nullptr) {
    const char* named = std::getenv(RM_LIBRARY_VARIABLE);
    // An empty variable counts as unset.
    const std::string name = named != nullptr && *named != '\0' ? named : RM_DEFAULT_LIBRARY;
    // Beside the caller, else beside the program (an add-on lies below the engine's directory).
    const std::vector<std::string> directories = {platform::DirectoryOf(platform::ImagePathOf(anchor)),
                                                  platform::DirectoryOf(platform::ProcessImagePath())};
    uint32_t code = 0;
    std::string text;
    library = platform::DynamicLibrary::Open(name, directories, &code, &text);
    if (!library) {
      if (error != nullptr) *error = "record manager " + name + " not loaded: " + text;
      return false;
    }
    bound.call = reinterpret_cast<RmCallFn>(library->SymbolByOrdinal(1, kOrdinals));
    bound.stop = reinterpret_cast<RmStopFn>(library->SymbolByOrdinal(6, kOrdinals));
    // The stop export may be missing; without the call export the library is dropped and both
    // pointers go back to null.
    if (bound.call == nullptr) {
      library.reset();
      bound = {};
      if (error != nullptr) *error = "record manager " + name + " has no " RM_EXPORT_CALL;
      return false;
    }
  }
  *binding = bound;
  return true;
}

}  // namespace zep::access
