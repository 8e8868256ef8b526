/*
 * Passes GUI requests on to whichever front end is bound, and answers for it when there is none. A
 * call goes through Bound, which asks the resolver for the function by name once and keeps the
 * answer in the bindings table; the font mask skips that table. Binding another front end or
 * ending a run empties the table, so no stale function address survives. Message boxes take their
 * own path through GuifeMessageBoxV, which tries the call-back table, then the host, then the
 * system box.
 */
#include "engine/host/guife_forwarders.h"

#include <cstddef>
#include <cstdio>

#include "engine/base/system_message_box.h"
#include "engine/host/callback_table.h"
#include "engine/host/embedding.h"
#include "engine/terminal/lvio.h"
#include "platform/message_box.h"

namespace zep::engine {

namespace {

constexpr size_t kMessageBoxTextMax = 4096;

GuiFrontEndResolver resolver = nullptr;

// One forwarder's front-end function, looked up on first use.
struct Binding {
  const char* name;
  // Tells a function not yet looked up from one the front end lacks, so a null answer is
  // remembered and not asked for again.
  bool looked = false;
  void* function = nullptr;
};

// The order must match BindingIndex, because Bound indexes this table with it: kExecTavlin is 6
// and must find GUIFE_EXEC_TAVLIN_COMMAND in the seventh entry.
Binding bindings[] = {
    {GUIFE_INIT_SCENES},         {GUIFE_RUN_SCENES},        {GUIFE_END_SCENES},          {GUIFE_EXEC_ASYNC_COMMAND},
    {GUIFE_EXEC_STRING_COMMAND}, {GUIFE_EXEC_DATA_COMMAND}, {GUIFE_EXEC_TAVLIN_COMMAND}, {GUIFE_EXEC_COMMAND},
    {GUIFE_GET_WINDOW_HANDLE},   {GUIFE_SET_CLIENT_INFO},
};

enum BindingIndex {
  kInitScenes,
  kRunScenes,
  kEndScenes,
  kExecAsync,
  kExecString,
  kExecData,
  kExecTavlin,
  kExec,
  kGetWindowHandle,
  kSetClientInfo,
};

// F must be the exact signature of the export at that index, as the cast from void* hides a
// mismatch. While no resolver is set the entry stays unlooked, so a front end bound later is still
// found.
template <typename F>
F Bound(BindingIndex index) {
  Binding& b = bindings[index];
  if (!b.looked && resolver != nullptr) {
    b.function = resolver(b.name);
    b.looked = true;
  }
  return reinterpret_cast<F>(b.function);
}

// Bit n of the mask: byte n / 8, bit 0x80 >> (n mod 8).
constexpr uint8_t kDefaultMask[32] = {0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                      0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};

}  // namespace

void BindGuiFrontEnd(GuiFrontEndResolver r) {
  resolver = r;
  // Only the name is carried over; the flag and address return to their defaults, which makes the
  // next call ask the new resolver.
  for (Binding& b : bindings) b = Binding{b.name};
}

bool GuiFrontEndBound() { return resolver != nullptr; }

// The resolver itself stays set, so GuiFrontEndBound keeps its answer and a later call looks its
// function up afresh.
void ReleaseGuifeState() {
  RestoreCallBackTableGuiSlots();
  for (Binding& b : bindings) b = Binding{b.name};
}

// Byte 0 is 0x60, that is 0x40 and 0x20, for sets 1 and 2; byte 31 is 0x01, for set 31 * 8 + 7 =
// 255. The array is static, so the caller must not free it.
const uint8_t* DefaultPrinterFontCharsetOemMask() { return kDefaultMask; }

int32_t GuifeMessageBoxV(uint32_t style, const char* caption, const char* format, va_list arguments) {
  // The text comes from a copy of the arguments, so that the host's call-back can still be
  // given the original list.
  char text[kMessageBoxTextMax];
  va_list forText;
  va_copy(forText, arguments);
  const int n = std::vsnprintf(text, sizeof text, format != nullptr ? format : "", forText);
  va_end(forText);
  // A negative count is a formatting error that leaves the buffer's content unreliable. Text that
  // is too long is cut instead: 5,000 characters return 5000 and leave 4,095 and the NUL.
  if (n < 0) text[0] = '\0';

  const RtMessageBoxFn installed = TheCallBackTable().GuifeDllMessageBox;
  // The slot may hold this engine's own GuifeDllMessageBox, which leads back here; calling it
  // would recurse without end.
  if (installed != nullptr && installed != &::GuifeDllMessageBox) return installed(style, caption, text);
  if (GuiMessageBoxCallback host = Embedding().guiMessageBoxCallback) {
    // Any answer but 0 falls through to the system box, which uses the text formatted above
    // because the host may have used up the argument list.
    if (host(style, caption, format, arguments) == 0) return platform::IDOK;
  }
  return ShowSystemMessageBox(style, caption, text);
}

}  // namespace zep::engine

