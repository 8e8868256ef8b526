#include "engine/host/embedding.h"

#include <cstdarg>
#include <cstring>

#include "platform/visibility.h"

namespace zep::engine {

EmbeddingState& Embedding() {
  static EmbeddingState state;
  return state;
}

uintptr_t EngineModuleHandle() { return reinterpret_cast<uintptr_t>(&Embedding()) & 0xFFFFFFFF; }

void TakeHostSinks() {
  EmbeddingState& e = Embedding();
  if (e.consoleSinkStream != nullptr) {
    void* sink = nullptr;
    platform::IStream* stream = e.consoleSinkStream;
    e.consoleSinkStream = nullptr;
    if (platform::Succeeded(platform::CoGetInterfaceAndReleaseStream(stream, IConsoleLvioSink::kIid, &sink))) {
      SetConsoleSink(static_cast<IConsoleLvioSink*>(sink));
    }
  }
}

void ReleaseHostSinks() {
  if (IConsoleLvioSink* sink = ConsoleSink(); sink != nullptr) sink->Release();
  SetConsoleSink(nullptr);
}

}  // namespace zep::engine

using zep::engine::Embedding;

ZEP_EXPORT_C const void* _rtcom_SetAttachedConfiguration(const void* configuration) {
  const void* previous = Embedding().attachedConfiguration;
  Embedding().attachedConfiguration = configuration;
  return previous;
}

ZEP_EXPORT_C const char* _rtcom_SetRegistryKeyName(const char* name) { return Embedding().registryKeyName = name; }

ZEP_EXPORT_C const char* _rtcom_SetClientModulePathname(const char* path) {
  return Embedding().clientModulePath = path;
}

ZEP_EXPORT_C const char* _rtcom_SetServerModulePathname(const char* path) {
  return Embedding().serverModulePath = path;
}

ZEP_EXPORT_C const char* _rtcom_SetLibraryModulePathname(const char* path) {
  return Embedding().libraryModulePath = path;
}

ZEP_EXPORT_C const char* _rtcom_GetProductName() { return Embedding().productName; }

ZEP_EXPORT_C const char* _rtcom_SetProductName(const char* name) { return Embedding().productName = name; }

ZEP_EXPORT_C uint32_t _rtcom_SetFlags(uint32_t set, uint32_t clear) {
  uint32_t& flags = Embedding().hostFlags;
  flags = (flags & ~clear) | set;
  return flags;
}

ZEP_EXPORT_C zep::platform::Event* const* _rtcom_SetInitEventCompletePtr(zep::platform::Event* const* event) {
  return Embedding().hostInitEvent = event;
}

ZEP_EXPORT_C void _rtcom_SetISAPICallbacks(
    zep::engine::IsapiCallback readRequestFile, zep::engine::IsapiCallback writeResponseFile,
    zep::engine::IsapiCallback exchangeFiles, zep::engine::IsapiCallback readRequest,
    zep::engine::IsapiCallback writeResponse, zep::engine::IsapiCallback exchange,
    zep::engine::IsapiCallback setInactivityTimeout, zep::engine::IsapiCallback setServiceTimeout) {
  zep::engine::IsapiCallback* c = Embedding().isapiCallbacks;
  c[0] = readRequestFile;
  c[1] = writeResponseFile;
  c[2] = exchangeFiles;
  c[3] = readRequest;
  c[4] = writeResponse;
  c[5] = exchange;
  c[6] = setInactivityTimeout;
  c[7] = setServiceTimeout;
}

ZEP_EXPORT_C void* _rtcom_SetGUICallbacks(void* messageBox) { return Embedding().guiMessageBoxCallback = messageBox; }

ZEP_EXPORT_C int _rtcom_SetWebServerMode(uint8_t flag, uint32_t value) {
  auto& e = Embedding();
  e.webServerMode = flag != 0 ? 3 : 1;
  e.webServerValue = value;
  std::memset(e.ioTally, 0, sizeof e.ioTally);
  e.ioTally[0] = 19;
  return 1;
}

ZEP_EXPORT_C int _rtcom_GetIOTallyArray(uint32_t** out) {
  if (out == nullptr) return 0;
  *out = Embedding().ioTally;
  return 1;
}

ZEP_EXPORT_C uintptr_t _rtcom_GuifeDllGetWindowHandle() { return 0; }

ZEP_EXPORT_C int _com_SetSuppressGuifeFlag(int flag) {
  Embedding().suppressGuife = flag != 0;
  return flag;
}

ZEP_EXPORT_C zep::platform::IStream* _com_SetIConsoleLvioSinkCOMInterfaceStream(zep::platform::IStream* stream) {
  auto* previous = Embedding().consoleSinkStream;
  Embedding().consoleSinkStream = stream;
  return previous;
}

ZEP_EXPORT_C zep::platform::IStream* _com_GetIConsoleLvioSinkCOMInterfaceStream() {
  return Embedding().consoleSinkStream;
}

ZEP_EXPORT_C zep::engine::IConsoleLvioSink* _com_GetIConsoleLvioSink() { return zep::engine::ConsoleSink(); }
