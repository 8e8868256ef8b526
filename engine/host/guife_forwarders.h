#pragma once
// The GUI front-end forwarders: exports under the front end's own names that pass each call
// on to the front end bound to the engine. This engine loads no front-end module; a front end
// built into it (a terminal front end) binds itself with BindGuiFrontEnd in WireEngine. Until
// one is bound every forwarder answers as without a front end (0, the default printer-font
// mask), and message boxes go to the add-on's or host's box or to the console stand-in.
#include <cstdarg>
#include <cstdint>

#include "include/zep/guife_exports.h"
#include "platform/visibility.h"

namespace zep::engine {

// Looks up a front-end export by its name (GUIFE_* of guife_exports.h); null when the front
// end lacks it. Null as resolver: no front end. Each forwarder binds on first use.
using GuiFrontEndResolver = void* (*)(const char* exportName);
void BindGuiFrontEnd(GuiFrontEndResolver resolver);
bool GuiFrontEndBound();

// Restores the call-back table's message-box and font slots and forgets the front end's
// bound functions (a run's end).
void ReleaseGuifeState();

// The default printer-font mask: character sets 1, 2 and 255 count as OEM.
const uint8_t* DefaultPrinterFontCharsetOemMask();

// The engine's message box: formats the text (at most 4,095 characters) from a copy of the
// arguments; an add-on's function in the call-back table's message-box slot gets the text;
// else the host's call-back gets the format and the arguments (its 0 means it showed the box:
// OK); else the box is shown by the presenter (system_message_box.h).
int32_t GuifeMessageBoxV(uint32_t style, const char* caption, const char* format, va_list arguments);

}  // namespace zep::engine

ZEP_EXPORT_C int32_t initScenes();
ZEP_EXPORT_C int32_t runScenes();
ZEP_EXPORT_C int32_t endScenes();
ZEP_EXPORT_C int32_t GuifeDllExecAsyncCommand(const char* command, const void* data, void* reserved, void* completion);
ZEP_EXPORT_C int32_t GuifeDllExecStringCommand(const char* command, const char* text);
ZEP_EXPORT_C int32_t GuifeDllExecDataCommand(const char* command, const void* data, uint32_t length);
ZEP_EXPORT_C int32_t GuifeDllExecTavlinCommand(const char* command, const void* data, uint32_t length);
ZEP_EXPORT_C int32_t GuifeDllExecCommand(const char* command);
ZEP_EXPORT_C uintptr_t GuifeDllGetWindowHandle();
ZEP_EXPORT_C const uint8_t* GuifeDllGetPrinterFontCharsetOemMask();
ZEP_EXPORT_C int32_t GuifeDllSetClientInfo(int32_t kind, const char* client, uint32_t version, uint32_t reserved,
                                           uint32_t* frontEndVersion, uint32_t* secondWord);
ZEP_EXPORT_C int32_t GuifeDllMessageBox(uint32_t style, const char* caption, const char* format, ...);
