// The load and unload of libkazmfcrt.so: the bridge loads it on the GUI thread, so the
// application object starts there, as the library's start-up code would start it.
#include "platform/process.h"
#include "windowing/kazmfcrt.h"

namespace {

__attribute__((constructor)) void Load() {
  zep::kaz::LoadRuntime(zep::platform::DirectoryOf(zep::platform::ImagePathOf(reinterpret_cast<void*>(&DllVersionCheck))));
}
__attribute__((destructor)) void Unload() { zep::kaz::UnloadRuntime(); }

}  // namespace
