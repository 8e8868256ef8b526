// The load and unload of libkazmfcrt.so: the bridge loads it on the GUI thread, so the
// application object starts there, as the library's start-up code would start it. With
// ZEP_WINDOW_PRESENTER=gtk and a display, the runtime's windows are shown to a person.
#include "platform/process.h"
#include "platform/window/gtk/presenter.h"
#include "windowing/kazmfcrt.h"

namespace {

bool presenterStarted = false;

// On the GUI thread, outside the loader's lock (GTK loads modules of its own as it starts).
bool StartPresenter() {
  if (!presenterStarted && zep::window::PresenterWanted()) presenterStarted = zep::window::StartGtkPresenter();
  return presenterStarted;
}

__attribute__((constructor)) void Load() {
  zep::kaz::ThePresenterStart = &StartPresenter;
  zep::kaz::LoadRuntime(zep::platform::DirectoryOf(zep::platform::ImagePathOf(reinterpret_cast<void*>(&DllVersionCheck))));
}
__attribute__((destructor)) void Unload() {
  zep::kaz::UnloadRuntime();
  if (presenterStarted) zep::window::StopGtkPresenter();
}

}  // namespace
