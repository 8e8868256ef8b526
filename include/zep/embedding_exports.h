#pragma once
// The engine's embedding exports as a host sees them: the names it looks up in
// libzepengine.so (undecorated on this system; a decorated name is found through the loader's
// name rule too), their signatures, and the calling order the engine relies on:
//   1. load the engine and look the exports up by name;
//   2. hand over the console sink marshalled into a stream, set the suppress flag, hand over
//      the Dapo sink (marshalled for web sessions, else directly);
//   3. create the thread that will run the engine, suspended;
//   4. SetInitEventCompletePtr, SetRegistryKeyName, SetClientModulePathname,
//      SetServerModulePathname, SetLibraryModulePathname, SetAttachedConfiguration;
//   5. for web sessions: SetISAPICallbacks, SetGUICallbacks, SetWebServerMode;
//   6. SetFlags;
//   7. resume the thread, which calls WinMain;
//   8. wait, pumping messages, until the initialisation event is set or the thread ends.
// The engine keeps the host's text pointers, not copies: they must stay valid until WinMain
// returns. Included by the engine and by its hosts.
#include <cstdarg>
#include <cstdint>

#include "include/zep/console_sink.h"
#include "include/zep/dapo_sink.h"
#include "include/zep/guife_frontend.h"
#include "include/zep/rt_callback_table.h"
#include "platform/thread.h"

