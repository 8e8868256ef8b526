/* The runtime call-back table: the one way add-ons, native libraries and hosts call into the
 * engine. An add-on receives its address in KV_AddOnInit, a host through
 * _rtcom_GetRtCallBackTable. The layout is an interface format, fixed for every reader built
 * separately: word 0 holds the table's size in bytes and its version, then come 80
 * pointer-sized slots in this order. A reader checks Version before it uses a slot added in a
 * later version (this layout needs at least RT_CALLBACK_TABLE_MIN_VERSION).
 *
 * Plain C, so that add-ons written in C include it as it is. */
#ifndef ZEP_RT_CALLBACK_TABLE_H
#define ZEP_RT_CALLBACK_TABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RT_CALLBACK_TABLE_VERSION 0x1200
#define RT_CALLBACK_TABLE_MIN_VERSION 0x1100
#define RT_CALLBACK_TABLE_SLOTS 80

/* A slot whose arguments belong to the service behind it (the argument-bridge services):
 * callers cast it to the service's own signature. */
typedef void (*RtServiceFunction)(void);

/* The host's ISAPI call-backs, in the order _rtcom_SetISAPICallbacks receives them. */
typedef int32_t (*RtIsapiReadRequestFileFn)(int32_t timeout);
typedef int32_t (*RtIsapiWriteResponseFileFn)(int32_t disposition);
typedef int32_t (*RtIsapiExchangeFilesFn)(int32_t timeout);
typedef int32_t (*RtIsapiReadRequestFn)(void** data, uint32_t* length, int32_t timeout, void* reserved);
typedef int32_t (*RtIsapiWriteResponseFn)(const void* data, uint32_t length, int32_t disposition, void* reserved);
typedef int32_t (*RtIsapiExchangeFn)(const void* data, uint32_t length, void** reply, uint32_t* replyLength,
                                     int32_t timeout, void* reserved);
typedef int32_t (*RtIsapiSetTimeoutFn)(int32_t seconds);

/* A message-box function: (style flags, caption, text) -> the button pressed. An add-on may
 * put its own into the GuifeDllMessageBox slot; the engine then routes its boxes through it. */
typedef int32_t (*RtMessageBoxFn)(uint32_t style, const char* caption, const char* format, ...);

