// The print stack is loaded once, on first use, and kept until the process ends: fontconfig
// and the print server's client may leave threads of their own running in it.
#include <dlfcn.h>

#include <algorithm>
#include <mutex>

#include "engine/print/page_canvas.h"
#include "platform/dynlib.h"

namespace zep::engine {

namespace {

struct LoadedStack {
  const PrintStack* stack = nullptr;
  std::string failure;
};

LoadedStack Load() {
  LoadedStack loaded;
  // Beside the engine: the file of the object that holds this code (libzepengine.so, or a
  // program that links the engine whole).
  std::vector<std::string> beside;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ThePrintStack), &info) != 0 && info.dli_fname) {
    std::string file = info.dli_fname;
    size_t slash = file.find_last_of('/');
    if (slash != std::string::npos) beside.push_back(file.substr(0, slash));
  }
  std::string why;
  std::unique_ptr<platform::DynamicLibrary> library;
  if (!beside.empty()) library = platform::DynamicLibrary::Open(kPrintStackLibrary, beside, nullptr, &why);
  else why = "the engine's own folder is not known";
  if (!library) {
    loaded.failure = std::string("The print module ") + kPrintStackLibrary + " cannot be loaded: " + why;
    return loaded;
  }
  auto entry = reinterpret_cast<PrintStackEntry>(library->Symbol(kPrintStackEntry));
  const PrintStack* stack = entry ? entry() : nullptr;
  if (!stack || stack->version != kPrintStackVersion) {
    loaded.failure = std::string("The print module ") + library->FilePath() + " is not this engine's";
    return loaded;
  }
  library->KeepMappedUntilExit();
  static std::unique_ptr<platform::DynamicLibrary> held = std::move(library);
  loaded.stack = stack;
  return loaded;
}

}  // namespace

const PrintStack* ThePrintStack(std::string* error) {
  static const LoadedStack loaded = Load();
  if (!loaded.stack && error) *error = loaded.failure;
  return loaded.stack;
}

std::unique_ptr<PageCanvas> PageCanvas::Create(Sink sink, int dpi, int widthPixels, int heightPixels,
                                               std::string* error) {
  const PrintStack* stack = ThePrintStack(error);
  return stack ? stack->newCanvas(std::move(sink), dpi, widthPixels, heightPixels) : nullptr;
}

FaceMetrics PageCanvas::Measure(const FaceSpec& face) {
  if (const PrintStack* stack = ThePrintStack()) return stack->measure(face);
  FaceMetrics estimate;
  estimate.ascent = face.emPixels * 0.8;
  estimate.descent = face.emPixels * 0.2;
  estimate.averageWidth = std::max(face.emPixels / 2, 1.0);
  estimate.maximumWidth = estimate.averageWidth;
  return estimate;
}

}  // namespace zep::engine