namespace zep::engine::exports {

// The I/O tally array: word 0 holds its length (19), word c counts the file requests of
// code c while web-server mode is on. The engine updates the words atomically; a host reads
// them with atomic loads (std::atomic_ref) while the engine runs.
inline constexpr uint32_t kIoTallyWords = 19;

// The host's message-box call-back: (style, caption, format, arguments) -> 0 when the host
// showed the box itself.
using GuiMessageBoxFn = int32_t (*)(uint32_t style, const char* caption, const char* format, va_list arguments);

using SetAttachedConfigurationFn = const void* (*)(const void* byteString);
using SetTextFn = const char* (*)(const char*);
using GetTextFn = const char* (*)();
using SetFlagsFn = uint32_t (*)(uint32_t set, uint32_t clear);
using SetInitEventCompletePtrFn = platform::Event* const* (*)(platform::Event* const*);
using SetISAPICallbacksFn = void (*)(RtIsapiReadRequestFileFn, RtIsapiWriteResponseFileFn, RtIsapiExchangeFilesFn,
                                     RtIsapiReadRequestFn, RtIsapiWriteResponseFn, RtIsapiExchangeFn,
                                     RtIsapiSetTimeoutFn inactivity, RtIsapiSetTimeoutFn service);
using SetGUICallbacksFn = GuiMessageBoxFn (*)(GuiMessageBoxFn);
using SetWebServerModeFn = int32_t (*)(uint8_t flag, uint32_t value);
using GetIOTallyArrayFn = int32_t (*)(uint32_t** out);
using GetRtCallBackTableFn = int32_t (*)(RtCallBackTable** out);
using GuifeDllGetWindowHandleFn = uintptr_t (*)();
using RtDebugBreakAtNextStatementFn = void (*)();
// *records: a buffer allocated with malloc that belongs to the caller (free it with free());
// the engine keeps no pointer to it.
using ParseCommandLineFn = int32_t (*)(const char* commandLine, uint8_t** records, uint32_t* length);
using WinMainFn = int32_t (*)(uintptr_t instance, uintptr_t previousInstance, const char* commandLine,
                              int32_t showCommand);
using SetTerminalFrontEndFn = const GuifeFrontEnd* (*)(const GuifeFrontEnd*);
using SetSuppressGuifeFlagFn = int32_t (*)(int32_t);
using SetStreamFn = platform::IStream* (*)(platform::IStream*);
using GetStreamFn = platform::IStream* (*)();
using GetConsoleSinkFn = IConsoleLvioSink* (*)();
using SetDapoSinkFn = IDapoInternalRequestSink* (*)(IDapoInternalRequestSink*);
using GetDapoSinkFn = IDapoInternalRequestSink* (*)();

inline constexpr char kEngineLibrary[] = "zepengine.dll";

inline constexpr char kSetAttachedConfiguration[] = "_rtcom_SetAttachedConfiguration@4";
inline constexpr char kSetRegistryKeyName[] = "_rtcom_SetRegistryKeyName@4";
inline constexpr char kSetClientModulePathname[] = "_rtcom_SetClientModulePathname@4";
inline constexpr char kSetServerModulePathname[] = "_rtcom_SetServerModulePathname@4";
inline constexpr char kSetLibraryModulePathname[] = "_rtcom_SetLibraryModulePathname@4";
inline constexpr char kGetProductName[] = "_rtcom_GetProductName@0";
inline constexpr char kSetProductName[] = "_rtcom_SetProductName@4";
inline constexpr char kSetFlags[] = "_rtcom_SetFlags@8";
inline constexpr char kSetInitEventCompletePtr[] = "_rtcom_SetInitEventCompletePtr@4";
inline constexpr char kSetISAPICallbacks[] = "_rtcom_SetISAPICallbacks@32";
inline constexpr char kSetGUICallbacks[] = "_rtcom_SetGUICallbacks@4";
inline constexpr char kSetWebServerMode[] = "_rtcom_SetWebServerMode@8";
inline constexpr char kGetIOTallyArray[] = "_rtcom_GetIOTallyArray@4";
inline constexpr char kGetRtCallBackTable[] = "_rtcom_GetRtCallBackTable@4";
inline constexpr char kGuifeDllGetWindowHandle[] = "_rtcom_GuifeDllGetWindowHandle@0";
inline constexpr char kRtDebugBreakAtNextStatement[] = "_rtcom_RtDebugBreakAtNextStatement@0";
inline constexpr char kParseCommandLine[] = "_rtcom_ParseCommandLineForVirelle@12";
inline constexpr char kWinMain[] = "_rtcom_WinMain@16";
// This system's own export: hands the engine the terminal front end that serves its screen
// requests when no console sink is given (include/zep/guife_frontend.h); call it before WinMain.
// Not one of kAllExports.
inline constexpr char kSetTerminalFrontEnd[] = "_rtcom_SetTerminalFrontEnd@4";
inline constexpr char kSetSuppressGuifeFlag[] = "_com_SetSuppressGuifeFlag@4";
inline constexpr char kSetConsoleSinkStream[] = "_com_SetIConsoleLvioSinkCOMInterfaceStream@4";
inline constexpr char kGetConsoleSinkStream[] = "_com_GetIConsoleLvioSinkCOMInterfaceStream@0";
inline constexpr char kGetConsoleSink[] = "_com_GetIConsoleLvioSink@0";
inline constexpr char kSetDapoSink[] = "_com_SetIDapoInternalRequestSink@4";
inline constexpr char kGetDapoSink[] = "_com_GetIDapoInternalRequestSink@0";
inline constexpr char kSetDapoSinkStream[] = "_com_SetIDapoInternalRequestSinkCOMInterfaceStream@4";
inline constexpr char kGetDapoSinkStream[] = "_com_GetIDapoInternalRequestSinkCOMInterfaceStream@0";

// Every export, for hosts that bind them all.
inline constexpr const char* kAllExports[] = {
    kSetAttachedConfiguration,
    kSetRegistryKeyName,
    kSetClientModulePathname,
    kSetServerModulePathname,
    kSetLibraryModulePathname,
    kGetProductName,
    kSetProductName,
    kSetFlags,
    kSetInitEventCompletePtr,
    kSetISAPICallbacks,
    kSetGUICallbacks,
    kSetWebServerMode,
    kGetIOTallyArray,
    kGetRtCallBackTable,
    kGuifeDllGetWindowHandle,
    kRtDebugBreakAtNextStatement,
    kParseCommandLine,
    kWinMain,
    kSetSuppressGuifeFlag,
    kSetConsoleSinkStream,
    kGetConsoleSinkStream,
    kGetConsoleSink,
    kSetDapoSink,
    kGetDapoSink,
    kSetDapoSinkStream,
    kGetDapoSinkStream,
};
static_assert(sizeof kAllExports / sizeof kAllExports[0] == 26);

}  // namespace zep::engine::exports
