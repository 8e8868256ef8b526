/*
 * Keeps what the host hands to the engine in one process-wide state and exports the C functions
 * that fill and read it. Sinks can arrive as marshalled streams, which are only stored until
 * TakeHostSinks turns them into interface pointers; ReleaseHostSinks gives those references up
 * again. A Dapo sink can also be set directly, and dapoSinkHeld records whether the engine owns a
 * reference to it. The DapoCom functions translate between plain buffers and the BSTRs of that
 * sink.
 */
#include "engine/host/embedding.h"

#include <atomic>
#include <cstring>

#include "engine/core/debugger_flags.h"
#include "engine/files/session/file_sessions.h"
#include "engine/host/callback_table.h"
#include "engine/terminal/lvio.h"
#include "platform/visibility.h"

namespace zep::engine {

// Created on first use, so an exported setter may run before any other engine code. The access
// itself takes no lock.
EmbeddingState& Embedding() {
  static EmbeddingState state;
  return state;
}

// The low 32 bits of the state's address serve as the handle: 0x7F1234567890 gives 0x34567890. It
// is an identifying number, not an address to follow.
uintptr_t EngineModuleHandle() { return reinterpret_cast<uintptr_t>(&Embedding()) & 0xFFFFFFFF; }

// True also when no stream is waiting, in which case the present sink stays as it is. False means
// that unmarshalling failed.
bool TakeConsoleSink() {
  EmbeddingState& e = Embedding();
  if (e.consoleSinkStream == nullptr) return true;
  void* sink = nullptr;
  platform::IStream* stream = e.consoleSinkStream;
  // Cleared before the call because unmarshalling uses up the stream even when it fails; a later
  // call must not touch it again.
  e.consoleSinkStream = nullptr;
  if (platform::Failed(platform::CoGetInterfaceAndReleaseStream(stream, IConsoleLvioSink::kIid, &sink))) return false;
  // The earlier sink gives up its reference only after the new one was obtained, so a failure
  // above leaves it in use.
  if (IConsoleLvioSink* previous = ConsoleSink(); previous != nullptr) previous->Release();
  SetConsoleSink(static_cast<IConsoleLvioSink*>(sink));
  return true;
}

bool TakeDapoSink() {
  EmbeddingState& e = Embedding();
  if (e.dapoSinkStream == nullptr) return true;
  void* sink = nullptr;
  platform::IStream* stream = e.dapoSinkStream;
  e.dapoSinkStream = nullptr;
  if (platform::Failed(platform::CoGetInterfaceAndReleaseStream(stream, IDapoInternalRequestSink::kIid, &sink))) {
    return false;
  }
  // Only a reference the engine owns is released; a sink the host set directly is replaced without
  // a Release.
  if (e.dapoSinkHeld && e.dapoSink != nullptr) e.dapoSink->Release();
  e.dapoSink = static_cast<IDapoInternalRequestSink*>(sink);
  e.dapoSinkHeld = true;
  return true;
}

// The results are ignored on purpose of independence: a console sink that cannot be taken does not
// keep the Dapo sink from being tried.
void TakeHostSinks() {
  TakeConsoleSink();
  TakeDapoSink();
}

// Afterwards there is no console sink. A Dapo sink is released and cleared only when held; one the
// host set directly stays in place and usable.
void ReleaseHostSinks() {
  EmbeddingState& e = Embedding();
  if (IConsoleLvioSink* sink = ConsoleSink(); sink != nullptr) sink->Release();
  SetConsoleSink(nullptr);
  if (e.dapoSinkHeld && e.dapoSink != nullptr) {
    e.dapoSink->Release();
    e.dapoSink = nullptr;
  }
  e.dapoSinkHeld = false;
}

namespace {

IDapoInternalRequestSink* DapoSink() { return Embedding().dapoSink; }

}  // namespace

bool DapoComConnect(const char* topic) {
  IDapoInternalRequestSink* sink = DapoSink();
  if (sink == nullptr) return false;
  platform::BSTR text = platform::SysAllocString(topic != nullptr ? topic : "");
  platform::HRESULT hr = sink->DapoConnectToCOMServer(text);
  platform::SysFreeString(text);
  // Only S_OK counts; another success code such as S_FALSE is reported as not connected.
  return hr == platform::S_OK;
}

bool DapoComDisconnect() {
  IDapoInternalRequestSink* sink = DapoSink();
  return sink != nullptr && sink->DapoDisconnectFromCOMServer() == platform::S_OK;
}

bool DapoComTestConnected() {
  IDapoInternalRequestSink* sink = DapoSink();
  return sink != nullptr && sink->DapoCOMTestConnected() == platform::S_OK;
}

int32_t DapoComWrite(const char* command, const void* data, uint32_t length, bool more) {
  IDapoInternalRequestSink* sink = DapoSink();
  if (sink == nullptr) return -1;
  platform::BSTR commandText = platform::SysAllocString(command != nullptr ? command : "");
  // Allocated by byte count, so binary data with NUL bytes passes whole. With null data the length
  // is ignored and an empty string is sent.
  platform::BSTR bytes = platform::SysAllocStringByteLen(static_cast<const char*>(data), data != nullptr ? length : 0);
  int32_t written = 0;
  platform::HRESULT hr = sink->DapoCOMWriteEx(commandText, bytes, more ? 1 : 0, &written);
  platform::SysFreeString(bytes);
  platform::SysFreeString(commandText);
  // A failed call gives -1 whatever the sink stored in written.
  return platform::Failed(hr) ? -1 : written;
}

int32_t DapoComRead(void* buffer, uint32_t maximum) {
  IDapoInternalRequestSink* sink = DapoSink();
  if (sink == nullptr) return -1;
  platform::BSTR data = nullptr;
  platform::HRESULT hr = sink->DapoCOMReadEx(&data, static_cast<int32_t>(maximum));
  if (platform::Failed(hr)) {
    platform::SysFreeString(data);
    return -1;
  }
  uint32_t length = data != nullptr ? platform::SysStringByteLen(data) : 0;
  // Only the copy is limited. If the sink returns 500 bytes for a maximum of 200, 200 are copied
  // and the result is 500, so callers must not take the result as the number of valid bytes in the
  // buffer.
  if (buffer != nullptr && length > 0) std::memcpy(buffer, data, std::min(length, maximum));
  platform::SysFreeString(data);
  return static_cast<int32_t>(length);
}

}  // namespace zep::engine