using zep::engine::Bound;

ZEP_EXPORT_C int32_t initScenes() {
  auto f = Bound<GuifeInitScenesFn>(zep::engine::kInitScenes);
  // A result of 0 can mean no front end, a missing export or the function's own answer; the caller
  // cannot tell them apart.
  return f != nullptr ? f() : 0;
}

ZEP_EXPORT_C int32_t runScenes() {
  auto f = Bound<GuifeRunScenesFn>(zep::engine::kRunScenes);
  return f != nullptr ? f() : 0;
}

ZEP_EXPORT_C int32_t endScenes() {
  auto f = Bound<GuifeEndScenesFn>(zep::engine::kEndScenes);
  return f != nullptr ? f() : 0;
}

ZEP_EXPORT_C int32_t GuifeDllExecAsyncCommand(const char* command, const void* data, void* reserved, void* completion) {
  auto f = Bound<GuifeExecAsyncCommandFn>(zep::engine::kExecAsync);
  return f != nullptr ? f(command, data, reserved, completion) : 0;
}

ZEP_EXPORT_C int32_t GuifeDllExecStringCommand(const char* command, const char* text) {
  auto f = Bound<GuifeExecStringCommandFn>(zep::engine::kExecString);
  return f != nullptr ? f(command, text) : 0;
}

ZEP_EXPORT_C int32_t GuifeDllExecDataCommand(const char* command, const void* data, uint32_t length) {
  auto f = Bound<GuifeExecDataCommandFn>(zep::engine::kExecData);
  return f != nullptr ? f(command, data, length) : 0;
}

// Without a bound GUI front end the screen-panel requests go to the host's terminal front end
// when it takes them.
ZEP_EXPORT_C int32_t GuifeDllExecTavlinCommand(const char* command, const void* data, uint32_t length) {
  auto f = Bound<GuifeExecTavlinCommandFn>(zep::engine::kExecTavlin);
  if (f != nullptr) return f(command, data, length);
  const GuifeFrontEnd* terminal = zep::engine::GuifeFrontEndInUse();
  // Size is tested before the field is read, since a host's table may end before it: with 8-byte
  // pointers, a field at offset 40 needs a Size of at least 48.
  if (terminal != nullptr && terminal->Size >= offsetof(GuifeFrontEnd, ExecTavlinCommand) + sizeof(void*) &&
      terminal->ExecTavlinCommand != nullptr) {
    return terminal->ExecTavlinCommand(command, data, length);
  }
  return 0;
}

ZEP_EXPORT_C int32_t GuifeDllExecCommand(const char* command) {
  auto f = Bound<GuifeExecCommandFn>(zep::engine::kExec);
  return f != nullptr ? f(command) : 0;
}

ZEP_EXPORT_C uintptr_t GuifeDllGetWindowHandle() {
  auto f = Bound<GuifeGetWindowHandleFn>(zep::engine::kGetWindowHandle);
  return f != nullptr ? f() : 0;
}

// Looked up on every call: the front end may change its answer while it runs.
ZEP_EXPORT_C const uint8_t* GuifeDllGetPrinterFontCharsetOemMask() {
  using zep::engine::resolver;
  auto f =
      resolver != nullptr
          ? reinterpret_cast<GuifeGetPrinterFontCharsetOemMaskFn>(resolver(GUIFE_GET_PRINTER_FONT_CHARSET_OEM_MASK))
          : nullptr;
  const uint8_t* mask = f != nullptr ? f() : nullptr;
  // The default covers three cases: no resolver, no such export, and a front end that returns
  // null.
  return mask != nullptr ? mask : zep::engine::DefaultPrinterFontCharsetOemMask();
}

// Without a bound function neither output word is written, so a caller that reads them must set
// them beforehand.
ZEP_EXPORT_C int32_t GuifeDllSetClientInfo(int32_t kind, const char* client, uint32_t version, uint32_t reserved,
                                           uint32_t* frontEndVersion, uint32_t* secondWord) {
  auto f = Bound<GuifeSetClientInfoFn>(zep::engine::kSetClientInfo);
  return f != nullptr ? f(kind, client, version, reserved, frontEndVersion, secondWord) : 0;
}

ZEP_EXPORT_C int32_t GuifeDllMessageBox(uint32_t style, const char* caption, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // The list may be used up by this call, so it is only ended afterwards and not read again.
  const int32_t result = zep::engine::GuifeMessageBoxV(style, caption, format, arguments);
  va_end(arguments);
  return result;
}
