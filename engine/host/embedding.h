#pragma once
// Embedding state: what a host hands the engine through the setter exports before it calls
// _rtcom_WinMain. The engine keeps the host's pointers, not copies.
#include <cstdint>

#include "engine/core/console_sink.h"
#include "platform/thread.h"

namespace zep::engine {

using IsapiCallback = int (*)(...);

struct EmbeddingState {
  const void* attachedConfiguration = nullptr;
  const char* registryKeyName = nullptr;
  const char* clientModulePath = nullptr;
  const char* serverModulePath = nullptr;
  const char* libraryModulePath = nullptr;
  const char* productName = "zepengine";
  uint32_t hostFlags = 0;  // bit 0: the host process runs elevated
  platform::Event* const* hostInitEvent = nullptr;
  IsapiCallback isapiCallbacks[8] = {};
  void* guiMessageBoxCallback = nullptr;
  uint32_t webServerMode = 0;  // 0 normal, 1 web server, 3 web server with the flag
  uint32_t webServerValue = 0;
  uint32_t ioTally[19] = {};
  bool suppressGuife = false;
  // The console sink as the host marshalled it for another thread; the runtime thread takes it
  // out of the stream into the console sink slot (ConsoleSink(); the engine holds one reference).
  platform::IStream* consoleSinkStream = nullptr;
  void* dapoSinkStream = nullptr;
  void* dapoSink = nullptr;
};

EmbeddingState& Embedding();

// Identifies this load of the engine (the address of its state).
uintptr_t EngineModuleHandle();

// The runtime thread takes the sinks the host handed over out of their streams (each stream
// is consumed once, whether or not that succeeds); the engine lets go of them when
// _rtcom_WinMain returns.
void TakeHostSinks();
void ReleaseHostSinks();

}  // namespace zep::engine

#include "platform/visibility.h"

// The embedding exports (a host finds them by name; see embedding_exports.h).
ZEP_EXPORT_C const void* _rtcom_SetAttachedConfiguration(const void* configuration);
ZEP_EXPORT_C const char* _rtcom_SetRegistryKeyName(const char* name);
ZEP_EXPORT_C const char* _rtcom_SetClientModulePathname(const char* path);
ZEP_EXPORT_C const char* _rtcom_SetServerModulePathname(const char* path);
ZEP_EXPORT_C const char* _rtcom_SetLibraryModulePathname(const char* path);
ZEP_EXPORT_C const char* _rtcom_GetProductName();
ZEP_EXPORT_C const char* _rtcom_SetProductName(const char* name);
ZEP_EXPORT_C uint32_t _rtcom_SetFlags(uint32_t set, uint32_t clear);
ZEP_EXPORT_C zep::platform::Event* const* _rtcom_SetInitEventCompletePtr(zep::platform::Event* const* event);
ZEP_EXPORT_C void* _rtcom_SetGUICallbacks(void* messageBox);
ZEP_EXPORT_C int _rtcom_SetWebServerMode(uint8_t flag, uint32_t value);
ZEP_EXPORT_C int _rtcom_GetIOTallyArray(uint32_t** out);
ZEP_EXPORT_C uintptr_t _rtcom_GuifeDllGetWindowHandle();
ZEP_EXPORT_C int _rtcom_WinMain(uintptr_t instance, uintptr_t previousInstance, const char* commandLine,
                                int showCommand);
ZEP_EXPORT_C int _com_SetSuppressGuifeFlag(int flag);
ZEP_EXPORT_C zep::platform::IStream* _com_SetIConsoleLvioSinkCOMInterfaceStream(zep::platform::IStream* stream);
ZEP_EXPORT_C zep::platform::IStream* _com_GetIConsoleLvioSinkCOMInterfaceStream();
ZEP_EXPORT_C zep::engine::IConsoleLvioSink* _com_GetIConsoleLvioSink();