using zep::engine::Embedding;

// Returns the previous pointer so that the host can put it back. Neither one is copied or freed
// here.
ZEP_EXPORT_C const void* _rtcom_SetAttachedConfiguration(const void* configuration) {
  const void* previous = Embedding().attachedConfiguration;
  Embedding().attachedConfiguration = configuration;
  return previous;
}

// Stores the pointer, not the text, so the host must keep the string alive while the engine may
// read it. Unlike _rtcom_SetAttachedConfiguration, this setter and the path setters return the new
// value.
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
  // Clearing comes first, so a bit named in both masks ends up set: flags 5 with set 2 and clear 6
  // become 1, then 3.
  flags = (flags & ~clear) | set;
  return flags;
}

ZEP_EXPORT_C zep::platform::Event* const* _rtcom_SetInitEventCompletePtr(zep::platform::Event* const* event) {
  return Embedding().hostInitEvent = event;
}

ZEP_EXPORT_C void _rtcom_SetISAPICallbacks(RtIsapiReadRequestFileFn readRequestFile,
                                           RtIsapiWriteResponseFileFn writeResponseFile,
                                           RtIsapiExchangeFilesFn exchangeFiles, RtIsapiReadRequestFn readRequest,
                                           RtIsapiWriteResponseFn writeResponse, RtIsapiExchangeFn exchange,
                                           RtIsapiSetTimeoutFn setInactivityTimeout,
                                           RtIsapiSetTimeoutFn setServiceTimeout) {
  // Filled by position, so the order must follow the members of the structure. The two timeout
  // functions share a type, and exchanging them would compile without complaint.
  Embedding().isapiCallbacks = {readRequestFile, writeResponseFile, exchangeFiles,        readRequest,
                                writeResponse,   exchange,          setInactivityTimeout, setServiceTimeout};
}

ZEP_EXPORT_C zep::engine::GuiMessageBoxCallback _rtcom_SetGUICallbacks(zep::engine::GuiMessageBoxCallback messageBox) {
  return Embedding().guiMessageBoxCallback = messageBox;
}

