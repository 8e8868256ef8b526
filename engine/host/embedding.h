#pragma once
// Embedding state: what a host hands the engine through the setter exports before it calls
// _rtcom_WinMain. The engine keeps the host's pointers, not copies.
#include <cstdint>

#include "engine/core/console_sink.h"
#include "engine/host/dapo_sink.h"
#include "include/zep/embedding_exports.h"
#include "include/zep/guife_frontend.h"
#include "include/zep/rt_callback_table.h"
#include "platform/thread.h"

namespace zep::engine {

using GuiMessageBoxCallback = exports::GuiMessageBoxFn;

// The host's ISAPI call-backs, numbered 0 to 7 in this order.
struct IsapiCallbacks {
  RtIsapiReadRequestFileFn readRequestFile = nullptr;
  RtIsapiWriteResponseFileFn writeResponseFile = nullptr;
  RtIsapiExchangeFilesFn exchangeFiles = nullptr;
  RtIsapiReadRequestFn readRequest = nullptr;
  RtIsapiWriteResponseFn writeResponse = nullptr;
  RtIsapiExchangeFn exchange = nullptr;
  RtIsapiSetTimeoutFn setInactivityTimeout = nullptr;
  RtIsapiSetTimeoutFn setServiceTimeout = nullptr;
};

struct EmbeddingState {
  const void* attachedConfiguration = nullptr;  // an OLE byte string of NUL-ended lines
  const char* registryKeyName = nullptr;
  const char* clientModulePath = nullptr;
  const char* serverModulePath = nullptr;
  const char* libraryModulePath = nullptr;
  const char* productName = "zepengine";
  uint32_t hostFlags = 0;  // bit 0: the host process runs elevated
  platform::Event* const* hostInitEvent = nullptr;
  IsapiCallbacks isapiCallbacks;
  GuiMessageBoxCallback guiMessageBoxCallback = nullptr;
  uint32_t webServerMode = 0;  // 0 normal, 1 web server, 3 web server with the flag
  uint32_t webServerValue = 0;
  bool webServerRun = false;  // the host set web-server mode before this run
  // Read by hosts from other threads while the engine counts: words accessed atomically.
  alignas(8) uint32_t ioTally[exports::kIoTallyWords] = {};
  bool suppressGuife = false;
  // The console sink as the host marshalled it for another thread; the runtime thread takes it
  // out of the stream into the console sink slot (ConsoleSink(); the engine holds one reference).
  platform::IStream* consoleSinkStream = nullptr;
  // The Dapo sink as marshalled, and as set directly or taken out of its stream.
  platform::IStream* dapoSinkStream = nullptr;
  IDapoInternalRequestSink* dapoSink = nullptr;
  bool dapoSinkHeld = false;  // taken from a stream: the engine releases it
};

EmbeddingState& Embedding();

// Identifies this load of the engine (the address of its state).
uintptr_t EngineModuleHandle();

// The runtime thread takes the sinks the host handed over out of their streams (each stream
// is consumed once, whether or not that succeeds); the engine lets go of them when
// _rtcom_WinMain returns. False when a stream was there but could not be unmarshalled (the
// sink stays unset).
bool TakeConsoleSink();
bool TakeDapoSink();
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
ZEP_EXPORT_C void _rtcom_SetISAPICallbacks(RtIsapiReadRequestFileFn readRequestFile,
                                           RtIsapiWriteResponseFileFn writeResponseFile,
                                           RtIsapiExchangeFilesFn exchangeFiles, RtIsapiReadRequestFn readRequest,
                                           RtIsapiWriteResponseFn writeResponse, RtIsapiExchangeFn exchange,
                                           RtIsapiSetTimeoutFn setInactivityTimeout,
                                           RtIsapiSetTimeoutFn setServiceTimeout);
ZEP_EXPORT_C zep::engine::GuiMessageBoxCallback _rtcom_SetGUICallbacks(zep::engine::GuiMessageBoxCallback messageBox);
ZEP_EXPORT_C int32_t _rtcom_SetWebServerMode(uint8_t flag, uint32_t value);
ZEP_EXPORT_C int32_t _rtcom_GetIOTallyArray(uint32_t** out);
ZEP_EXPORT_C int32_t _rtcom_GetRtCallBackTable(RtCallBackTable** out);
ZEP_EXPORT_C uintptr_t _rtcom_GuifeDllGetWindowHandle();
ZEP_EXPORT_C void _rtcom_RtDebugBreakAtNextStatement();
ZEP_EXPORT_C const GuifeFrontEnd* _rtcom_SetTerminalFrontEnd(const GuifeFrontEnd* table);
ZEP_EXPORT_C int32_t _rtcom_WinMain(uintptr_t instance, uintptr_t previousInstance, const char* commandLine,
                                    int32_t showCommand);
ZEP_EXPORT_C int32_t _com_SetSuppressGuifeFlag(int32_t flag);
ZEP_EXPORT_C zep::platform::IStream* _com_SetIConsoleLvioSinkCOMInterfaceStream(zep::platform::IStream* stream);
ZEP_EXPORT_C zep::platform::IStream* _com_GetIConsoleLvioSinkCOMInterfaceStream();
ZEP_EXPORT_C zep::engine::IConsoleLvioSink* _com_GetIConsoleLvioSink();
ZEP_EXPORT_C zep::engine::IDapoInternalRequestSink* _com_SetIDapoInternalRequestSink(
    zep::engine::IDapoInternalRequestSink* sink);
ZEP_EXPORT_C zep::engine::IDapoInternalRequestSink* _com_GetIDapoInternalRequestSink();
ZEP_EXPORT_C zep::platform::IStream* _com_SetIDapoInternalRequestSinkCOMInterfaceStream(zep::platform::IStream* stream);
ZEP_EXPORT_C zep::platform::IStream* _com_GetIDapoInternalRequestSinkCOMInterfaceStream();
