/* The exports of a GUI front end that the engine's forwarders bind by name and pass through,
 * and which the engine itself exports under the same names. A front end offers the functions
 * below; a forwarder whose front-end function is missing answers as without a front end.
 * Plain C, so that a front end built apart from the engine includes it too. */
#ifndef ZEP_GUIFE_EXPORTS_H
#define ZEP_GUIFE_EXPORTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The completion routine of a command: kind "lvio", the reply block and its size in bytes;
 * called on the front end's thread. */
typedef void (*GuifeCompletionRoutine)(const char* kind, const void* block, uint32_t size);

/* Start the front end's library and application, run its thread's message loop, shut down. */
typedef int32_t (*GuifeInitScenesFn)(void);
typedef int32_t (*GuifeRunScenesFn)(void);
typedef int32_t (*GuifeEndScenesFn)(void);
/* One command to the front end's window, answered later through the completion call-back. */
typedef int32_t (*GuifeExecAsyncCommandFn)(const char* command, const void* data, void* reserved, void* completion);
/* A command with a NUL-ended text (at most 1,025 bytes with the NUL are sent). */
typedef int32_t (*GuifeExecStringCommandFn)(const char* command, const char* text);
typedef int32_t (*GuifeExecDataCommandFn)(const char* command, const void* data, uint32_t length);
/* A screen-panel command: the command text and the panel's data. */
typedef int32_t (*GuifeExecTavlinCommandFn)(const char* command, const void* data, uint32_t length);
typedef int32_t (*GuifeExecCommandFn)(const char* command);
/* The front end's window, or 0. */
typedef uintptr_t (*GuifeGetWindowHandleFn)(void);
/* A 32-byte mask, one bit per character-set number (byte n / 8, bit 0x80 >> (n mod 8)), of the
 * printer-font character sets that count as OEM; or null. */
typedef const uint8_t* (*GuifeGetPrinterFontCharsetOemMaskFn)(void);
/* (kind 2, client name, client interface version, 0, out front-end version, out second word):
 * 0 when the front end accepts the client. */
typedef int32_t (*GuifeSetClientInfoFn)(int32_t kind, const char* client, uint32_t version, uint32_t reserved,
                                        uint32_t* frontEndVersion, uint32_t* secondWord);
/* (style flags, caption, format, arguments) -> the button chosen. */
typedef int32_t (*GuifeMessageBoxFn)(uint32_t style, const char* caption, const char* format, ...);

#define GUIFE_INIT_SCENES "initScenes"
#define GUIFE_RUN_SCENES "runScenes"
#define GUIFE_END_SCENES "endScenes"
#define GUIFE_EXEC_ASYNC_COMMAND "GuifeDllExecAsyncCommand"
#define GUIFE_EXEC_STRING_COMMAND "GuifeDllExecStringCommand"
#define GUIFE_EXEC_DATA_COMMAND "GuifeDllExecDataCommand"
#define GUIFE_EXEC_TAVLIN_COMMAND "GuifeDllExecTavlinCommand"
#define GUIFE_EXEC_COMMAND "GuifeDllExecCommand"
#define GUIFE_GET_WINDOW_HANDLE "GuifeDllGetWindowHandle"
#define GUIFE_GET_PRINTER_FONT_CHARSET_OEM_MASK "GuifeDllGetPrinterFontCharsetOemMask"
#define GUIFE_SET_CLIENT_INFO "GuifeDllSetClientInfo"
#define GUIFE_MESSAGE_BOX "GuifeDllMessageBox"

/* The client interface version the engine gives GuifeDllSetClientInfo. */
#define GUIFE_CLIENT_INTERFACE_VERSION 1872u

#ifdef __cplusplus
}
#endif

#endif