ZEP_EXPORT_C int32_t _rtcom_SetWebServerMode(uint8_t flag, uint32_t value) {
  auto& e = Embedding();
  e.webServerMode = flag != 0 ? 3 : 1;
  e.webServerValue = value;
  for (uint32_t& word : e.ioTally) std::atomic_ref<uint32_t>(word).store(0, std::memory_order_relaxed);
  // Word 0 carries the number of words and is written last with release order: a reader that loads
  // it with acquire and finds the count also sees the zeros stored before. Only then is the array
  // handed to the file sessions for counting.
  std::atomic_ref<uint32_t>(e.ioTally[0]).store(zep::engine::exports::kIoTallyWords, std::memory_order_release);
  zep::engine::FmSetRequestTally(e.ioTally);
  return 1;
}

// Hands out the live array rather than a copy, so the caller sees later counts; 0 only for a null
// argument.
ZEP_EXPORT_C int32_t _rtcom_GetIOTallyArray(uint32_t** out) {
  if (out == nullptr) return 0;
  *out = Embedding().ioTally;
  return 1;
}

ZEP_EXPORT_C int32_t _rtcom_GetRtCallBackTable(RtCallBackTable** out) {
  if (out == nullptr) return 0;
  *out = &zep::engine::TheCallBackTable();
  return 1;
}

ZEP_EXPORT_C uintptr_t _rtcom_GuifeDllGetWindowHandle() { return ::GuifeDllGetWindowHandle(); }

ZEP_EXPORT_C const GuifeFrontEnd* _rtcom_SetTerminalFrontEnd(const GuifeFrontEnd* table) {
  const GuifeFrontEnd* previous = zep::engine::GuifeFrontEndInUse();
  zep::engine::SetGuifeFrontEnd(table);
  return previous;
}

ZEP_EXPORT_C void _rtcom_RtDebugBreakAtNextStatement() {
  // An atomic OR leaves the other debugger flags untouched, even if they change at the same
  // moment.
  zep::engine::DebuggerFlagWord().fetch_or(zep::engine::kDebugStopAtNextStatement, std::memory_order_relaxed);
}

// Any non-zero value is stored as true, yet the caller gets back the value passed: 5 returns 5.
ZEP_EXPORT_C int32_t _com_SetSuppressGuifeFlag(int32_t flag) {
  Embedding().suppressGuife = flag != 0;
  return flag;
}

// Only parks the stream for TakeConsoleSink. A stream not yet taken is returned unreleased and
// becomes the caller's concern; after it has been taken the result is null.
ZEP_EXPORT_C zep::platform::IStream* _com_SetIConsoleLvioSinkCOMInterfaceStream(zep::platform::IStream* stream) {
  auto* previous = Embedding().consoleSinkStream;
  Embedding().consoleSinkStream = stream;
  return previous;
}

ZEP_EXPORT_C zep::platform::IStream* _com_GetIConsoleLvioSinkCOMInterfaceStream() {
  return Embedding().consoleSinkStream;
}

// A borrowed pointer: no reference is added, so the caller must not release it on the strength of
// this call.
ZEP_EXPORT_C zep::engine::IConsoleLvioSink* _com_GetIConsoleLvioSink() { return zep::engine::ConsoleSink(); }

ZEP_EXPORT_C zep::engine::IDapoInternalRequestSink* _com_SetIDapoInternalRequestSink(
    zep::engine::IDapoInternalRequestSink* sink) {
  auto& e = Embedding();
  auto* previous = e.dapoSink;
  // A sink taken from a stream is the engine's to release; one set directly stays the host's.
  if (e.dapoSinkHeld && previous != nullptr) {
    // After this Release the engine no longer vouches for the object, so null is returned instead
    // of the old pointer.
    previous->Release();
    previous = nullptr;
  }
  e.dapoSinkHeld = false;
  e.dapoSink = sink;
  return previous;
}

ZEP_EXPORT_C zep::engine::IDapoInternalRequestSink* _com_GetIDapoInternalRequestSink() { return Embedding().dapoSink; }

ZEP_EXPORT_C zep::platform::IStream* _com_SetIDapoInternalRequestSinkCOMInterfaceStream(
    zep::platform::IStream* stream) {
  auto* previous = Embedding().dapoSinkStream;
  Embedding().dapoSinkStream = stream;
  return previous;
}

ZEP_EXPORT_C zep::platform::IStream* _com_GetIDapoInternalRequestSinkCOMInterfaceStream() {
  return Embedding().dapoSinkStream;
}
