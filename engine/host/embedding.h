#pragma once
// Embedding state: what a host hands the engine through the setter exports before it calls
// _rtcom_WinMain. The engine keeps the host's pointers, not copies.
#include <cstdint>

#include "engine/host/console_sink.h"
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
  // The console sink as the host handed it (for another thread) and as the runtime thread
  // took it.
  IConsoleLvioSink* consoleSinkStream = nullptr;
  IConsoleLvioSink* consoleSink = nullptr;
  void* dapoSinkStream = nullptr;
  void* dapoSink = nullptr;
};

EmbeddingState& Embedding();

// Identifies this load of the engine (the address of its state).
uintptr_t EngineModuleHandle();

// The console sink on the runtime thread, or null when the host gave none.
IConsoleLvioSink* ConsoleSink();

// The runtime thread takes the sinks the host handed over (each stream is consumed once), and
// the engine lets go of them when _rtcom_WinMain returns.
void TakeHostSinks();
void ReleaseHostSinks();

}  // namespace zep::engine