typedef struct RtCallBackTable {
  uint16_t Size;    /* sizeof(RtCallBackTable) */
  uint16_t Version; /* RT_CALLBACK_TABLE_VERSION */
  uint32_t Word0Pad;

  /* 1-4 */
  void (*SignalBreak)(void);                              /* marks every file session interrupted (any thread) */
  int32_t (*BreakPending)(void);                          /* 1 when a session is interrupted, else pumps one message */
  int32_t (*WaitWithMessages)(void* event, int32_t flag); /* 0 when the message loop ended */
  int32_t (*GuiBringToForeground)(void);
  /* 5-9: always null */
  void* Null5;
  void* Null6;
  void* Null7;
  void* Null8;
  void* Null9;
  /* 10-15: GUI front-end forwarders */
  int32_t (*GuifeDllExecAsyncCommand)(const char* command, const void* data, void* reserved, void* completion);
  int32_t (*GuifeDllExecStringCommand)(const char* command, const char* text);
  int32_t (*GuifeDllExecDataCommand)(const char* command, const void* data, uint32_t length);
  int32_t (*GuifeDllExecCommand)(const char* command);
  uintptr_t (*GuifeDllGetWindowHandle)(void);
  RtMessageBoxFn GuifeDllMessageBox;
  /* 16-19 */
  int32_t (*SetSystemWindowKeyword)(const char* keyword);
  int32_t (*SetPrinterDialogAlwaysKeyword)(const char* keyword);
  int32_t (*SetPrinterDialogNeverKeyword)(const char* keyword);
  uint32_t* (*GetDevelopmentMode)(uint32_t* out);
  /* 20-59: argument-bridge services */
  RtServiceFunction AssertDigits;
  RtServiceFunction AssertDigitsLeft;
  RtServiceFunction AssertDigitsRight;
  RtServiceFunction AssertLength;
  RtServiceFunction AssertSigned;
  RtServiceFunction AssertUnsigned;
  RtServiceFunction BufferLength;
  RtServiceFunction ConversionCleanup;
  RtServiceFunction ConversionStartup;
  RtServiceFunction CobolArgCount;
  RtServiceFunction CobolDescriptorAddress;
  RtServiceFunction CobolDescriptorDigits;
  RtServiceFunction CobolDescriptorLength;
  RtServiceFunction CobolDescriptorScale;
  RtServiceFunction CobolDescriptorType;
  RtServiceFunction CobolInitialState;
  RtServiceFunction CobolToFloat;
  RtServiceFunction CobolToGeneralString;
  RtServiceFunction CobolToInteger;
  RtServiceFunction CobolToNumericString;
  RtServiceFunction CobolToPointerAddress;
  RtServiceFunction CobolToPointerBase;
  RtServiceFunction CobolToPointerLength;
  RtServiceFunction CobolToPointerOffset;
  RtServiceFunction CobolToPointerSize;
  RtServiceFunction CobolToString;
  RtServiceFunction CobolWindowsHandle;
  RtServiceFunction DiagnosticMode;
  RtServiceFunction EffectiveLength;
  RtServiceFunction FloatToCobol;
  RtServiceFunction GeneralStringToCobol;
  RtServiceFunction IntegerToCobol;
  RtServiceFunction NumericStringToCobol;
  RtServiceFunction PointerBaseToCobol;
  RtServiceFunction PointerOffsetToCobol;
  RtServiceFunction PointerSizeToCobol;
  RtServiceFunction StringToCobol;
  RtServiceFunction GetCallerInfo;
  RtServiceFunction GetEsectBase;
  RtServiceFunction GetEsectLimit;
  /* 60-61 */
  RtServiceFunction ArgumentToInteger;
  RtServiceFunction IntegerToArgument;
  /* 62-66: data slots */
  const char* const* RuntimeVersionText; /* -> pointer to "12.08" */
  const char** RuntimeDirectory;         /* -> pointer to the runtime directory text */
  const char** ProductName;              /* -> the product-name pointer */
  void* GuiFontInfo;                     /* 0, or a 96-byte font record an add-on installs */
  void* Reserved66;
  /* 67-71 */
  RtIsapiExchangeFilesFn ISAPIExchangeFiles;
  RtIsapiReadRequestFileFn ISAPIReadRequestFile;
  RtIsapiWriteResponseFileFn ISAPIWriteResponseFile;
  RtIsapiSetTimeoutFn ISAPISetInactivityTimeout;
  RtIsapiSetTimeoutFn ISAPISetServiceTimeout;
  /* 72 */
  const uint16_t* NativeCharacterSet; /* 2 OEM, 6 ANSI, 8 none */
  /* 73-76 */
  RtIsapiExchangeFn ISAPIExchange;
  RtIsapiReadRequestFn ISAPIReadRequest;
  RtIsapiWriteResponseFn ISAPIWriteResponse;
  int32_t (*ConsolePrintf)(const void* reserved, const char* format, ...);
  /* 77-80 */
  const void* (*GetTerminationInfo)(void);
  RtServiceFunction ConversionResetLocale;
  const void* (*GetTracebackEntry)(uint32_t n);
  uint8_t (*IsWebServerMode)(void);
} RtCallBackTable;

#ifdef __cplusplus
}
static_assert(sizeof(RtCallBackTable) == sizeof(void*) * (RT_CALLBACK_TABLE_SLOTS + 1),
              "word 0 and 80 pointer-sized slots");
#else
_Static_assert(sizeof(RtCallBackTable) == sizeof(void*) * (RT_CALLBACK_TABLE_SLOTS + 1),
               "word 0 and 80 pointer-sized slots");
#endif

#endif
